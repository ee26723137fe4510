// The scene package downloads end to end against the service simulator:
// the address answers, the Range table with the archive faults, the
// ModelDownTask rows, a duplicate, a task name that tries to leave the
// folder, removal during a download, and a client killed mid-download that
// continues from the bytes on disk.
//
// The program doubles as that client: run with "--child <taskId>", it
// downloads the package of that task (throttled at the simulator) until it
// is killed.

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/download/downloadmanager.h"
#include "client/download/modeldownloads.h"
#include "client/net/api/serviceapi.h"
#include "client/net/startuplookups.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "tests/support/modeladd.h"
#include "tests/support/filehash.h"
#include "tests/support/simfixture.h"
#include "tests/support/storefixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

// This is the timeout in milliseconds for the simulator waits, which is longer than in the unit
// tests because downloads here are throttled.
constexpr int Wait = 60000;

// Paths are relative to dir, include hidden files and subfolders, and are sorted so two snapshots
// compare equal whatever the walk order.
QStringList filesBelow(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// This is the number of stored download rows, which the tests expect to be 1 while an entry exists
// and 0 once it ends.
int storedRows()
{
    return StoreFixture::scalar(QStringLiteral("select count(*) from ModelDownTask")).toInt();
}

// Header names in the simulator's request log are matched without regard to case. An absent header
// gives an empty string, which is what the "not sent" checks compare against.
QString header(const QJsonObject &request, const char *name)
{
    const QJsonObject headers = request.value(QLatin1String("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return QString();
}

} // namespace

class TestModelDownloadsSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void addressAnswers_data();
    void addressAnswers();
    void downloadsWholeArchive();
    void duplicate();
    void nameStaysInFolder_data();
    void nameStaysInFolder();
    void rangeTable_data();
    void rangeTable();
    void completeTempFinishes();
    void cannedFaultKeepsItsStatus();
    void removeDuringDownload();
    void pauseWritesNothingMore();
    void killedClientContinues();

private:
    CTask seedTask(const QJsonObject &extra, const QString &uid = QString());
    // This registers an archive of the given size for the task at the simulator; the hash and URL
    // of that archive are read back through the same control path.
    void setArchive(const CTask &task, qint64 size) { m_sim.control("POST", "/models", {{"taskId", task.taskId}, {"size", size}}); }
    void archiveFault(const CTask &task, const QJsonObject &fault) { m_sim.control("POST", "/models/" + task.taskId + "/fault", fault); }
    QString archiveSha(const CTask &task) { return m_sim.control("GET", "/models/" + task.taskId).value("sha256").toString(); }
    // This is where the final package is expected for plain task names. nameStaysInFolder does not
    // rely on it and lists the folder instead.
    QString packageOf(const CTask &task) const
    {
        return QDir(resultRoot()).filePath(task.taskName + "_" + task.orderSn + ".zip");
    }
    // Waits for the entry of the task to end; true when it finished.
    bool waitEnd(ModelDownloads &downloads, const QString &taskId);
    // These are the simulator's logged requests for the task's archive file, used to count
    // requests and read their Range headers.
    QJsonArray archiveRequests(const CTask &task) { return m_sim.requests("/models/" + task.taskId + ".zip"); }

    SimFixture m_sim;
    QTemporaryDir m_base;
    QString resultRoot() const { return m_base.path() + "/results"; }
    QString m_uid;
    QString m_otherUid;
};

// Two accounts are created so that a task of another user can be offered to the first. The login
// goes through ServiceApi, so the stored token is one the simulator accepts.
void TestModelDownloadsSim::initTestCase()
{
    qRegisterMetaType<CModelDownTask>("CModelDownTask");
    qRegisterMetaType<CTask>("CTask");
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(StoreFixture::freshStore());
    m_uid = m_sim.account("13900000161", "pw123456", "models", 500);
    m_otherUid = m_sim.account("13900000162", "pw123456", "other", 500);
    // account() returns an empty uid on failure, and every later seed depends on both.
    QVERIFY(!m_uid.isEmpty() && !m_otherUid.isEmpty());
    const QJsonObject login = JsonValues::parseObject(ServiceApi::login("13900000161", "pw123456"));
    QCOMPARE(JsonValues::errcode(login), 0);
    CConfig::instance()->setToken(JsonValues::text(login, "token"));
    CUser::instance()->setUid(m_uid);
    QVERIFY(QDir().mkpath(resultRoot()));
    UserSettings::instance()->setResultPath(resultRoot());
}

void TestModelDownloadsSim::cleanupTestCase()
{
    m_sim.stop();
}

// Faults, stored rows and the result folder are reset before each test, so row counts and file
// lists start from nothing.
void TestModelDownloadsSim::init()
{
    m_sim.clearFaults();
    StoreFixture::run(QStringLiteral("delete from ModelDownTask"));
    QDir(resultRoot()).removeRecursively();
    QVERIFY(QDir().mkpath(resultRoot()));
}

CTask TestModelDownloadsSim::seedTask(const QJsonObject &extra, const QString &uid)
{
    const QString owner = uid.isEmpty() ? m_uid : uid;
    // These defaults make a task the kept rows accept. Overriding status to 1 or modelExist to 0
    // gives the unfinished and not-kept cases of addressAnswers.
    QJsonObject seed{{"uid", owner}, {"count", 1}, {"status", 2}, {"jobs", 1}, {"modelExist", 1}, {"name", "客厅 场景"}};
    // Keys in extra replace the defaults one by one, so a test changes only what it names.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        seed.insert(it.key(), it.value());
    const QJsonArray ids = m_sim.control("POST", "/tasks", seed).value("taskIds").toArray();
    if (ids.isEmpty())
        return CTask();
    const QString taskId = ids.first().toVariant().toString();
    // The task is read back from the user's task list and built with CTask::fromServiceJson, as
    // the client would. An empty CTask returned when it is not found shows up as an empty taskId
    // in the callers' checks.
    for (const QJsonValue &t : m_sim.control("GET", "/tasks?uid=" + owner).value("tasks").toArray()) {
        if (t.toObject().value("TaskId").toVariant().toString() == taskId) {
            CTask task = CTask::fromServiceJson(t.toObject());
            task.uid = owner;
            return task;
        }
    }
    return CTask();
}

bool TestModelDownloadsSim::waitEnd(ModelDownloads &downloads, const QString &taskId)
{
    QSignalSpy finished(&downloads, &ModelDownloads::finished);
    QSignalSpy failed(&downloads, &ModelDownloads::failed);
    // The spies exist before the wait, but an entry that already ended before this call counts as
    // not finished. QTRY sits in a lambda because it returns from its function on failure.
    if (downloads.indexOf(taskId) >= 0)
        [&] { QTRY_VERIFY_WITH_TIMEOUT(downloads.indexOf(taskId) < 0, Wait); }();
    return finished.size() == 1 && failed.isEmpty();
}

void TestModelDownloadsSim::addressAnswers_data()
{
    QTest::addColumn<QString>("kind");
    // An empty canned value means no fault at all. "<empty>" stands for a 200 answer with an empty
    // body.
    QTest::addColumn<QString>("canned"); // a canned answer of the address request, when not empty
    QTest::newRow("empty answer") << "kept" << "<empty>";
    QTest::newRow("not JSON") << "kept" << "<html>busy</html>";
    QTest::newRow("errcode") << "kept" << R"({"errcode":50000,"modelPath":"https://localhost/x.zip"})";
    QTest::newRow("no errcode") << "kept" << R"({"modelPath":"https://localhost/x.zip"})";
    QTest::newRow("file: address") << "kept" << R"({"errcode":0,"modelPath":"file:///etc/passwd"})";
    QTest::newRow("unknown task") << "unknown" << "";
    QTest::newRow("another user's task") << "foreign" << "";
    QTest::newRow("unfinished task") << "unfinished" << "";
    QTest::newRow("package not kept") << "notKept" << "";
}

void TestModelDownloadsSim::addressAnswers()
{
    QFETCH(QString, kind);
    QFETCH(QString, canned);
    CTask task;
    if (kind == "kept")
        task = seedTask({});
    else if (kind == "foreign")
        task = seedTask({}, m_otherUid);
    else if (kind == "unfinished")
        task = seedTask({{"status", 1}});
    else if (kind == "notKept")
        task = seedTask({{"modelExist", 0}});
    else {
        // An unknown task is a real seeded task with its id replaced, so only the id is wrong.
        task = seedTask({});
        task.taskId = "999999999";
    }
    QVERIFY(!task.taskId.isEmpty());
    if (!canned.isEmpty()) {
        m_sim.fault({{"server", "api"}, {"path", "/v2.0/task/model/" + task.taskId}, {"status", 200},
                     {"body", canned == "<empty>" ? QString() : canned}, {"contentType", "application/json"}});
    }
    // Every row must end in AddressError with no entry, no countChanged, no stored row, and, 200
    // ms later, no new file below the base folder.
    const QStringList before = filesBelow(m_base.path());
    ModelDownloads downloads;
    QSignalSpy count(&downloads, &ModelDownloads::countChanged);
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::AddressError);
    QCOMPARE(downloads.count(), 0);
    QVERIFY(count.isEmpty());
    QCOMPARE(storedRows(), 0);
    QTest::qWait(200);
    QCOMPARE(filesBelow(m_base.path()), before);
}

