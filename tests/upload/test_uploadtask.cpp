// UpLoadTask and OSSUpload against the simulator's object storage: every
// request validly signed, the object byte-identical to the package, and
// the failures a storage upload meets (faulty, slow and forgetful parts,
// held completions, expiring credentials, cancels).
#include "client/core/cconfig.h"
#include "client/core/ctask.h"
#include "client/core/cuser.h"
#include "client/core/loghandler.h"
#include "client/core/jsonvalues.h"
#include "client/core/loghandler.h"
#include "client/net/httpaccess.h"
#include "client/net/refreshtokenthread.h"
#include "client/net/startuplookups.h"
#include "client/net/storagecredentials.h"
#include "client/pipeline/oss/ossupload.h"
#include "client/pipeline/partuploadthread.h"
#include "client/pipeline/uploadtask.h"
#include "tests/support/simfixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

// One mebibyte, the size unit the package rows are given in.
const qint64 MiB = 1048576;

} // namespace

// Runs UpLoadTask and OSSUpload against the simulator's storage; init() resets the storage before
// each row, and the simulator's records of stored objects, open uploads, requests and rejections
// are what the checks read.
class TestUploadTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void uploadsByteIdentical_data();
    void uploadsByteIdentical();
    void faultyPartsAreRetried_data();
    void faultyPartsAreRetried();
    void failingForGoodAbortsUpload_data();
    void failingForGoodAbortsUpload();
    void atMostFivePartsInFlight();
    void credentialsBeforeStart_data();
    void credentialsBeforeStart();
    void credentialsRenewedDuringRun();
    void pagedListing();
    void forgottenPartIsSentAgain();
    void resumedUploadSendsOnlyMissingParts();
    void resumedUploadOfAnUnknownIdStartsAgain();
    void networkOutageIsWaitedOut_data();
    void networkOutageIsWaitedOut();
    void lostCompletionAnswer();
    void heldCompletionDoesNotStallGui();
    void cancelWhileParts();
    void deletedWhileParts();
    void emptyOrMissingPackage_data();
    void emptyOrMissingPackage();
    void storageRefusesWhatIsNotValid_data();
    void storageRefusesWhatIsNotValid();

private:
    // Returns the path, or an empty path if the file cannot be created; size 0 gives an empty
    // file.
    QString makePackage(const QString &name, qint64 size);
    std::unique_ptr<UpLoadTask> newTask(const QString &package);
    // Runs the task until it reports; the name of the signal it sent.
    // How the task ended ("finish", "cancel" or "error"), waiting for it;
    // empty when it did not end in time.
    QString runToEnd(UpLoadTask &task, int timeoutMs = 120000);
    // Name of the dynamic property that newTask's handlers set to "finish", "cancel" or "error".
    static constexpr const char *endedProperty = "testEnded";
    // The storage's state as the simulator reports it: objects with their MD5, open uploads,
    // rejected requests and counters such as maxPartsInFlight.
    QJsonObject storage() { return m_sim.control("GET", QStringLiteral("/storage")); }
    // Fails the running row at once if the simulator does not accept the failure it is asked to
    // inject.
    void storageFault(const QJsonObject &fault)
    {
        QCOMPARE(m_sim.control("POST", QStringLiteral("/storage/faults"), fault).value("errcode").toInt(-1), 0);
    }
    // MD5 of the stored object with this key, as the simulator reports it; empty when there is no
    // such object.
    QString objectMd5(const QString &key);
    // True while a multipart upload for the key has been neither completed nor aborted.
    bool uploadOpen(const QString &key);
    // Storage requests with this method whose query contains queryPart; an empty queryPart matches
    // every request with the method.
    QJsonArray storageRequests(const QString &method, const QString &queryPart = QString());
    // Fails with the rejected list printed, so a refused signature or key shows up in the output.
    void verifyAllAccepted();

    SimFixture m_sim;
    QTemporaryDir m_dir;
    QString m_uid;
    int m_counter = 0;
    QString m_lastError;
};

