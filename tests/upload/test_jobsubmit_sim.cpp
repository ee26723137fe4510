// The simulated service's order numbers and job requests, fed by real
// uploads to its object storage: a good package becomes one job per camera
// and frame, and each documented refusal is met by the package or order
// that deserves it.
#include "client/core/cconfig.h"
#include "client/core/ctask.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/net/startuplookups.h"
#include "client/net/storagecredentials.h"
#include "client/pipeline/oss/ossupload.h"
#include "client/pipeline/uploadtask.h"
#include "tests/support/simfixture.h"

#include <quazip/JlCompress.h>

#include <QSignalSpy>
#include <QtTest>

// Every helper reads the API base and token from CConfig and the uid from CUser, so whichever
// account login() touched last is the one each later request speaks for; m_uid names the uploader
// whose models/<uid>/ folder store() writes to.
class TestJobSubmitSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void uploadThenSubmit();
    void refusals_data();
    void refusals();

private:
    // Posts the phone with the shared password to the unauthenticated login, then puts the
    // returned token in CConfig and the uid in CUser before returning the token, so every later
    // HttpAccess call and credential fetch acts as this account.
    QString login(const QString &phone);
    // Asks for a new order as the account logged in last; taskFor copies the answer's OrderSn and
    // OrderTime into the task, so an order fetched while logged in as another account belongs to
    // that account.
    QJsonObject orderId();
    // Sends uid first, then each pair CTask::requestFields yields, with isRenderID in the query;
    // callers judge the outcome only by the parsed answer's errcode.
    QJsonObject submit(const CTask &task);
    // Stores `path` as models/<uid>/<name>; complete=false leaves the
    // multipart upload open.
    QString store(const QString &path, bool complete = true);
    // Writes each entry into a <name>.d folder inside m_dir, then zips those files into <name>;
    // returns an empty path if compression fails.
    QString makeZip(const QString &name, const QStringList &entries);
    // Fills a task for the uploader with two cameras and three frames, so an accepted submission
    // is expected to yield 2 × 3 = 6 jobs.
    CTask taskFor(const QJsonObject &order, const QString &modelPath, const QString &path);

    // Started once in initTestCase and stopped in cleanupTestCase; the accounts and orders live in
    // it across all rows.
    SimFixture m_sim;
    // Holds every package the rows build; the object key comes from the file name alone, so names
    // must not repeat.
    QTemporaryDir m_dir;
    // Uid of the uploading account; the "poor" row swaps it for a moment and puts it back before
    // any check.
    QString m_uid;
    QString m_token;
};

// Three accounts are made up front: the uploader, a second one whose orders the "foreign" row
// borrows, and one created with 0 where the others get 500, which the "poor" row logs in as.
void TestJobSubmitSim::initTestCase()
{
    // Relative paths in the client code resolve against the folder named by SKYREND_TEST_TMP.
    QDir::setCurrent(qEnvironmentVariable("SKYREND_TEST_TMP"));
    registerCoreMetaTypes();
    // start() returns an empty string on success and the reason otherwise, which becomes the
    // failure message.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_uid = m_sim.account(QStringLiteral("13900000088"), QStringLiteral("pw123456"), QStringLiteral("jobs"), 500);
    QVERIFY(!m_sim.account(QStringLiteral("13900000089"), QStringLiteral("pw123456"), QStringLiteral("other"), 500).isEmpty());
    QVERIFY(!m_sim.account(QStringLiteral("13900000090"), QStringLiteral("pw123456"), QStringLiteral("poor"), 0).isEmpty());
    m_token = login(QStringLiteral("13900000088"));
    QVERIFY(!m_token.isEmpty());
    // The storage region is chosen before the credentials are fetched; store() later reads the
    // endpoint, bucket and host from CConfig and the keys from CUser.
    StartupLookups::chooseStorageRegion();
    QVERIFY(fetchStorageCredentials());
}

void TestJobSubmitSim::cleanupTestCase() { m_sim.stop(); }

QString TestJobSubmitSim::login(const QString &phone)
{
    HttpAccess http;
    http.addParam(QStringLiteral("username"), phone);
    http.addParam(QStringLiteral("password"), QStringLiteral("pw123456"));
    const QJsonObject answer = JsonValues::parseObject(http.post(CConfig::instance()->apiBase()
                                                                 + QStringLiteral("/v2.0/unAuth/login")));
    CConfig::instance()->setToken(JsonValues::text(answer, "token"));
    CUser::instance()->setUid(JsonValues::text(answer, "uid"));
    return JsonValues::text(answer, "token");
}