void TestModelDownloadsSim::downloadsWholeArchive()
{
    const CTask task = seedTask({});
    // The archive is 3 MiB + 17 = 3145745 bytes, several times the size of the other tests'
    // packages.
    setArchive(task, 3 * 1024 * 1024 + 17);
    ModelDownloads downloads;
    QSignalSpy progress(&downloads, &ModelDownloads::progress);
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::Started);
    QCOMPARE(downloads.count(), 1);
    QCOMPARE(storedRows(), 1);
    QCOMPARE(StoreFixture::scalar("select uid from ModelDownTask").toString(), m_uid);
    QVERIFY(waitEnd(downloads, task.taskId));
    QCOMPARE(sha256Of(packageOf(task)), archiveSha(task));
    QVERIFY(!QFile::exists(packageOf(task) + "_tmp"));
    QCOMPARE(storedRows(), 0);
    QVERIFY(!progress.isEmpty());
    const QJsonArray requests = archiveRequests(task);
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.first().toObject();
    // A fresh download still sends a Range, starting at 0, and neither the Authorization nor the
    // appVer header is sent.
    QCOMPARE(header(request, "Range"), QStringLiteral("bytes=0-"));
    QVERIFY(header(request, "Authorization").isEmpty());
    QVERIFY(header(request, "appVer").isEmpty());
}