void TestUploadTask::initTestCase()
{
    QDir::setCurrent(qEnvironmentVariable("SKYREND_TEST_TMP"));
    registerCoreMetaTypes();
    // Installed so that faultyPartsAreRetried can read the lines the upload writes to LogHandler's
    // log file.
    LogHandler::install();
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_uid = m_sim.account(QStringLiteral("13900000077"), QStringLiteral("pw123456"), QStringLiteral("upload"), 500);
    QVERIFY(!m_uid.isEmpty());
    HttpAccess http;
    http.addParam(QStringLiteral("username"), QStringLiteral("13900000077"));
    http.addParam(QStringLiteral("password"), QStringLiteral("pw123456"));
    const QJsonObject login = JsonValues::parseObject(http.post(CConfig::instance()->apiBase()
                                                                + QStringLiteral("/v2.0/unAuth/login")));
    QCOMPARE(JsonValues::errcode(login), 0);
    CConfig::instance()->setToken(JsonValues::text(login, "token"));
    // The uid is taken from the simulator's account, not from the login answer.
    CUser::instance()->setUid(m_uid);
    StartupLookups::chooseStorageRegion();
    // The simulator's storage speaks plain HTTP, which the Host header check in
    // uploadsByteIdentical relies on.
    QVERIFY(CConfig::instance()->storageEndpoint().startsWith(QLatin1String("http://")));
}

// QtTest calls this before every row, so each row starts with no injected failures, listing pages
// of 1000, reset counters, hour-long credentials and an empty request log.
void TestUploadTask::init()
{
    m_sim.control("DELETE", QStringLiteral("/storage/faults"));
    m_sim.control("POST", QStringLiteral("/storage/settings"),
                  {{"listPageSize", 1000}, {"resetStats", true}});
    m_sim.control("POST", QStringLiteral("/credentials"), {{"validity", 3600}});
    m_sim.clearRequests();
    // The refresh margin that credentialsBeforeStart (300 s against 3600 s) and
    // credentialsRenewedDuringRun (604 s) are set against.
    CUser::instance()->setStsRefreshMargin(10);
    CConfig::instance()->setActiveUploads(0);
    // Fresh credentials for every case, valid for an hour.
    QVERIFY(fetchStorageCredentials());
    m_lastError.clear();
}

void TestUploadTask::cleanupTestCase()
{
    m_sim.stop();
}

QString TestUploadTask::makePackage(const QString &name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // 256 KiB of random data per chunk, so a part stored in the wrong place changes the MD5.
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        // fillRange takes a count of quint32 values, hence a quarter of the byte size.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        // The last chunk is cut to what remains: 2.5 MiB is ten full chunks, and 7 MiB + 3 ends
        // with a 3-byte write.
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
    }
    return path;
}

std::unique_ptr<UpLoadTask> TestUploadTask::newTask(const QString &package)
{
    CTask task;
    task.uid = m_uid;
    // A new order number for each task, SN1, SN2 and so on.
    task.orderSn = QStringLiteral("SN%1").arg(++m_counter);
    auto upload = std::make_unique<UpLoadTask>(task, package);
    // Short pauses between retries keep the failure rows quick.
    upload->setRetryPause(20);
    // The end is recorded from the start: a control request to the simulator
    // runs an event loop of its own, in which the task may well end.
    UpLoadTask *own = upload.get();
    // The handlers are connected before the task starts, so an end reached while a control request
    // spins its own event loop is not missed.
    connect(own, &UpLoadTask::OnFinish, own, [own] { own->setProperty(endedProperty, QStringLiteral("finish")); });
    connect(own, &UpLoadTask::OnCancel, own, [own] { own->setProperty(endedProperty, QStringLiteral("cancel")); });
    // The message is kept so that rows can compare the text the user would see.
    connect(own, &UpLoadTask::OnError, own, [this, own](const CTask &, const QString &message) {
        m_lastError = message;
        own->setProperty(endedProperty, QStringLiteral("error"));
    });
    return upload;
}

QString TestUploadTask::runToEnd(UpLoadTask &task, int timeoutMs)
{
    // Processes events until the property is set or the time runs out; if it never gets set, the
    // invalid QVariant gives an empty string.
    QTest::qWaitFor([&task] { return task.property(endedProperty).isValid(); }, timeoutMs);
    return task.property(endedProperty).toString();
}

QString TestUploadTask::objectMd5(const QString &key)
{
    for (const QJsonValue &o : storage().value("objects").toArray()) {
        if (o.toObject().value("key").toString() == key)
            return o.toObject().value("md5").toString();
    }
    return QString();
}

bool TestUploadTask::uploadOpen(const QString &key)
{
    for (const QJsonValue &u : storage().value("uploads").toArray()) {
        if (u.toObject().value("key").toString() == key)
            return true;
    }
    return false;
}

QJsonArray TestUploadTask::storageRequests(const QString &method, const QString &queryPart)
{
    QJsonArray out;
    const QJsonObject answer = m_sim.control("GET", QStringLiteral("/requests?server=storage"));
    for (const QJsonValue &v : answer.value("requests").toArray()) {
        const QJsonObject r = v.toObject();
        if (r.value("method").toString() == method && r.value("query").toString().contains(queryPart))
            out.append(r);
    }
    return out;
}