QJsonObject TestJobSubmitSim::orderId()
{
    HttpAccess http;
    return JsonValues::parseObject(http.get(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/task/OrderId")));
}

QJsonObject TestJobSubmitSim::submit(const CTask &task)
{
    HttpAccess http;
    // uid is sent on its own, ahead of the fields requestFields supplies.
    http.addParam(QStringLiteral("uid"), task.uid);
    for (const auto &field : task.requestFields())
        http.addParam(field.first, field.second);
    return JsonValues::parseObject(http.post(
        CConfig::instance()->apiBase()
        + QStringLiteral("/v2.0/job?appVer=2.3.1&cpuType=cpu&platForm=linux&isRenderID=%1").arg(task.isRenderID)));
}

QString TestJobSubmitSim::store(const QString &path, bool complete)
{
    // Uses whatever credentials CUser holds at the time, so the "poor" row refetches them after
    // switching accounts.
    const StorageCredentials c = CUser::instance()->storageCredentials();
    OSSUpload storage(c.accessKeyId, c.keySecret, c.securityToken);
    storage.setEndpoint(CConfig::instance()->storageEndpoint());
    storage.setBucket(CConfig::instance()->storageBucket());
    // Only the file name is kept, so two packages with one name would share a key.
    const QString key = QStringLiteral("models/%1/%2").arg(m_uid, QFileInfo(path).fileName());
    QString uploadId;
    int parts = 0;
    // initUpload opens the multipart upload and reports its id and part count; any failed step
    // returns an empty path, which callers catch with QVERIFY(!modelPath.isEmpty()).
    if (!storage.initUpload(path, key, &uploadId, &parts))
        return QString();
    // Parts are numbered from 1 to the count initUpload gave.
    for (int n = 1; n <= parts; ++n) {
        if (!storage.uploadPart(uploadId, n))
            return QString();
    }
    if (complete && !storage.completeUpload(uploadId))
        return QString();
    // The same bucket-host/key form UpLoadTask puts into ossModelPath, so a task can be filled
    // without running an UpLoadTask.
    return CConfig::instance()->storageBucketHost() + QLatin1Char('/') + key;
}

QString TestJobSubmitSim::makeZip(const QString &name, const QStringList &entries)
{
    QStringList files;
    QDir(m_dir.path()).mkpath(name + QStringLiteral(".d"));
    for (const QString &entry : entries) {
        const QString file = m_dir.filePath(name + QStringLiteral(".d/") + entry);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        // Each file is 150000 'x' bytes followed by its own name, so files with different names
        // have different contents.
        f.write(QByteArray(150000, 'x') + entry.toUtf8());
        files << file;
    }
    const QString zip = m_dir.filePath(name);
    return JlCompress::compressFiles(zip, files) ? zip : QString();
}

CTask TestJobSubmitSim::taskFor(const QJsonObject &order, const QString &modelPath, const QString &path)
{
    CTask task;
    task.uid = m_uid;
    task.orderSn = JsonValues::text(order, "OrderSn");
    task.orderTime = JsonValues::text(order, "OrderTime");
    task.cameras = QStringList{QStringLiteral("Camera01"), QStringLiteral("Camera02")};
    task.frames = QList<int>{1, 2, 3};
    task.width = 1920;
    task.height = 1080;
    task.taskName = QStringLiteral("客厅");
    task.maxFileName = QStringLiteral("D:/场景/客厅.max");
    task.ossModelPath = modelPath;
    // fileSize is the local file's size as text; the "size" row raises it by one so that it no
    // longer matches the stored object.
    task.fileSize = QString::number(QFileInfo(path).size());
    return task;
}

void TestJobSubmitSim::uploadThenSubmit()
{
    const QJsonObject order = orderId();
    QCOMPARE(JsonValues::errcode(order), 0);
    const QString zip = makeZip(QStringLiteral("good.zip"), {QStringLiteral("客厅.max"), QStringLiteral("wood.jpg")});
    // The model path starts empty; UpLoadTask stores the package and fills ossModelPath before the
    // submitter is called.
    CTask task = taskFor(order, QString(), zip);
    UpLoadTask upload(task, zip);
    QJsonObject answer;
    // The task hands over its finished upload through this callback: the lambda submits it,
    // applies the task detail only when errcode is 0, and reports back through done. The answer is
    // kept so its syncid can be checked afterwards.
    upload.setJobSubmitter([&](const CTask &t, UpLoadTask::JobAnswer done) {
        CTask submitted = t;
        answer = submit(submitted);
        const bool accepted = JsonValues::errcode(answer) == 0;
        if (accepted)
            submitted.applyTaskDetail(answer);
        done(accepted, submitted);
    });
    QSignalSpy finished(&upload, &UpLoadTask::OnFinish);
    upload.start(0);
    // Waits up to 60 s for OnFinish; the upload and the submission both run inside this wait.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    const CTask done = finished.first().at(0).value<CTask>();
    // 2 cameras × 3 frames from taskFor give 6 jobs; a taskId and status 0 show the detail was
    // applied.
    QCOMPARE(done.jobs.size(), 6);
    QVERIFY(!done.taskId.isEmpty());
    QCOMPARE(done.status, 0);
    const QString syncid = JsonValues::text(answer, "syncid");
    QVERIFY(!syncid.isEmpty());

    // The same request again (its answer lost) gets the same task.
    const QJsonObject again = submit(done);
    QCOMPARE(JsonValues::errcode(again), 0);
    QCOMPARE(JsonValues::text(again, "taskid"), done.taskId);
    // The account's syncid on the simulator still equals the first answer's, so the repeated
    // request created nothing new.
    QCOMPARE(m_sim.control("GET", QStringLiteral("/accounts/") + m_uid).value("account").toObject().value("syncid").toString(), syncid);
}

// Each row names how the package or order is spoiled and the errcode the service must answer with.
void TestJobSubmitSim::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("errcode");
    QTest::newRow("unknown order") << "unknown" << 40401;
    QTest::newRow("another user's order") << "foreign" << 40301;
    QTest::newRow("order used for another package") << "used" << 40901;
    QTest::newRow("object missing") << "missing" << 40402;
    QTest::newRow("upload not completed") << "incomplete" << 40903;
    QTest::newRow("object not fileSize long") << "size" << 40904;
    QTest::newRow("not a zip") << "notzip" << 41501;
    QTest::newRow("no scene file") << "noscene" << 41502;
    QTest::newRow("no balance") << "poor" << 40201;
}

void TestJobSubmitSim::refusals()
{
    QFETCH(QString, kind);
    QFETCH(int, errcode);
    // Counts across rows so every row gets its own file names (r1.zip, r2.zip and so on) and so
    // its own object key.
    static int n = 0;
    const QString name = QStringLiteral("r%1.zip").arg(++n);
    const QString good = makeZip(name, {QStringLiteral("客厅.max")});
    QString path = good;
    // Overwrites the zip with 200000 'z' bytes, so the stored object is no longer a zip archive.
    if (kind == QLatin1String("notzip")) {
        QFile f(good);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray(200000, 'z'));
    } else if (kind == QLatin1String("noscene")) {
        // Only for this row, path moves to a second archive that holds an image and no .max file.
        path = makeZip(QStringLiteral("s%1.zip").arg(n), {QStringLiteral("wood.jpg")});
    }
    QJsonObject order = orderId();
    QCOMPARE(JsonValues::errcode(order), 0);
    // "missing" names an object that was never stored; "incomplete" stores with complete=false so
    // the upload stays open; every other row stores the package normally.
    QString modelPath = kind == QLatin1String("missing")
                            ? CConfig::instance()->storageBucketHost() + QStringLiteral("/models/none.zip")
                            : store(path, kind != QLatin1String("incomplete"));
    QVERIFY(!modelPath.isEmpty());
    CTask task = taskFor(order, modelPath, path);

    if (kind == QLatin1String("unknown")) {
        // An order number the service never issued.
        task.orderSn = QStringLiteral("12345");
    } else if (kind == QLatin1String("size")) {
        task.fileSize = QString::number(QFileInfo(path).size() + 1);
    } else if (kind == QLatin1String("used")) {
        // The order is first used for this package with success; then a second package is stored
        // and the same order is submitted with it.
        QCOMPARE(JsonValues::errcode(submit(task)), 0);
        task.ossModelPath = store(makeZip(QStringLiteral("u%1.zip").arg(n), {QStringLiteral("客厅.max")}));
    } else if (kind == QLatin1String("foreign")) {
        // The order is fetched as the second account and then the uploader logs back in, so the
        // task carries the uploader's uid with an order that belongs to someone else.
        login(QStringLiteral("13900000089"));
        const QJsonObject foreign = orderId();
        login(QStringLiteral("13900000088"));
        task.orderSn = JsonValues::text(foreign, "OrderSn");
    } else if (kind == QLatin1String("poor")) {
        // Switches to the account created with 0, and swaps m_uid so that store() writes under
        // that account's folder and taskFor sets its uid, then fetches that account's storage
        // credentials.
        login(QStringLiteral("13900000090"));
        const QString uploaderUid = m_uid;
        m_uid = CUser::instance()->uid();
        QVERIFY(fetchStorageCredentials());
        order = orderId();
        const QString poorPath = store(path);
        task = taskFor(order, poorPath, path);
        const QJsonObject answer = submit(task);
        // The uploader's uid, login and credentials are restored before the check, because a
        // failing QCOMPARE returns at once and would leave later rows acting as this account.
        m_uid = uploaderUid;
        login(QStringLiteral("13900000088"));
        QVERIFY(fetchStorageCredentials());
        QCOMPARE(JsonValues::errcode(answer), errcode);
        return;
    }
    QCOMPARE(JsonValues::errcode(submit(task)), errcode);
}

QTEST_MAIN(TestJobSubmitSim)
#include "test_jobsubmit_sim.moc"