void TestModelDownloadsSim::duplicate()
{
    const CTask task = seedTask({});
    setArchive(task, 2 * 1024 * 1024);
    // At 200000 bytes per second the 2097152-byte archive takes about 10.5 s, so the first entry
    // is still running when the second add comes.
    archiveFault(task, {{"bytesPerSecond", 200000}});
    ModelDownloads downloads;
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::Started);
    m_sim.clearRequests();
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::Duplicate);
    QCOMPARE(downloads.count(), 1);
    QCOMPARE(storedRows(), 1);
    // Refused before asking the service.
    QCOMPARE(m_sim.requests("/v2.0/task/model/" + task.taskId).size(), 0);
    // Removing the entry stops the throttled download before the next test clears the folder.
    downloads.remove(task.taskId);
}

void TestModelDownloadsSim::nameStaysInFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("../") << "../../逃出";
    QTest::newRow("slashes") << "a/b\\c";
    // Longer than a file name may be once ".zip_tmp" is added.
    QTest::newRow("too long") << QString(120, QChar(0x6e32));
}

// A name with separators or of great length must still give exactly one file directly in results/,
// named with "_<orderSn>.zip" and with the archive's hash.
void TestModelDownloadsSim::nameStaysInFolder()
{
    QFETCH(QString, name);
    const CTask task = seedTask({{"name", name}});
    QCOMPARE(task.taskName, name);
    ModelDownloads downloads;
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::Started);
    QVERIFY(waitEnd(downloads, task.taskId));
    const QStringList files = filesBelow(m_base.path());
    QCOMPARE(files.size(), 1);
    // mid(8) skips "results/" (8 characters), and no further '/' is allowed, so nothing was
    // written into a subfolder.
    QVERIFY2(files.first().startsWith("results/") && !files.first().mid(8).contains('/'), qPrintable(files.first()));
    QCOMPARE(sha256Of(m_base.path() + "/" + files.first()), archiveSha(task));
    QVERIFY(QFileInfo(files.first()).fileName().endsWith("_" + task.orderSn + ".zip"));
    QFile::remove(m_base.path() + "/" + files.first());
}