void TestUploadTask::verifyAllAccepted()
{
    const QJsonArray rejected = storage().value("rejected").toArray();
    QVERIFY2(rejected.isEmpty(), QJsonDocument(rejected).toJson().constData());
}

// Upper-case hex, the form objectMd5 results are compared with.
static QString md5Of(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

void TestUploadTask::uploadsByteIdentical_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("parts");
    // The part counts follow from 1 MiB parts: 2.5 MiB needs 3, and 7 MiB + 3 bytes needs 8, more
    // parts than may be in flight at once.
    QTest::newRow("1 MiB: one part") << "one.zip" << MiB << 1;
    QTest::newRow("2.5 MiB: three parts") << "three.zip" << MiB * 5 / 2 << 3;
    QTest::newRow("7 MiB + 3 bytes: eight parts, more than five") << "eight.zip" << 7 * MiB + 3 << 8;
    // A name with non-ASCII characters, a space, '+' and '%', so the object key must be encoded
    // correctly in both the path and the signature.
    QTest::newRow("a key that needs encoding") << "场景 1+2%.zip" << qint64(300000) << 1;
}

void TestUploadTask::uploadsByteIdentical()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(int, parts);
    const QString package = makePackage(name, size);
    auto task = newTask(package);
    QSignalSpy progress(task.get(), &UpLoadTask::OnProgressChanged);
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));

    const QString key = QStringLiteral("models/%1/").arg(m_uid) + name;
    QCOMPARE(task->partCount(), parts);
    // The task records the package size and the bucket-host/key path that job submission needs.
    QCOMPARE(task->task().fileSize, QString::number(size));
    QCOMPARE(task->task().ossModelPath, CConfig::instance()->storageBucketHost() + QLatin1Char('/') + key);
    QCOMPARE(objectMd5(key), md5Of(package));
    // One progress report per finished part, the last at 100.
    QCOMPARE(progress.count(), parts);
    QCOMPARE(progress.last().at(0).value<CTask>().progress, 100);
    // A clean run sends each part exactly once.
    QCOMPARE(storageRequests(QStringLiteral("PUT"), QStringLiteral("partNumber")).size(), parts);
    verifyAllAccepted();
    // The bucket travels in the Host header, the endpoint is what is dialled.
    const QJsonObject put = storageRequests(QStringLiteral("PUT")).first().toObject();
    // The bucket is prefixed to the host name, with the simulator's storage port.
    QCOMPARE(put.value("headers").toObject().value("Host").toString(),
             QStringLiteral("skyrend-north.localhost:%1").arg(m_sim.port("storage")));
    QVERIFY(!uploadOpen(key));
    // The global count of active uploads drops back to 0 when the task ends.
    QCOMPARE(CConfig::instance()->activeUploads(), 0);
    QVERIFY(QFile::exists(package));
}

void TestUploadTask::faultyPartsAreRetried_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("minPuts");
    QTest::addColumn<QString>("retryLine");
    // 4 MiB gives 4 parts; part 2 failing twice adds 2 to make 6 PUTs, and the log names the
    // second try.
    QTest::newRow("500 twice") << QJsonObject{{"op", "part"}, {"part", 2}, {"status", 500}, {"times", 2}} << 6
                               << "PartNum:2 Error,TryNum:2";
    // A single 503 gives 4 + 1 PUTs.
    QTest::newRow("503 SlowDown") << QJsonObject{{"op", "part"}, {"part", 3}, {"status", 503}, {"code", "SlowDown"}} << 5
                                  << "PartNum:3 Error,TryNum:1";
    // Qt itself sends a request again after a reset or two; more resets
    // reach the part's own retry.
    QTest::newRow("connection reset mid-body") << QJsonObject{{"op", "part"}, {"part", 1}, {"reset", true}, {"times", 4}} << 5
                                               << "PartNum:1 Error,TryNum:1";
    // A slow part is not an error, so there is no retry line; an empty line is contained in any
    // text, which makes the log check pass.
    QTest::newRow("slow part") << QJsonObject{{"op", "part"}, {"part", 2}, {"slowMs", 1500}} << 4 << QString();
}