void TestModelDownloadsSim::rangeTable_data()
{
    // The fault is applied only to the resumed request, and "times" 1 limits it to that single
    // answer.
    QTest::addColumn<QJsonObject>("fault"); // for the resumed request
    QTest::addColumn<bool>("finishes");
    QTest::newRow("206 right range") << QJsonObject() << true;
    QTest::newRow("206 wrong start") << QJsonObject{{"mode", "wrongRange"}, {"times", 1}} << false;
    QTest::newRow("206 cut short") << QJsonObject{{"cutAfter", 1000}, {"times", 1}} << false;
    QTest::newRow("200 (range ignored)") << QJsonObject{{"mode", "ignoreRange"}, {"times", 1}} << true;
    QTest::newRow("503") << QJsonObject{{"mode", "status"}, {"status", 503}, {"times", 1}} << false;
}

void TestModelDownloadsSim::rangeTable()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, finishes);
    const CTask task = seedTask({});
    setArchive(task, 1024 * 1024);
    // At 100000 bytes per second the first request is slow enough to pause after at least 50000
    // bytes.
    archiveFault(task, {{"bytesPerSecond", 100000}});
    ModelDownloads downloads;
    QSignalSpy finished(&downloads, &ModelDownloads::finished);
    QSignalSpy failed(&downloads, &ModelDownloads::failed);
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::Started);
    const QString tmp = packageOf(task) + "_tmp";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() >= 50000, Wait);
    downloads.pause(task.taskId);
    const qint64 partial = QFileInfo(tmp).size();
    // The stored percent is that of the last progress report (bytes of the
    // last read may have reached the disk after it).
    const int expected = int(partial * 100 / (1024 * 1024));
    const int stored = StoreFixture::scalar("select percent from ModelDownTask").toInt();
    QVERIFY2(stored > 0 && stored <= expected && stored >= expected - 1, qPrintable(QString::number(stored)));
    // Removing the throttle and then adding the row's fault makes the resumed request answer only
    // as that row describes.
    m_sim.control("DELETE", "/models/" + task.taskId + "/fault");
    if (!fault.isEmpty())
        archiveFault(task, fault);
    m_sim.clearRequests();
    downloads.start(task.taskId);
    QCOMPARE(waitEnd(downloads, task.taskId), finishes);
    const QJsonArray requests = archiveRequests(task);
    QCOMPARE(requests.size(), 1);
    // There is exactly one resumed request, and it asks from the byte count the pause left on
    // disk.
    QCOMPARE(header(requests.first().toObject(), "Range"), QStringLiteral("bytes=%1-").arg(partial));
    QCOMPARE(finished.size(), finishes ? 1 : 0);
    QCOMPARE(failed.size(), finishes ? 0 : 1);
    if (finishes)
        QCOMPARE(sha256Of(packageOf(task)), archiveSha(task));
    else
        QVERIFY(!QFile::exists(packageOf(task)));
    // The temporary file and the stored row are gone after success and after failure alike.
    QVERIFY(!QFile::exists(tmp));
    QCOMPARE(storedRows(), 0);
    QFile::remove(packageOf(task));
}

void TestModelDownloadsSim::completeTempFinishes()
{
    // A whole package left as the temporary file (killed between the last
    // byte and the rename): the restart's Range is past the end, 416 says
    // so, and the file is finished without another byte.
    const CTask task = seedTask({});
    setArchive(task, 300000);
    {
        ModelDownloads first;
        QCOMPARE(ModelAdd::addAndWait(first, task), ModelDownloads::AddResult::Started);
        QVERIFY(waitEnd(first, task.taskId));
    }
    // Renaming the finished package back to "_tmp" recreates the state of a kill between the last
    // byte and the rename.
    QVERIFY(QFile::rename(packageOf(task), packageOf(task) + "_tmp"));
    CModelDownTask row;
    row.downId = "d-416";
    row.taskId = task.taskId;
    row.taskName = task.taskName;
    row.orderSn = task.orderSn;
    row.savePath = resultRoot();
    // The stored row carries the archive URL itself, so restore and start need no address lookup.
    row.modelUrl = m_sim.control("GET", "/models/" + task.taskId).value("url").toString();
    row.percent = 99;
    // The row is inserted directly into the store with percent 99, so restore() must load it as a
    // paused entry at 99.
    QVERIFY(CTaskDB().insertModelTask(row));
    ModelDownloads downloads;
    QCOMPARE(downloads.restore(), 1);
    QCOMPARE(downloads.task(0).percent, 99);
    QVERIFY(downloads.task(0).state == CModelDownTask::RunState::Paused);
    m_sim.clearRequests();
    downloads.start(task.taskId);
    QVERIFY(waitEnd(downloads, task.taskId));
    const QJsonArray requests = archiveRequests(task);
    QCOMPARE(requests.size(), 1);
    // The simulator logs the answer's status, and 416 shows that no body was sent.
    QCOMPARE(requests.first().toObject().value("status").toInt(), 416);
    QCOMPARE(sha256Of(packageOf(task)), archiveSha(task));
    QFile::remove(packageOf(task));

    // A temporary file longer than the package: 416 names another size.
    QVERIFY(CTaskDB().insertModelTask(row));
    QFile longer(packageOf(task) + "_tmp");
    QVERIFY(longer.open(QIODevice::WriteOnly));
    // The temporary file is 300001 bytes, one more than the archive, so the 416's total disagrees
    // and the entry fails, removing both files.
    longer.write(QByteArray(300001, 'x'));
    longer.close();
    QCOMPARE(downloads.restore(), 1);
    QSignalSpy failed(&downloads, &ModelDownloads::failed);
    downloads.start(task.taskId);
    QVERIFY(!waitEnd(downloads, task.taskId));
    QCOMPARE(failed.size(), 1);
    QVERIFY(!QFile::exists(packageOf(task)));
    QVERIFY(!QFile::exists(packageOf(task) + "_tmp"));
}

void TestModelDownloadsSim::cannedFaultKeepsItsStatus()
{
    // A fault of the fault table answering a Range request: the client sees
    // the fault's status, not the 416 the server library would make of it.
    const CTask task = seedTask({});
    const QJsonObject archive = m_sim.control("POST", "/models", {{"taskId", task.taskId}, {"size", 100000}});
    const QString path = "/models/" + task.taskId + ".zip";
    // A one-time 503 on the storage server's archive path answers the first request.
    m_sim.fault({{"server", "storage"}, {"path", path}, {"status", 503}, {"body", "busy"}, {"times", 1}});
    const QString file = resultRoot() + "/canned.zip";
    // A 1000-byte temporary file makes the manager send a Range, so the fault must win over the
    // range handling.
    QFile part(file + "_tmp");
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.write(QByteArray(1000, 'x'));
    part.close();
    DownLoadManager manager;
    manager.setResume(true);
    QSignalSpy failed(&manager, &DownLoadManager::signalDownloadError);
    manager.start(QUrl(archive.value("url").toString()), file, CModelDownTask());
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), Wait);
    QCOMPARE(manager.lastError(), QStringLiteral("HTTP 503"));
}

void TestModelDownloadsSim::removeDuringDownload()
{
    const CTask task = seedTask({});
    setArchive(task, 2 * 1024 * 1024);
    archiveFault(task, {{"bytesPerSecond", 100000}});
    ModelDownloads downloads;
    QSignalSpy failed(&downloads, &ModelDownloads::failed);
    QSignalSpy finished(&downloads, &ModelDownloads::finished);
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::Started);
    const QString tmp = packageOf(task) + "_tmp";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() > 0, Wait);
    // The QPointer shows when the manager behind entry 0 is deleted after remove().
    QPointer<DownLoadManager> manager = downloads.manager(0);
    // remove() must drop the entry, its row and the temporary file at once. The following waits
    // show the manager goes away within 5 s and no write brings the file back.
    downloads.remove(task.taskId);
    QCOMPARE(downloads.count(), 0);
    QCOMPARE(storedRows(), 0);
    QVERIFY(!QFile::exists(tmp));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 5000);
    QTest::qWait(300);
    QVERIFY(!QFile::exists(tmp));
    QVERIFY(!QFile::exists(packageOf(task)));
    QVERIFY(failed.isEmpty() && finished.isEmpty());
}