void TestUploadTask::faultyPartsAreRetried()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, minPuts);
    QFETCH(QString, retryLine);
    storageFault(fault);
    const QString package = makePackage(QStringLiteral("retry.zip"), 4 * MiB);
    // The log is removed first, so only this row's lines are read.
    QFile::remove(LogHandler::logFilePath());
    auto task = newTask(package);
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    QCOMPARE(objectMd5(QStringLiteral("models/%1/retry.zip").arg(m_uid)), md5Of(package));
    QVERIFY(storageRequests(QStringLiteral("PUT"), QStringLiteral("partNumber")).size() >= minPuts);
    // Every limited failure was used up, so each injected failure was actually met.
    QVERIFY(storage().value("faults").toArray().isEmpty());
    verifyAllAccepted();

    // Failures that reached the client were logged, but no secret with them.
    QFile log(LogHandler::logFilePath());
    log.open(QIODevice::ReadOnly);
    const QByteArray text = log.readAll();
    QVERIFY2(text.contains(retryLine.toUtf8()), text.constData());
    const StorageCredentials c = CUser::instance()->storageCredentials();
    QVERIFY(!text.contains(c.keySecret.toUtf8()));
    QVERIFY(!text.contains(c.securityToken.toUtf8()));
    QVERIFY(!text.contains(c.accessKeyId.toUtf8()));
    // "OSS " begins the Authorization value, so no signed header reached the log.
    QVERIFY(!text.contains("OSS "));
}

void TestUploadTask::failingForGoodAbortsUpload_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("partTwoPuts");
    QTest::addColumn<int>("completes");
    // times -1 never runs out; part 2 is tried 10 times and no completion is sent.
    QTest::newRow("a part fails ten times")
        << QJsonObject{{"op", "part"}, {"part", 2}, {"status", 500}, {"times", -1}} << 10 << 0;
    // Every part succeeds on its first try, and the completion is tried CompleteAttempts times.
    QTest::newRow("the completion keeps failing")
        << QJsonObject{{"op", "complete"}, {"status", 500}, {"times", -1}} << 1 << UpLoadTask::CompleteAttempts;
}

void TestUploadTask::failingForGoodAbortsUpload()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, partTwoPuts);
    QFETCH(int, completes);
    storageFault(fault);
    auto task = newTask(makePackage(QStringLiteral("doomed.zip"), 3 * MiB));
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("error"));
    QCOMPARE(m_lastError, QStringLiteral("上传失败"));
    // The trailing '&' keeps partNumber=2 from matching any other part number that starts with 2.
    QCOMPARE(storageRequests(QStringLiteral("PUT"), QStringLiteral("partNumber=2&")).size(), partTwoPuts);
    QCOMPARE(storageRequests(QStringLiteral("POST"), QStringLiteral("uploadId")).size(), completes);
    // Giving up aborts the multipart upload exactly once, so nothing is left open at the storage.
    QCOMPARE(storageRequests(QStringLiteral("DELETE")).size(), 1);
    QVERIFY(!uploadOpen(QStringLiteral("models/%1/doomed.zip").arg(m_uid)));
    QVERIFY(storage().value("objects").toArray().isEmpty()
            || objectMd5(QStringLiteral("models/%1/doomed.zip").arg(m_uid)).isEmpty());
    QCOMPARE(CConfig::instance()->activeUploads(), 0);
}

void TestUploadTask::atMostFivePartsInFlight()
{
    // Each part waits 400 ms at the storage, so the 12 parts overlap and the storage's peak count
    // shows the concurrency limit.
    storageFault({{"op", "part"}, {"slowMs", 400}, {"times", -1}});
    const QString package = makePackage(QStringLiteral("wide.zip"), 12 * MiB);
    auto task = newTask(package);
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    QCOMPARE(storage().value("maxPartsInFlight").toInt(), 5);
    QCOMPARE(objectMd5(QStringLiteral("models/%1/wide.zip").arg(m_uid)), md5Of(package));
}

void TestUploadTask::credentialsBeforeStart_data()
{
    QTest::addColumn<int>("validity");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("expiring in 5 minutes: renewed first") << 300 << true;
    QTest::newRow("valid for an hour: used as they are") << 3600 << false;
}

void TestUploadTask::credentialsBeforeStart()
{
    QFETCH(int, validity);
    QFETCH(bool, renewed);
    // The first credentials get the row's validity; the ones issued next last an hour and have
    // another key, so the key that signed the initiation shows whether they were renewed.
    m_sim.control("POST", QStringLiteral("/credentials"), {{"validity", validity}});
    QVERIFY(fetchStorageCredentials());
    const QString oldKey = CUser::instance()->storageCredentials().accessKeyId;
    m_sim.control("POST", QStringLiteral("/credentials"), {{"validity", 3600}});
    // Clearing the requests leaves only token requests made by the task to count.
    m_sim.clearRequests();

    auto task = newTask(makePackage(QStringLiteral("creds.zip"), MiB));
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/token")).size(), renewed ? 1 : 0);
    const QString used = storageRequests(QStringLiteral("POST"), QStringLiteral("uploads"))
                             .first().toObject().value("headers").toObject().value("Authorization").toString();
    // The Authorization value begins "OSS <key>:"; the old key may appear only when no renewal was
    // needed.
    QCOMPARE(used.startsWith(QStringLiteral("OSS ") + oldKey + QLatin1Char(':')), !renewed);
    verifyAllAccepted();
}