void TestModelDownloadsSim::pauseWritesNothingMore()
{
    const CTask task = seedTask({});
    setArchive(task, 2 * 1024 * 1024);
    // At 150000 bytes per second the entry has written more than 100000 bytes when paused.
    archiveFault(task, {{"bytesPerSecond", 150000}});
    ModelDownloads downloads;
    QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::Started);
    const QString tmp = packageOf(task) + "_tmp";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() > 100000, Wait);
    downloads.pause(task.taskId);
    const qint64 size = QFileInfo(tmp).size();
    const int percent = StoreFixture::scalar("select percent from ModelDownTask").toInt();
    // For 800 ms after pause neither the file size nor the stored percent may change.
    QTest::qWait(800);
    QCOMPARE(QFileInfo(tmp).size(), size);
    QCOMPARE(StoreFixture::scalar("select percent from ModelDownTask").toInt(), percent);
    downloads.remove(task.taskId);
}

void TestModelDownloadsSim::killedClientContinues()
{
    const CTask task = seedTask({});
    const qint64 size = 4 * 1024 * 1024;
    setArchive(task, size);
    // At 400000 bytes per second the 4194304-byte archive is still incomplete when the child
    // passes 500000 bytes.
    archiveFault(task, {{"bytesPerSecond", 400000}});
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is this same program run with "--child", and its arguments are read by position in
    // childMain.
    child.start(QCoreApplication::applicationFilePath(),
                {"--child", task.taskId, task.taskName, task.orderSn, resultRoot(), m_uid});
    QVERIFY(child.waitForStarted(10000));
    const QString tmp = packageOf(task) + "_tmp";
    // The child is killed with SIGKILL once it has written more than 500000 bytes, so it cannot
    // tidy up or rename anything.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() > 500000, Wait);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    const qint64 partial = QFileInfo(tmp).size();
    // The partial size must lie strictly between 0 and the archive size, so the resume really
    // continues a cut file.
    QVERIFY(partial > 0 && partial < size);

    m_sim.control("DELETE", "/models/" + task.taskId + "/fault");
    m_sim.clearRequests();
    ModelDownloads downloads;
    // restore() loads the child's stored row, which must carry a percent above 0 from its progress
    // reports.
    QCOMPARE(downloads.restore(), 1);
    QVERIFY(downloads.task(0).percent > 0);
    downloads.start(task.taskId);
    QVERIFY(waitEnd(downloads, task.taskId));
    const QJsonArray requests = archiveRequests(task);
    QCOMPARE(requests.size(), 1);
    // The single resumed request asks from exactly the bytes the killed child left on disk.
    QCOMPARE(header(requests.first().toObject(), "Range"), QStringLiteral("bytes=%1-").arg(partial));
    QCOMPARE(sha256Of(packageOf(task)), archiveSha(task));
}

// The killed client: downloads one package until it is killed.
int childMain(int argc, char **argv)
{
    // The arguments are "--child", taskId, taskName, orderSn, result folder and uid, so fewer than
    // 7 ends with code 2. A failed store open gives 3 and a refused add gives 4. Otherwise the
    // event loop runs until the parent kills the process.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7)
        return 2;
    QString error;
    if (!openDatabase(&error))
        return 3;
    StartupLookups::resolveServiceHosts();
    // The child logs in on its own, so its token is independent of the parent's.
    const QJsonObject login = JsonValues::parseObject(ServiceApi::login("13900000161", "pw123456"));
    CConfig::instance()->setToken(JsonValues::text(login, "token"));
    CUser::instance()->setUid(args.at(6));
    UserSettings::instance()->setResultPath(args.at(5));
    CTask task;
    task.taskId = args.at(2);
    task.taskName = args.at(3);
    task.orderSn = args.at(4);
    ModelDownloads downloads;
    downloads.add(task, [&app](ModelDownloads::AddResult result) {
        if (result != ModelDownloads::AddResult::Started)
            app.exit(4);
    });
    return app.exec();
}

int main(int argc, char **argv)
{
    // "--child" as the first argument selects the child path before any test object is built.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestModelDownloadsSim test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_modeldownloads_sim.moc"