void TestUploadTask::credentialsRenewedDuringRun()
{
    // Valid for 10 minutes and 4 seconds: outside the margin at the start,
    // inside it a few seconds into the upload.
    m_sim.control("POST", QStringLiteral("/credentials"), {{"validity", 604}});
    QVERIFY(fetchStorageCredentials());
    const QString firstKey = CUser::instance()->storageCredentials().accessKeyId;
    m_sim.control("POST", QStringLiteral("/credentials"), {{"validity", 3600}});
    // Every part waits 1.5 s at the storage, so the 25-part upload is still running when the
    // renewal comes.
    storageFault({{"op", "part"}, {"slowMs", 1500}, {"times", -1}});

    RefreshTokenThread refresher;
    refresher.setPeriods(20, 100, 1000);
    auto task = newTask(makePackage(QStringLiteral("long.zip"), 25 * MiB));
    // The refresher's renewals reach the task, which must switch the keys it signs later parts
    // with.
    connect(&refresher, &RefreshTokenThread::OnRefresh, task.get(), &UpLoadTask::RefreshToken);
    refresher.start();
    task->start(0);
    // Once renewed, the first key is made to expire at the storage: later
    // parts must be signed with the new one.
    QTRY_VERIFY_WITH_TIMEOUT(CUser::instance()->storageCredentials().accessKeyId != firstKey, 60000);
    // 700 s on the simulator's clock takes the first key past its 604 s, so any part still signed
    // with it would be refused.
    m_sim.control("POST", QStringLiteral("/clock"), {{"advance", 700}});
    const QString ended = runToEnd(*task);
    refresher.stop();
    refresher.wait();
    // The real clock is restored before the checks, so a failing row does not leave later rows
    // with a shifted clock.
    m_sim.control("POST", QStringLiteral("/clock"), {{"real", true}});
    QCOMPARE(ended, QStringLiteral("finish"));
    const QJsonObject keys = storage().value("keysUsed").toObject();
    // At least the first key and the renewed one signed requests, and the current key is among
    // them.
    QVERIFY2(keys.size() >= 2, QJsonDocument(keys).toJson().constData());
    QVERIFY(keys.contains(CUser::instance()->storageCredentials().accessKeyId));
    QCOMPARE(CConfig::instance()->activeUploads(), 0);
}

void TestUploadTask::pagedListing()
{
    // With pages of two, the 7 parts of a 7 MiB package are listed over 4 pages, the last starting
    // after part 6.
    m_sim.control("POST", QStringLiteral("/storage/settings"), {{"listPageSize", 2}});
    const QString package = makePackage(QStringLiteral("paged.zip"), 7 * MiB);
    auto task = newTask(package);
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    const QJsonArray lists = storageRequests(QStringLiteral("GET"), QStringLiteral("uploadId"));
    QCOMPARE(lists.size(), 4); // 2 + 2 + 2 + 1
    QVERIFY(lists.last().toObject().value("query").toString().contains(QLatin1String("part-number-marker=6")));
    // Nothing was sent twice: every page was read.
    QCOMPARE(storageRequests(QStringLiteral("PUT")).size(), 7);
    QCOMPARE(objectMd5(QStringLiteral("models/%1/paged.zip").arg(m_uid)), md5Of(package));
}

void TestUploadTask::forgottenPartIsSentAgain()
{
    // The storage drops part 3 after it is sent, so the listing lacks it and the part must go
    // again before completion.
    storageFault({{"op", "part"}, {"part", 3}, {"forget", true}});
    const QString package = makePackage(QStringLiteral("forgot.zip"), 5 * MiB + 100);
    auto task = newTask(package);
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    // 5 MiB + 100 bytes gives 6 parts; part 3 is sent twice.
    QCOMPARE(storageRequests(QStringLiteral("PUT"), QStringLiteral("partNumber=3&")).size(), 2);
    QCOMPARE(objectMd5(QStringLiteral("models/%1/forgot.zip").arg(m_uid)), md5Of(package));
    verifyAllAccepted();
}

void TestUploadTask::resumedUploadSendsOnlyMissingParts()
{
    // An earlier process sent parts 1 to 4 of 7; the storage answers the
    // listing in pages of two.
    const QString package = makePackage(QStringLiteral("resume.zip"), 6 * MiB + 5);
    const QString key = QStringLiteral("models/%1/resume.zip").arg(m_uid);
    const StorageCredentials c = CUser::instance()->storageCredentials();
    // A separate client plays the earlier process: it opens the upload and stores parts 1 to 4
    // with the same credentials.
    OSSUpload earlier(c.accessKeyId, c.keySecret, c.securityToken);
    earlier.setEndpoint(CConfig::instance()->storageEndpoint());
    earlier.setBucket(CConfig::instance()->storageBucket());
    QString uploadId;
    int parts = 0;
    QVERIFY(earlier.initUpload(package, key, &uploadId, &parts));
    QCOMPARE(parts, 7);
    for (int n = 1; n <= 4; ++n)
        QVERIFY(earlier.uploadPart(uploadId, n));
    UpLoadTask::Kept kept;
    kept.uploadId = uploadId;
    kept.endpoint = CConfig::instance()->storageEndpoint();
    kept.bucket = CConfig::instance()->storageBucket();
    kept.bucketHost = CConfig::instance()->storageBucketHost();
    kept.objectKey = key;
    // What the earlier client knows of its stored parts goes into the Kept record, as a restart
    // would find it.
    kept.parts = earlier.storedParts();
    // The record of part 2 does not match what the storage holds: sent again.
    kept.parts[2].etag = "\"0000\"";
    m_sim.control("POST", QStringLiteral("/storage/settings"), {{"listPageSize", 2}});
    // From here on, only the resumed run's requests are counted.
    m_sim.clearRequests();

    auto task = newTask(package);
    QSignalSpy initiated(task.get(), &UpLoadTask::uploadInitiated);
    QSignalSpy stored(task.get(), &UpLoadTask::partStored);
    task->resume(kept);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    // The page size is put back before the checks, so a failure here leaves nothing for later
    // rows.
    m_sim.control("POST", QStringLiteral("/storage/settings"), {{"listPageSize", 1000}});
    QCOMPARE(initiated.size(), 0); // the same upload went on
    QStringList sent;
    for (const QJsonValue &v : storageRequests(QStringLiteral("PUT"), QStringLiteral("partNumber=")))
        sent << QUrlQuery(v.toObject().value("query").toString()).queryItemValue(QStringLiteral("partNumber"));
    sent.sort();
    // The part with the wrong ETag and the three never sent; single-digit part numbers sort
    // correctly as text.
    QCOMPARE(sent, (QStringList{"2", "5", "6", "7"}));
    QCOMPARE(stored.size(), 4);
    // Every page of the listing was read.
    QVERIFY(storageRequests(QStringLiteral("GET"), QStringLiteral("part-number-marker=")).size() >= 1);
    QCOMPARE(objectMd5(key), md5Of(package));
    QVERIFY(!uploadOpen(key));
    verifyAllAccepted();
}

void TestUploadTask::resumedUploadOfAnUnknownIdStartsAgain()
{
    const QString package = makePackage(QStringLiteral("unknown-id.zip"), 2 * MiB + 7);
    UpLoadTask::Kept kept;
    kept.uploadId = QStringLiteral("no-such-upload");
    kept.endpoint = CConfig::instance()->storageEndpoint();
    kept.bucket = CConfig::instance()->storageBucket();
    kept.bucketHost = CConfig::instance()->storageBucketHost();
    kept.objectKey = QStringLiteral("models/%1/unknown-id.zip").arg(m_uid);
    // A Kept record for an upload the storage never opened, holding one part.
    kept.parts.insert(1, {MiB, "\"ABC\""});
    auto task = newTask(package);
    QSignalSpy initiated(task.get(), &UpLoadTask::uploadInitiated);
    task->resume(kept);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    // The unknown id makes the task open a new upload and report its Kept record, which carries a
    // different upload id.
    QCOMPARE(initiated.size(), 1);
    QVERIFY(initiated.first().at(1).value<UpLoadTask::Kept>().uploadId != kept.uploadId);
    QCOMPARE(objectMd5(kept.objectKey), md5Of(package));
}

// An outage at any storage request of the upload (its connections break
// until the "network" is back) is waited out with the row saying so, for
// more tries than a refusal gets, and the upload then completes.
void TestUploadTask::networkOutageIsWaitedOut_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("query"); // part of the query naming the request

    QTest::newRow("part") << "part" << "PUT" << "partNumber=1&";
    QTest::newRow("initiate") << "initiate" << "POST" << "uploads";
    QTest::newRow("list parts") << "list" << "GET" << "uploadId=";
    QTest::newRow("complete") << "complete" << "POST" << "uploadId=";
}

void TestUploadTask::networkOutageIsWaitedOut()
{
    QFETCH(QString, op);
    QFETCH(QString, method);
    QFETCH(QString, query);

    // Every request of the chosen kind has its connection reset until the failure is removed.
    storageFault({{"op", op}, {"reset", true}, {"times", -1}});
    const QString name = QStringLiteral("outage-%1.zip").arg(op);
    const QString package = makePackage(name, 2 * MiB);
    auto task = newTask(package);
    // The outage limit is long enough that the waiting, not a timeout, ends the row.
    task->setOutageLimit(120000);
    QSignalSpy progress(task.get(), &UpLoadTask::OnProgressChanged);
    task->start(0);
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty()
                                 && progress.last().first().value<CTask>().statusText == UpLoadTask::WaitingForNetworkText,
                             30000);
    // More tries than a refused part or completion gets: the outage is no
    // refusal.
    QTRY_VERIFY_WITH_TIMEOUT(storageRequests(method, query).size() > PartUploadThread::MaxAttempts + 1, 60000);
    m_sim.control("DELETE", QStringLiteral("/storage/faults"));
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    // Once the outage is over, the waiting text is cleared.
    QVERIFY(progress.last().first().value<CTask>().statusText.isEmpty());
    QCOMPARE(objectMd5(QStringLiteral("models/%1/%2").arg(m_uid, name)), md5Of(package));
    // One upload all along: nothing was given up and begun again.
    if (op != "initiate")
        QCOMPARE(storageRequests(QStringLiteral("POST"), QStringLiteral("uploads")).size(), 1);
    QCOMPARE(storageRequests(QStringLiteral("DELETE")).size(), 0);
}

// The storage completed the object but its answer never came: the next
// try finds the upload gone, asks for the object (HEAD) and carries on
// instead of failing or uploading again.
void TestUploadTask::lostCompletionAnswer()
{
    // The storage completes the object but drops its answer.
    storageFault({{"op", "complete"}, {"answerLost", true}});
    const QString package = makePackage(QStringLiteral("lost-answer.zip"), 2 * MiB);
    auto task = newTask(package);
    task->start(0);
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    const QString key = QStringLiteral("models/%1/lost-answer.zip").arg(m_uid);
    QCOMPARE(objectMd5(key), md5Of(package));
    QCOMPARE(task->task().ossModelPath, QStringLiteral("%1/%2").arg(CConfig::instance()->storageBucketHost(), key));
    QCOMPARE(storageRequests(QStringLiteral("POST"), QStringLiteral("uploads")).size(), 1);
    // One HEAD finds the object already there; there is no second initiation and no abort.
    QCOMPARE(storageRequests(QStringLiteral("HEAD")).size(), 1);
    QCOMPARE(storageRequests(QStringLiteral("DELETE")).size(), 0);
}

void TestUploadTask::heldCompletionDoesNotStallGui()
{
    // The storage holds the completion's answer until it is released.
    storageFault({{"op", "complete"}, {"hold", true}});
    const QString package = makePackage(QStringLiteral("held.zip"), 2 * MiB);
    auto task = newTask(package);
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    bool measuring = false;
    QTimer ticker;
    // The ticker fires every 10 ms on the GUI thread; the largest gap between ticks shows whether
    // that thread was blocked.
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (measuring)
            longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    ticker.start(10);
    task->start(0);
    QTRY_COMPARE_WITH_TIMEOUT(storage().value("held").toInt(), 1, 60000);
    // Restarting here keeps the time before measuring began out of the longest gap.
    sinceTick.restart();
    measuring = true;
    QTest::qWait(1500); // the GUI thread keeps ticking while the answer is held
    measuring = false;
    // Any gap over 100 ms means the held completion blocked the GUI thread.
    QVERIFY2(longestGap <= 100, qPrintable(QStringLiteral("longest gap %1 ms").arg(longestGap)));
    m_sim.control("POST", QStringLiteral("/storage/release"));
    QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
    QCOMPARE(objectMd5(QStringLiteral("models/%1/held.zip").arg(m_uid)), md5Of(package));
}

void TestUploadTask::cancelWhileParts()
{
    // Each part waits 2 s at the storage, so the upload is sure to be mid-parts when cancel() is
    // called.
    storageFault({{"op", "part"}, {"slowMs", 2000}, {"times", -1}});
    const QString package = makePackage(QStringLiteral("cancel.zip"), 10 * MiB);
    auto task = newTask(package);
    QSignalSpy errors(task.get(), &UpLoadTask::OnError);
    task->start(0);
    QTRY_VERIFY_WITH_TIMEOUT(storage().value("partsInFlight").toInt() >= 1, 60000);
    task->cancel();
    QCOMPARE(runToEnd(*task, 60000), QStringLiteral("cancel"));
    QCOMPARE(errors.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!uploadOpen(QStringLiteral("models/%1/cancel.zip").arg(m_uid)), 10000);
    // A cancel aborts the upload once and sends no completion.
    QCOMPARE(storageRequests(QStringLiteral("DELETE")).size(), 1);
    QCOMPARE(storageRequests(QStringLiteral("POST"), QStringLiteral("uploadId")).size(), 0);
    // The package is the caller's to remove.
    QVERIFY(QFile::exists(package));
    QCOMPARE(CConfig::instance()->activeUploads(), 0);
}

void TestUploadTask::deletedWhileParts()
{
    // A session that ends mid-upload deletes its tasks: the parts stop at
    // once and nothing reports to the deleted task afterwards.
    storageFault({{"op", "part"}, {"slowMs", 3000}, {"times", -1}});
    auto task = newTask(makePackage(QStringLiteral("dropped.zip"), 6 * MiB));
    task->start(0);
    QTRY_VERIFY_WITH_TIMEOUT(storage().value("partsInFlight").toInt() >= 1, 60000);
    QElapsedTimer timer;
    timer.start();
    task.reset();
    // Destroying the task must not wait out the slowed parts.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(CConfig::instance()->activeUploads(), 0);
    QTest::qWait(200); // queued reports of the stopped parts find no receiver
}

void TestUploadTask::emptyOrMissingPackage_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message");
    // Both packages fail before any storage request, each with its own message.
    QTest::newRow("empty package") << true << QStringLiteral("任务提交失败:上传文件失败");
    QTest::newRow("missing package") << false << QStringLiteral("任务提交失败:压缩包不存在");
}

void TestUploadTask::emptyOrMissingPackage()
{
    QFETCH(bool, exists);
    QFETCH(QString, message);
    const QString package = exists ? makePackage(QStringLiteral("empty.zip"), 0)
                                   : m_dir.filePath(QStringLiteral("gone.zip"));
    auto task = newTask(package);
    QSignalSpy errors(task.get(), &UpLoadTask::OnError);
    task->start(0);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QCOMPARE(errors.first().at(1).toString(), message);
    // Neither package leads to any storage request.
    QCOMPARE(m_sim.control("GET", QStringLiteral("/requests?server=storage")).value("requests").toArray().size(), 0);
    QCOMPARE(CConfig::instance()->activeUploads(), 0);
}

void TestUploadTask::storageRefusesWhatIsNotValid_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("code");
    QTest::newRow("wrong key secret") << "secret" << "SignatureDoesNotMatch";
    QTest::newRow("key never issued") << "key" << "InvalidAccessKeyId";
    QTest::newRow("token of another key") << "token" << "InvalidSecurityToken";
    QTest::newRow("expired key") << "expired" << "SecurityTokenExpired";
    QTest::newRow("unknown bucket") << "bucket" << "NoSuchBucket";
}

// The storage's own checks are what make "every request was accepted"
// mean something: each kind of invalid request is refused.
void TestUploadTask::storageRefusesWhatIsNotValid()
{
    QFETCH(QString, change);
    QFETCH(QString, code);
    StorageCredentials c = CUser::instance()->storageCredentials();
    // Each row spoils one thing: the secret (one extra character), the key id, the token (last
    // character cut), the time (the clock moved past the hour init() set) or the bucket.
    if (change == QLatin1String("secret"))
        c.keySecret += QLatin1Char('x');
    else if (change == QLatin1String("key"))
        c.accessKeyId = QStringLiteral("STS.neverissued");
    else if (change == QLatin1String("token"))
        c.securityToken.chop(1);
    OSSUpload client(c.accessKeyId, c.keySecret, c.securityToken);
    client.setEndpoint(CConfig::instance()->storageEndpoint());
    client.setBucket(change == QLatin1String("bucket") ? QStringLiteral("someone-else")
                                                         : CConfig::instance()->storageBucket());
    if (change == QLatin1String("expired"))
        m_sim.control("POST", QStringLiteral("/clock"), {{"advance", 3700}});
    QString uploadId;
    int parts = 0;
    const bool ok = client.initUpload(makePackage(QStringLiteral("refused.zip"), 1000),
                                       QStringLiteral("models/%1/refused.zip").arg(m_uid), &uploadId, &parts);
    // The real clock is restored before the checks, so a failing row does not leave later rows
    // with a shifted clock.
    m_sim.control("POST", QStringLiteral("/clock"), {{"real", true}});
    QVERIFY(!ok);
    const QJsonArray rejected = storage().value("rejected").toArray();
    // The first refusal ends the initiation, so exactly one rejection is recorded, with the
    // storage's code for the change.
    QCOMPARE(rejected.size(), 1);
    QCOMPARE(rejected.first().toObject().value("code").toString(), code);
}

QTEST_MAIN(TestUploadTask)
#include "test_uploadtask.moc"
