// The result download end to end against the service simulator: tasks
// seeded at the simulator are stored in a fresh render.db, downloaded
// through ResultDownloadManager, and checked on disk (the simulator's
// entries by sha256), in the store and on the wire (the request log). The
// failure table injects one fault into the first of two jobs: the error is
// reported with its code and address, nothing lands under a final name, the
// second job is still fetched and a retry succeeds.

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/loghandler.h"
#include "client/download/resultdownloadmanager.h"
#include "client/download/resultpaths.h"
#include "client/net/api/serviceapi.h"
#include "client/net/loguploadqueue.h"
#include "client/net/tlssetup.h"
#include "client/store/ctaskdb.h"
#include "client/store/workjournal.h"
#include "client/tracking/taskactions.h"
#include "client/tracking/taskboard.h"
#include "tests/support/filehash.h"
#include "tests/support/simfixture.h"
#include "tests/support/storefixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Upper bound in milliseconds for each wait on a download to end: waitEnd and the QTRY timeouts
// give up after 90000 ms, that is 90 s, so a hung transfer fails the test instead of blocking the
// run.
constexpr int Wait = 90000;

// Every file below dir, relative, sorted.
QStringList filesBelow(const QString &dir)
{
    QStringList out;
    // Hidden and system files are listed too, so a leftover staging file whose name starts with a
    // dot still shows in the comparisons.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    // Paths are relative to dir and sorted, so two listings compare equal however the directory
    // iterator happened to order them.
    out.sort();
    return out;
}

} // namespace

// Each private slot is one Qt test; all of them share one running simulator, one temporary base
// folder and one logged-in account, so every test seeds its own task and never relies on another
// test's rows.
class TestResultDownloadSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void threeForms();
    void testRender();
    void failures_data();
    void failures();
    void zipSlip_data();
    void zipSlip();
    void folderCannotBeMade();
    void failedCancelledJobStaysCancelled();
    void duplicateStart();
    void interruptedTransfers_data();
    void interruptedTransfers();
    void outageTooLong();
    void stopAndResume_data();
    void stopAndResume();
    void deletedMidDownload();
    void storageRanges();
    void jobCancel();
    void failureLogReachesFeedback();

private:
    // Seeds a task at the simulator, copies it and its jobs into the local store, and returns the
    // stored task; an empty taskId means seeding failed.
    CTask seedTask(int jobs, bool paid = true, int isPre = 0);
    // The simulator's description of a job's archive, read for its entries (name, sha256), etag
    // and zipSize.
    QJsonObject results(const QString &jobId) { return m_sim.control("GET", "/results/" + jobId); }
    // Replaces that description; failures relies on an empty form giving a normal archive again
    // before its retry.
    void setResults(const QString &jobId, const QJsonObject &form) { m_sim.control("POST", "/results/" + jobId, form); }
    QString folderOf(const CTask &task) const
    {
        // The task's folder under the result root, named by ResultPaths from the task name and
        // order number.
        return QDir(resultRoot()).filePath(ResultPaths::taskFolderName(task.taskName, task.orderSn));
    }
    // The job's entries are on disk, equal to the simulator's.
    bool entriesMatch(const QString &folder, const QString &jobId, QString *why);
    // Takes the task by value, since prepareDownload changes the copy it is given.
    bool startAndWaitEnd(ResultDownloadManager &manager, CTask task);
    bool waitEnd(ResultDownloadManager &manager);
    // The archive requests of a job, oldest first.
    QJsonArray archiveRequests(const QString &jobId) { return m_sim.requests("/results/" + jobId + ".zip"); }

    // The simulator is started once in initTestCase and stopped once in cleanupTestCase; faults
    // are cleared before each test, but the request log only where a test clears it.
    SimFixture m_sim;
    // The result folder is base/results, so what escapes it shows in base.
    QTemporaryDir m_base;
    // Also the result path set in the user settings, so downloads land below m_base.
    QString resultRoot() const { return m_base.path() + "/results"; }
    // Account id and login token, set once and checked against what reaches the wire.
    QString m_uid;
    QString m_token;
};

// Runs once before all tests: the simulator, a fresh store, an account and a login that later
// requests depend on.
void TestResultDownloadSim::initTestCase()
{
    // CTask and CJob travel as signal arguments, so QSignalSpy can only record and hand them back
    // once they are registered metatypes.
    qRegisterMetaType<CTask>("CTask");
    qRegisterMetaType<CJob>("CJob");
    // start() returns an error text, empty on success.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(StoreFixture::freshStore());
    m_uid = m_sim.account("13900000077", "pw123456", "results", 500);
    QVERIFY(!m_uid.isEmpty());
    // The login goes through the client's own ServiceApi against the simulator; its token is then
    // kept in CConfig, which is what threeForms finds as the Bearer header of the address
    // requests.
    const QJsonObject login = JsonValues::parseObject(ServiceApi::login("13900000077", "pw123456"));
    QCOMPARE(JsonValues::errcode(login), 0);
    m_token = JsonValues::text(login, "token");
    CConfig::instance()->setToken(m_token);
    CUser::instance()->setUid(m_uid);
    QVERIFY(QDir().mkpath(resultRoot()));
    // A file of the base folder's own outside the result root: the listing zipSlip takes of the
    // base must still hold it after the download, next to anything that escaped.
    QFile sentinel(m_base.path() + "/sentinel.txt");
    QVERIFY(sentinel.open(QIODevice::WriteOnly));
    sentinel.write("keep");
    sentinel.close();
    // folderCannotBeMade points this elsewhere for a moment and sets it back to resultRoot().
    UserSettings::instance()->setResultPath(resultRoot());
}

void TestResultDownloadSim::cleanupTestCase()
{
    m_sim.stop();
}

void TestResultDownloadSim::init()
{
    // A fault injected with no times limit would otherwise reach into the next test.
    m_sim.clearFaults();
}

CTask TestResultDownloadSim::seedTask(int jobs, bool paid, int isPre)
{
    // Status 2 and a name with a space and non-ASCII characters, so the folder naming in
    // ResultPaths is exercised with such names.
    QJsonObject seed {{"uid", m_uid}, {"status", 2}, {"jobs", jobs}, {"isPre", isPre}, {"name", "客厅 效果图"}};
    if (!paid)
        seed.insert("unpaid", true);
    // An empty taskIds list means the simulator refused the seed; the empty CTask returned then
    // fails the callers' QVERIFY on taskId.
    const QJsonArray ids = m_sim.control("POST", "/tasks", seed).value("taskIds").toArray();
    if (ids.isEmpty())
        return CTask();
    // toVariant().toString() reads the id whether the simulator sends it as a number or as a
    // string.
    const QString taskId = ids.first().toVariant().toString();
    // The task is looked up in the user's list to get its full service JSON, which
    // CTask::fromServiceJson and CJob::fromJson expect.
    for (const QJsonValue &t : m_sim.control("GET", "/tasks?uid=" + m_uid).value("tasks").toArray()) {
        if (t.toObject().value("TaskId").toVariant().toString() != taskId)
            continue;
        CTask task = CTask::fromServiceJson(t.toObject());
        task.uid = m_uid;
        const CTaskDB store;
        store.insertTask(task);
        for (const QJsonValue &j : t.toObject().value("jobs").toArray())
            store.insertJob(CJob::fromJson(j.toObject()));
        // The task is read back from the store and returned with its jobs unloaded, so the
        // download path reads the jobs from the store itself.
        CTask stored = store.getTask(taskId);
        stored.jobs.clear();
        stored.jobsLoaded = false;
        return stored;
    }
    return CTask();
}

bool TestResultDownloadSim::entriesMatch(const QString &folder, const QString &jobId, QString *why)
{
    // An empty entry list counts as a mismatch, so a simulator that lost the job's results cannot
    // pass the check without comparing anything.
    const QJsonArray entries = results(jobId).value("entries").toArray();
    if (entries.isEmpty()) {
        *why = "no entries at the simulator for " + jobId;
        return false;
    }
    // Only the simulator's entries are checked: each must exist at folder/name with the same
    // sha256; extra files in the folder are left to the callers' own checks.
    for (const QJsonValue &v : entries) {
        const QJsonObject e = v.toObject();
        const QString path = QDir(folder).filePath(e.value("name").toString());
        if (sha256Of(path) != e.value("sha256").toString()) {
            *why = path + " differs from the simulator's entry";
            return false;
        }
    }
    return true;
}

bool TestResultDownloadSim::startAndWaitEnd(ResultDownloadManager &manager, CTask task)
{
    // False at once if prepareDownload or start refuses the task; no waiting happens then.
    if (!TaskActions::prepareDownload(task) || !manager.start(task))
        return false;
    return waitEnd(manager);
}

bool TestResultDownloadSim::waitEnd(ResultDownloadManager &manager)
{
    QElapsedTimer timer;
    timer.start();
    // qWait runs the event loop between polls, which is what lets the network replies and the
    // manager move on; polling every 20 ms until runningCount() is 0 or Wait is spent.
    while (manager.runningCount() > 0 && timer.elapsed() < Wait)
        QTest::qWait(20);
    // True only if every download ended in time; a download still running after 90 s gives false.
    return manager.runningCount() == 0;
}

void TestResultDownloadSim::threeForms()
{
    // Three jobs whose OssOutput addresses come in three forms, told apart below by substrings of
    // the address.
    CTask task = seedTask(3);
    QVERIFY(!task.taskId.isEmpty());
    const QList<CJob> jobs = CTaskDB().getJobs(task.taskId);
    QCOMPARE(jobs.size(), 3);
    QStringList forms;
    for (const CJob &job : jobs) {
        const QString a = job.OssOutput;
        forms << (a.contains("api-old") ? "former" : a.contains("/download/realurl/") ? "realurl" : "api");
    }
    // Sorted so the check does not depend on the order the store returns the jobs in.
    forms.sort();
    QCOMPARE(forms, QStringList({"api", "former", "realurl"}));

    // Cleared so the request counts below are this download's alone.
    m_sim.clearRequests();
    ResultDownloadManager manager;
    QSignalSpy completed(&manager, &ResultDownloads::OnTaskDownCompleted);
    QSignalSpy errors(&manager, &ResultDownloads::OnTaskDownError);
    QVERIFY(startAndWaitEnd(manager, task));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(completed.count(), 1);

    const QString folder = folderOf(task);
    for (const CJob &job : jobs) {
        QString why;
        QVERIFY2(entriesMatch(folder, job.JobId, &why), qPrintable(why));
    }
    // Every archive was unpacked into PNG files and no temporary file is left under the task
    // folder.
    for (const QString &file : filesBelow(folder))
        QVERIFY2(!file.contains(".tmp") && file.endsWith(".png"), qPrintable(file));

    const CTaskDB store;
    const CTask stored = store.getTask(task.taskId);
    QCOMPARE(stored.status, int(CTask::Downloaded));
    QCOMPARE(stored.progress, 100);
    // absolutePath compares the folders regardless of how each path was written, trailing slash
    // included.
    QCOMPARE(QDir(stored.SavePath).absolutePath(), QDir(folder).absolutePath());
    for (const CJob &job : store.getJobs(task.taskId)) {
        QCOMPARE(job.Status, int(CJob::Downloaded));
        QCOMPARE(QDir(job.Path).absolutePath(), QDir(folder).absolutePath());
    }

    // The token goes with the address requests, never to storage.
    for (const CJob &job : jobs) {
        // Exactly one address request per job, carrying the login token as a Bearer header.
        const QJsonArray asks = m_sim.requests("/v2.0/download/realurl/" + job.JobId);
        QCOMPARE(asks.size(), 1);
        QCOMPARE(
            asks.first().toObject().value("headers").toObject().value("Authorization").toString(), "Bearer " + m_token);
        // Exactly one storage fetch per job, and none of its headers is Authorization, compared
        // case-insensitively.
        const QJsonArray fetches = m_sim.requests("/results/" + job.JobId + ".zip");
        QCOMPARE(fetches.size(), 1);
        const QJsonObject headers = fetches.first().toObject().value("headers").toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            QVERIFY2(it.key().compare("Authorization", Qt::CaseInsensitive) != 0, "Authorization sent to storage");
    }
}

void TestResultDownloadSim::testRender()
{
    // isPre 1 gives a single job whose OssOutput carries a query string.
    CTask task = seedTask(1, true, 1);
    QVERIFY(!task.taskId.isEmpty());
    const CJob job = CTaskDB().getJobs(task.taskId).value(0);
    QVERIFY(job.OssOutput.contains('?'));
    ResultDownloadManager manager;
    QSignalSpy completed(&manager, &ResultDownloads::OnTaskDownCompleted);
    QVERIFY(startAndWaitEnd(manager, task));
    QCOMPARE(completed.count(), 1);
    const QString folder = folderOf(task);
    // The folder must hold exactly one file, named after the job, and it must load as an image.
    QCOMPARE(filesBelow(folder), QStringList {job.JobId + ".png"});
    QImage picture(QDir(folder).filePath(job.JobId + ".png"));
    QVERIFY(!picture.isNull());
    const CTaskDB store;
    QCOMPARE(store.getJobs(task.taskId).value(0).Status, int(CJob::Downloaded));
    QCOMPARE(QDir(store.getJobs(task.taskId).value(0).Path).absolutePath(), QDir(folder).absolutePath());
    QCOMPARE(store.getTask(task.taskId).status, int(CTask::Downloaded));
}

void TestResultDownloadSim::failures_data()
{
    // fault injects a one-time fault at the simulator, results changes the first job's archive,
    // unpaid seeds an unpaid task with one job.
    QTest::addColumn<QString>("kind"); // fault, results, unpaid
    QTest::addColumn<QJsonObject>("form"); // path/prefix use %1 for the job id
    QTest::addColumn<int>("code"); // 0: any network error code
    // Whether the error must carry the storage address (true) or an empty one (false).
    QTest::addColumn<bool>("withUrl");
    // Whether the first job's .tmp archive may stay in the folder after the error.
    QTest::addColumn<bool>("keepsTmp");

    // A fault on the first job's archive at the storage server; times 1 lets the retry below get
    // through.
    const auto storage = [](QJsonObject f) {
        f.insert("server", "storage");
        f.insert("prefix", "/results/%1.zip");
        f.insert("times", 1);
        return f;
    };
    // Answers the first job's address request once with status 200 and the given body.
    const auto address = [](const QString &body) {
        return QJsonObject {{"server", "api"}, {"path", "/v2.0/download/realurl/%1"}, {"status", 200}, {"body", body},
            {"contentType", "application/json"}, {"times", 1}};
    };
    QTest::newRow("404") << "fault" << storage({{"status", 404}, {"body", "<Error/>"}}) << 404 << true << false;
    // An archive address that expired 60 seconds ago, expected back as code 403 with the address.
    QTest::newRow("expired 403") << "results" << QJsonObject {{"expiresIn", -60}} << 403 << true << false;
    // The next five rows give answers with no usable address; each is expected as the listed code
    // with an empty address.
    QTest::newRow("errcode 3") << "fault" << address(R"({"errcode":3})") << 3 << false << false;
    QTest::newRow("unpaid -4") << "unpaid" << QJsonObject() << -4 << false << false;
    QTest::newRow("not JSON") << "fault" << address("<html>busy</html>") << 404 << false << false;
    QTest::newRow("realurl missing") << "fault" << address(R"({"errcode":0})") << 404 << false << false;
    QTest::newRow("file: realurl") << "fault" << address(R"({"errcode":0,"realurl":"file:///etc/passwd"})") << 404
                                   << false << false;
    // The archive is cut to 300 bytes, reported as -1 while the .tmp archive may stay.
    QTest::newRow("broken archive") << "results" << QJsonObject {{"cutTo", 300}} << -1 << false << true;
    // Two entries with bad CRC data: even the entry with good text must not appear under its final
    // name.
    QTest::newRow("bad CRC") << "results"
                             << QJsonObject {{"entries",
                                                 QJsonArray {QJsonObject {{"name", "渲染结果/坏.txt"},
                                                                 {"text", QString(4000, 'x')}},
                                                     QJsonObject {{"name", "渲染结果/好.txt"}, {"text", "fine"}}}},
                                    {"badCrc", true}}
                             << -1 << false << true;
}

void TestResultDownloadSim::failures()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, form);
    QFETCH(int, code);
    QFETCH(bool, withUrl);
    QFETCH(bool, keepsTmp);

    const bool unpaid = kind == "unpaid";
    // Paid rows get two jobs, so the second job's fetch can be checked after the first fails; the
    // unpaid row has one.
    CTask task = seedTask(unpaid ? 1 : 2, !unpaid);
    QVERIFY(!task.taskId.isEmpty());
    const QList<CJob> jobs = CTaskDB().getJobs(task.taskId);
    const QString first = jobs.first().JobId;
    if (kind == "fault") {
        QJsonObject f = form;
        // Fills %1 with the first job's id, only in the keys the row has.
        for (const char *key : {"path", "prefix"}) {
            if (f.contains(key))
                f.insert(key, f.value(key).toString().arg(first));
        }
        m_sim.fault(f);
    } else if (kind == "results") {
        setResults(first, form);
    }
    const QString folder = folderOf(task);
    // Names the archive would have put there, from the simulator's list.
    QStringList finalNames;
    // Read after the row's changes, so for results rows these are the names of the changed
    // archive.
    for (const QJsonValue &e : results(first).value("entries").toArray())
        finalNames << e.toObject().value("name").toString();

    ResultDownloadManager manager;
    // A short stall limit keeps a broken transfer from holding the test long.
    manager.setStallLimit(2000);
    QSignalSpy errors(&manager, &ResultDownloads::OnTaskDownError);
    QVERIFY(startAndWaitEnd(manager, task));
    // One error for two jobs: only the first job fails.
    QCOMPARE(errors.count(), 1);
    // The error signal's arguments are task, job, code and address, at indexes 0 to 3.
    const CJob failed = errors.first().at(1).value<CJob>();
    const int reported = errors.first().at(2).toInt();
    const QString realUrl = errors.first().at(3).toString();
    QCOMPARE(failed.JobId, first);
    // The failed job is reported still Rendered, not Downloaded.
    QCOMPARE(failed.Status, int(CJob::Rendered));
    // For a code of 0 any network code will do, as long as it is positive and not 200.
    if (code == 0)
        QVERIFY2(reported > 0 && reported != 200, qPrintable(QString::number(reported)));
    else
        QCOMPARE(reported, code);
    if (withUrl)
        QVERIFY2(realUrl.contains("/results/" + first + ".zip"), qPrintable(realUrl));
    else
        QVERIFY(realUrl.isEmpty());

    // No entry of the archive exists under its final name, so nothing half-checked was unpacked.
    for (const QString &name : finalNames)
        QVERIFY2(!QFile::exists(QDir(folder).filePath(name)), qPrintable(name));
    const QStringList left = filesBelow(folder);
    // Any file named after the first job may only be its .tmp archive, and only on rows that keep
    // it.
    for (const QString &file : left) {
        if (file.startsWith(first))
            QVERIFY2(keepsTmp && file == first + ".tmp", qPrintable(file));
    }

    const CTaskDB store;
    if (!unpaid) {
        // The next job was fetched.
        QString why;
        QVERIFY2(entriesMatch(folder, jobs.at(1).JobId, &why), qPrintable(why));
        QCOMPARE(store.getJobs(task.taskId).at(1).Status, int(CJob::Downloaded));
        // One job failed, so the task as a whole must not be Downloaded.
        QVERIFY(store.getTask(task.taskId).status != int(CTask::Downloaded));

        // As the list does on an error, then the user asks again.
        CTask current = store.getTask(task.taskId);
        current.jobs = store.getJobs(task.taskId);
        current.jobsLoaded = true;
        // recordDownloadFailure returns the jobs to reset, and TaskBoard writes them to the store
        // with no parent widget.
        const QList<CJob> reset = TaskActions::recordDownloadFailure(current, failed);
        QVERIFY(TaskBoard::write(nullptr, TaskChange::status(current, reset)).ok);
        // A results change stays at the simulator, unlike a one-time fault, so it is undone before
        // the retry.
        if (kind == "results")
            setResults(first, QJsonObject());
        // The jobs are unloaded again, as seedTask leaves them, so the second start reads them
        // from the store.
        current.jobs.clear();
        current.jobsLoaded = false;
        QSignalSpy completed(&manager, &ResultDownloads::OnTaskDownCompleted);
        // The same manager is used, so a download that ended in an error can be started on it
        // again.
        QVERIFY(startAndWaitEnd(manager, current));
        QCOMPARE(completed.count(), 1);
        QVERIFY2(entriesMatch(folder, first, &why), qPrintable(why));
        // The temporary archive is gone once the retry has unpacked it.
        QVERIFY(!QFile::exists(QDir(folder).filePath(first + ".tmp")));
        QCOMPARE(store.getTask(task.taskId).status, int(CTask::Downloaded));
    }
}

void TestResultDownloadSim::zipSlip_data()
{
    // Each row has one harmless entry and one that leaves the folder: by ../, by backslashed ../,
    // or by a symlink.
    QTest::addColumn<QJsonArray>("entries");
    QTest::newRow("climbs out") << QJsonArray {QJsonObject {{"name", "渲染结果/ok.png"}, {"text", "a"}},
        QJsonObject {{"name", "../../逃逸.txt"}, {"text", "evil"}}};
    QTest::newRow("backslash climb") << QJsonArray {
        QJsonObject {{"name", "ok.png"}, {"text", "a"}}, QJsonObject {{"name", "..\\..\\逃逸.txt"}, {"text", "evil"}}};
    QTest::newRow("symlink") << QJsonArray {
        QJsonObject {{"name", "ok.png"}, {"text", "a"}}, QJsonObject {{"name", "link"}, {"symlink", "/etc"}}};
}

void TestResultDownloadSim::zipSlip()
{
    QFETCH(QJsonArray, entries);
    CTask task = seedTask(1);
    QVERIFY(!task.taskId.isEmpty());
    const QString jobId = CTaskDB().getJobs(task.taskId).value(0).JobId;
    setResults(jobId, QJsonObject {{"entries", entries}});
    // A snapshot of the base before the download plus the job's .tmp archive: the only file
    // allowed to be new anywhere under the base.
    QStringList expected = filesBelow(m_base.path());
    expected << QDir(m_base.path()).relativeFilePath(QDir(folderOf(task)).filePath(jobId + ".tmp"));
    expected.sort();
    ResultDownloadManager manager;
    QSignalSpy errors(&manager, &ResultDownloads::OnTaskDownError);
    QVERIFY(startAndWaitEnd(manager, task));
    QCOMPARE(errors.count(), 1);
    // A refused archive is reported as -1.
    QCOMPARE(errors.first().at(2).toInt(), -1);
    // Nothing unpacked inside, nothing outside; only the refused archive.
    QCOMPARE(filesBelow(folderOf(task)), QStringList {jobId + ".tmp"});
    QCOMPARE(filesBelow(m_base.path()), expected);
    // ../../ from the task folder lands in the base itself, so that path is checked directly as
    // well.
    QVERIFY(!QFileInfo::exists(m_base.path() + "/逃逸.txt"));
}

void TestResultDownloadSim::folderCannotBeMade()
{
    CTask task = seedTask(1);
    // A plain file used as the result path, so no task folder can be made beneath it.
    const QString blocker = m_base.path() + "/not-a-folder";
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    UserSettings::instance()->setResultPath(blocker);
    m_sim.clearRequests();
    ResultDownloadManager manager;
    QSignalSpy errors(&manager, &ResultDownloads::OnTaskDownError);
    const bool ended = startAndWaitEnd(manager, task);
    // Set back before any check, since a failing QVERIFY returns at once and would leave later
    // tests writing below the file.
    UserSettings::instance()->setResultPath(resultRoot());
    QVERIFY(ended);
    QCOMPARE(errors.count(), 1);
    // Reported as -1 with no address, and the plain file is left as it was.
    QCOMPARE(errors.first().at(2).toInt(), -1);
    QVERIFY(errors.first().at(3).toString().isEmpty());
    QVERIFY(QFileInfo(blocker).isFile());
    // No address request was made: the folder is made before anything is asked on the network.
    QCOMPARE(m_sim.requests("/v2.0/download/realurl/" + CTaskDB().getJobs(task.taskId).value(0).JobId).size(), 0);
}

// A cancelled job whose saved results are fetched again and fail goes back
// to cancelled, not to rendered.
void TestResultDownloadSim::failedCancelledJobStaysCancelled()
{
    CTask task = seedTask(1);
    CJob job = CTaskDB().getJobs(task.taskId).value(0);
    // The job is stored as cancelled before its download is tried.
    job.Status = CJob::Cancelled;
    QVERIFY(CTaskDB().updateJobStatusPath(job));
    m_sim.fault({{"server", "api"}, {"path", "/v2.0/download/realurl/" + job.JobId}, {"status", 200},
        {"body", R"({"errcode":3})"}, {"contentType", "application/json"}, {"times", 1}});
    ResultDownloadManager manager;
    QSignalSpy errors(&manager, &ResultDownloads::OnTaskDownError);
    CTask copy = task;
    QVERIFY(TaskActions::prepareDownload(copy));
    QVERIFY(manager.start(copy));
    // The manager's error is awaited directly, since here the task goes to start() without
    // startAndWaitEnd.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, Wait);
    const CJob failed = errors.first().at(1).value<CJob>();
    // The reported job keeps its Cancelled status.
    QCOMPARE(failed.Status, int(CJob::Cancelled));
    CTask reported = errors.first().at(0).value<CTask>();
    // The failure is recorded from the task carried by the signal, as the list does on an error.
    const QList<CJob> reset = TaskActions::recordDownloadFailure(reported, failed);
    QVERIFY(TaskBoard::write(nullptr, TaskChange::status(reported, reset)).ok);
    QCOMPARE(CTaskDB().getJobs(task.taskId).value(0).Status, int(CJob::Cancelled));
    // The job stays Cancelled and the task ends as Finished.
    QCOMPARE(CTaskDB().getTask(task.taskId).status, int(CTask::Finished));
}

void TestResultDownloadSim::duplicateStart()
{
    CTask task = seedTask(1);
    const QString jobId = CTaskDB().getJobs(task.taskId).value(0).JobId;
    // A 400000-byte archive served at 200000 bytes per second takes about 2 s, time enough for a
    // second start while the first runs.
    setResults(jobId, QJsonObject {{"size", 400000}});
    m_sim.fault(
        {{"server", "storage"}, {"prefix", "/results/" + jobId + ".zip"}, {"bytesPerSecond", 200000}, {"times", 1}});
    m_sim.clearRequests();
    ResultDownloadManager manager;
    CTask first = task;
    QVERIFY(TaskActions::prepareDownload(first));
    QVERIFY(manager.start(first));
    // The job counts as downloading as soon as start() returns.
    QVERIFY(manager.isDownloading(jobId));
    CTask again = task;
    QVERIFY(TaskActions::prepareDownload(again));
    QVERIFY(!manager.start(again)); // the detail page asks while the list's runs
    QTRY_COMPARE_WITH_TIMEOUT(manager.runningCount(), 0, Wait);
    // One address request: the refused start fetched nothing.
    QCOMPARE(m_sim.requests("/v2.0/download/realurl/" + jobId).size(), 1);
    QCOMPARE(CTaskDB().getTask(task.taskId).status, int(CTask::Downloaded));
    // Finished: it may be asked for again.
    QVERIFY(!manager.isDownloading(jobId));
}

// A transfer cut off, stalled or without any answer goes on by itself from
// the bytes on disk (a range asked with the archive's ETag), waiting out the
// outage with a growing pause - more than ten attempts in a row are no
// failure while the network is away.
void TestResultDownloadSim::interruptedTransfers_data()
{
    QTest::addColumn<QJsonObject>("form");
    QTest::addColumn<bool>("resumes"); // bytes arrived before the break

    // The first three rows break one transfer after some bytes arrived; the last drops 14 attempts
    // in a row and answers the 15th.
    QTest::newRow("truncated body") << QJsonObject {{"truncateAfter", 100000}, {"times", 1}} << true;
    QTest::newRow("reset") << QJsonObject {{"resetAfter", 100000}, {"times", 1}} << true;
    QTest::newRow("stall") << QJsonObject {{"bytesPerSecond", 200}, {"times", 1}} << true;
    QTest::newRow("outage, 14 attempts") << QJsonObject {{"drop", true}, {"times", 14}} << false;
}

void TestResultDownloadSim::interruptedTransfers()
{
    QFETCH(QJsonObject, form);
    QFETCH(bool, resumes);

    CTask task = seedTask(1);
    const QString jobId = CTaskDB().getJobs(task.taskId).value(0).JobId;
    // 400000 bytes, so a break after 100000 leaves bytes on disk to resume from.
    setResults(jobId, QJsonObject {{"size", 400000}});
    // The archive's ETag, read before the download to compare with the If-Range of the resume.
    const QByteArray etag = results(jobId).value("etag").toString().toUtf8();
    QJsonObject fault = form;
    fault.insert("server", "storage");
    fault.insert("prefix", "/results/" + jobId + ".zip");
    m_sim.fault(fault);
    m_sim.clearRequests();

    ResultDownloadManager manager;
    manager.setStallLimit(1500);
    // Only the third value differs from outageTooLong's policy (120000 against 1000), and here the
    // 14 dropped attempts must not end the download.
    manager.setRetryPolicy({20, 100, 120000});
    QSignalSpy errors(&manager, &ResultDownloads::OnTaskDownError);
    QSignalSpy completed(&manager, &ResultDownloads::OnTaskDownCompleted);
    QSignalSpy rows(&manager, &ResultDownloads::updateJobStatus);
    QVERIFY(startAndWaitEnd(manager, task));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(completed.count(), 1);
    QString why;
    QVERIFY2(entriesMatch(folderOf(task), jobId, &why), qPrintable(why));
    // Nothing but the results: no archive, no staged entry.
    for (const QString &file : filesBelow(folderOf(task)))
        QVERIFY2(!file.endsWith(".tmp") && !file.endsWith(".unzip"), qPrintable(file));
    // The journal keeps no download once the job has finished.
    QVERIFY(WorkJournal().downloads().isEmpty());
    QCOMPARE(CTaskDB().getTask(task.taskId).status, int(CTask::Downloaded));

    // The row said it waited for the network, and no longer does.
    const auto text = [](const QList<QVariant> &args) { return args.at(0).value<CTask>().statusText; };
    // At least one update showed the waiting-for-network text, and the last one shows none.
    QVERIFY(std::any_of(rows.begin(), rows.end(), [&](const QList<QVariant> &a) { return text(a) == "等待网络恢复..."; }));
    QCOMPARE(text(rows.last()), QString());

    const QJsonArray asked = archiveRequests(jobId);
    // At least the broken request and the one that finished it.
    QVERIFY(asked.size() >= 2);
    const QJsonObject last = asked.last().toObject();
    const QJsonObject headers = last.value("headers").toObject();
    if (resumes) {
        // A resume: 206, a range that does not start at 0, and If-Range equal to the ETag read
        // above.
        QCOMPARE(last.value("status").toInt(), 206);
        QVERIFY2(headers.value("Range").toString().startsWith("bytes="), qPrintable(headers.value("Range").toString()));
        QVERIFY(headers.value("Range").toString() != "bytes=0-");
        QCOMPARE(headers.value("If-Range").toString().toUtf8(), etag);
    } else {
        // 14 dropped attempts and the one answered give 15; no bytes had arrived, so the last
        // request is a plain 200.
        QCOMPARE(asked.size(), 15);
        QCOMPARE(last.value("status").toInt(), 200);
    }
}

// An outage longer than the limit ends the download with the network's
// code, leaving nothing behind; the row no longer says it waits.
void TestResultDownloadSim::outageTooLong()
{
    CTask task = seedTask(1);
    const QString jobId = CTaskDB().getJobs(task.taskId).value(0).JobId;
    // No times limit: every archive request is dropped until the faults are cleared.
    m_sim.fault({{"server", "storage"}, {"prefix", "/results/" + jobId + ".zip"}, {"drop", true}});

    ResultDownloadManager manager;
    // A third value of 1000 ends the download during the outage.
    manager.setRetryPolicy({20, 100, 1000});
    QSignalSpy errors(&manager, &ResultDownloads::OnTaskDownError);
    QVERIFY(startAndWaitEnd(manager, task));
    QCOMPARE(errors.count(), 1);
    const int code = errors.first().at(2).toInt();
    // A network code between 1 and 199, not an HTTP status.
    QVERIFY2(code > 0 && code < 200, qPrintable(QString::number(code)));
    QVERIFY2(errors.first().at(3).toString().contains("/results/" + jobId + ".zip"),
        qPrintable(errors.first().at(3).toString()));
    // Nothing is left in the folder, not even a .tmp archive.
    QCOMPARE(filesBelow(folderOf(task)), QStringList());
    QVERIFY(WorkJournal().downloads().isEmpty());
    // The endless drop fault is cleared here, not only at the next test's init.
    m_sim.clearFaults();
}

// Quit or log-out in the middle of a transfer: the temporary file and its
// journal row stay, nothing is reported, the job goes back to where it was.
// The next session's resumeJournal() goes on from the bytes on disk - or,
// when the archive changed meanwhile (another ETag), from 0 - and the files
// are the archive's entries.
void TestResultDownloadSim::stopAndResume_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("same archive") << false;
    QTest::newRow("archive changed") << true;
}

void TestResultDownloadSim::stopAndResume()
{
    QFETCH(bool, changed);

    CTask task = seedTask(2);
    const QList<CJob> jobs = CTaskDB().getJobs(task.taskId);
    for (const CJob &job : jobs) {
        // Each job gets a 2000000-byte archive with one entry named after the job, served at
        // 100000 bytes per second, about 20 s each, so the stop falls mid-transfer.
        setResults(job.JobId, QJsonObject {{"size", 2000000}, {"name", "渲染结果/" + job.JobId + ".bin"}});
        m_sim.fault({{"server", "storage"}, {"prefix", "/results/" + job.JobId + ".zip"}, {"bytesPerSecond", 100000},
            {"times", 1}});
    }
    // A task stored as being downloaded, as the list leaves it.
    task.status = CTask::Downloading;
    CTaskDB().updateTaskStatus(task);

    // On the heap, so it can be deleted in the middle of a transfer.
    auto *manager = new ResultDownloadManager;
    QSignalSpy progress(manager, &ResultDownloads::updateJobStatus);
    QSignalSpy errors(manager, &ResultDownloads::OnTaskDownError);
    CTask copy = task;
    QVERIFY(TaskActions::prepareDownload(copy));
    QVERIFY(manager->start(copy));
    // Wait until bytes arrive for the first job.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(progress.begin(), progress.end(),
            [](const QList<QVariant> &args) { return args.at(1).value<CJob>().downloadPercent > 0; }),
        Wait);
    QElapsedTimer timer;
    timer.start();
    delete manager; // as the session does at log-out
    // The whole archive would need about 20 s at 100000 bytes per second, so a stop under 15 s did
    // not wait for it.
    QVERIFY2(timer.elapsed() < 15000, "stopping waited for the transfer");
    QCOMPARE(errors.count(), 0);
    // Lets the events left after the delete run before the checks.
    QCoreApplication::processEvents();

    const QString first = jobs.at(0).JobId;
    // Only the first job's partial archive is on disk.
    QCOMPARE(filesBelow(folderOf(task)), QStringList {first + ".tmp"});
    // Both jobs asked for are kept, the second not yet begun.
    const QList<WorkJournal::Download> kept = WorkJournal().downloads();
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.first().jobId, first);
    QCOMPARE(kept.last().jobId, jobs.at(1).JobId);
    // The second job's row has no bytes yet.
    QCOMPARE(kept.last().bytes, 0);
    QCOMPARE(kept.first().folder, folderOf(task));
    const qint64 onDisk = QFileInfo(QDir(folderOf(task)).filePath(first + ".tmp")).size();
    // The bytes recorded are above 0 and never more than the .tmp file's size.
    QVERIFY2(kept.first().bytes > 0 && kept.first().bytes <= onDisk, qPrintable(QString::number(kept.first().bytes)));
    const CTaskDB store;
    // The jobs are back to Rendered and the task to Finished, not the Downloading set above.
    for (const CJob &job : store.getJobs(task.taskId))
        QCOMPARE(job.Status, int(CJob::Rendered));
    QCOMPARE(store.getTask(task.taskId).status, int(CTask::Finished));

    // A different size gives a changed archive, so its ETag no longer matches the kept one.
    if (changed)
        setResults(first, QJsonObject {{"size", 1500000}, {"name", "渲染结果/" + first + ".bin"}});
    // Without the slow fault the resume runs at full speed; the request log is cleared so only the
    // resume's requests count.
    m_sim.clearFaults();
    m_sim.clearRequests();
    ResultDownloadManager next;
    QSignalSpy completed(&next, &ResultDownloads::OnTaskDownCompleted);
    // resumeJournal reports 1 here, though the journal held two rows, both of one task.
    QCOMPARE(next.resumeJournal(), 1);
    QVERIFY(waitEnd(next));
    QCOMPARE(completed.count(), 1);
    QString why;
    QVERIFY2(entriesMatch(folderOf(task), first, &why), qPrintable(why));
    for (const QString &file : filesBelow(folderOf(task)))
        QVERIFY2(!file.endsWith(".tmp") && !file.endsWith(".unzip"), qPrintable(file));
    QVERIFY(WorkJournal().downloads().isEmpty());
    const QJsonArray asked = archiveRequests(first);
    QCOMPARE(asked.size(), 1);
    const QJsonObject request = asked.first().toObject();
    // The resume asks from the kept byte count with the kept ETag, for example bytes=123456- after
    // 123456 bytes.
    QCOMPARE(request.value("headers").toObject().value("Range").toString(),
        QString("bytes=%1-").arg(kept.first().bytes));
    QCOMPARE(request.value("headers").toObject().value("If-Range").toString().toUtf8(), kept.first().etag);
    // A changed archive is answered 200 with the whole body, so the download starts again from 0;
    // the same archive gets 206.
    QCOMPARE(request.value("status").toInt(), changed ? 200 : 206);
    // The second job, not begun before the stop, is fetched in the same resume, once.
    QVERIFY2(entriesMatch(folderOf(task), jobs.at(1).JobId, &why), qPrintable(why));
    QCOMPARE(archiveRequests(jobs.at(1).JobId).size(), 1);
    for (const CJob &job : store.getJobs(task.taskId))
        QCOMPARE(job.Status, int(CJob::Downloaded));
    QCOMPARE(store.getTask(task.taskId).status, int(CTask::Downloaded));
}

void TestResultDownloadSim::deletedMidDownload()
{
    CTask task = seedTask(2);
    const QList<CJob> jobs = CTaskDB().getJobs(task.taskId);
    // 300000 bytes at 150000 bytes per second give about 2 s in which to delete the task.
    setResults(jobs.at(0).JobId, QJsonObject {{"size", 300000}});
    m_sim.fault({{"server", "storage"}, {"prefix", "/results/" + jobs.at(0).JobId + ".zip"}, {"bytesPerSecond", 150000},
        {"times", 1}});
    m_sim.clearRequests();

    ResultDownloadManager manager;
    QSignalSpy progress(&manager, &ResultDownloads::updateJobStatus);
    QSignalSpy completed(&manager, &ResultDownloads::OnTaskDownCompleted);
    CTask copy = task;
    QVERIFY(TaskActions::prepareDownload(copy));
    QVERIFY(manager.start(copy));
    // The task is deleted once the first progress arrives, while the first job is still
    // transferring.
    QTRY_VERIFY_WITH_TIMEOUT(progress.count() > 0, Wait);
    QVERIFY(CTaskDB().markTaskDeleted(task)); // the user deletes it meanwhile
    QTRY_COMPARE_WITH_TIMEOUT(manager.runningCount(), 0, Wait);

    // A deleted task does not complete.
    QCOMPARE(completed.count(), 0);
    // The deleted row was not brought back or changed, and the second job
    // was not fetched.
    QVERIFY(CTaskDB().getTask(task.taskId).taskId.isEmpty());
    // The row keeps its seeded status 2 and its DelFlag, and no job row was written with status 5.
    QCOMPARE(StoreFixture::scalar("select status from task where taskId=?", {task.taskId}).toInt(), 2);
    QCOMPARE(StoreFixture::scalar("select DelFlag from task where taskId=?", {task.taskId}).toInt(), 1);
    QCOMPARE(
        StoreFixture::scalar("select count(*) from task_detail where TaskId=? and Status=5", {task.taskId}).toInt(), 0);
    // The second job's address was never asked for.
    QCOMPARE(m_sim.requests("/v2.0/download/realurl/" + jobs.at(1).JobId).size(), 0);
}

// The storage side of a resumed transfer: a range is answered 206 only
// while If-Range names the archive being served.
void TestResultDownloadSim::storageRanges()
{
    CTask task = seedTask(1);
    const QString jobId = CTaskDB().getJobs(task.taskId).value(0).JobId;
    // The signed archive address comes straight from the address request, without the manager.
    const QJsonObject answer = JsonValues::parseObject(
        ServiceApi::resultAddress(CConfig::instance()->apiBase() + "/v2.0/download/realurl/" + jobId));
    const QUrl url(JsonValues::text(answer, "realurl"));
    const QJsonObject described = results(jobId);
    const qint64 size = described.value("zipSize").toVariant().toLongLong();
    const QByteArray etag = described.value("etag").toString().toUtf8();
    // Larger than 100, so bytes=100- is a real range of the archive.
    QVERIFY(size > 100);

    QNetworkAccessManager nam;
    // A blocking GET with the client's TLS preparation; it returns the status and fills the body
    // and Content-Range header.
    auto fetch = [&](const QUrl &target, const QByteArray &range, const QByteArray &ifRange, QByteArray *body,
                     QByteArray *contentRange) {
        QNetworkRequest request(target);
        TlsSetup::prepare(request);
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        if (!ifRange.isEmpty())
            request.setRawHeader("If-Range", ifRange);
        QNetworkReply *reply = nam.get(request);
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(30000);
        *body = reply->readAll();
        *contentRange = reply->rawHeader("Content-Range");
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    };
    QByteArray whole, body, contentRange;
    // The plain request gets the whole archive, of the size the simulator describes.
    QCOMPARE(fetch(url, QByteArray(), QByteArray(), &whole, &contentRange), 200);
    QCOMPARE(whole.size(), size);
    QCOMPARE(fetch(url, "bytes=100-", QByteArray(), &body, &contentRange), 206);
    QCOMPARE(body, whole.mid(100));
    // An open range from 100 of, say, a 1000-byte archive gives bytes 100-999/1000.
    QCOMPARE(contentRange, QByteArray("bytes 100-") + QByteArray::number(size - 1) + "/" + QByteArray::number(size));
    // A matching If-Range gives the 10 bytes asked for; another ETag gives the whole archive with
    // 200.
    QCOMPARE(fetch(url, "bytes=10-19", etag, &body, &contentRange), 206);
    QCOMPARE(body, whole.mid(10, 10));
    QCOMPARE(fetch(url, "bytes=10-19", "\"another\"", &body, &contentRange), 200);
    QCOMPARE(body, whole);

    QUrl forged = url;
    QUrlQuery query(forged);
    const QString signature = query.queryItemValue("Signature");
    query.removeQueryItem("Signature");
    // The first character of the Signature is replaced by '1' if it is '0' and by '0' otherwise,
    // so the forged value always differs from the real one.
    query.addQueryItem("Signature", QString(signature).replace(0, 1, signature.startsWith('0') ? "1" : "0"));
    forged.setQuery(query);
    // A changed Signature is refused with 403.
    QCOMPARE(fetch(forged, QByteArray(), QByteArray(), &body, &contentRange), 403);
}

void TestResultDownloadSim::jobCancel()
{
    // A task with status 0 and one job, made at the simulator only, not in the local store.
    const QJsonArray ids
        = m_sim.control("POST", "/tasks", {{"uid", m_uid}, {"status", 0}, {"jobs", 1}}).value("taskIds").toArray();
    QString waitingJob;
    // A job of a task seeded with status 2.
    QString finishedJob = CTaskDB().getJobs(seedTask(1).taskId).value(0).JobId;
    for (const QJsonValue &t : m_sim.control("GET", "/tasks?uid=" + m_uid).value("tasks").toArray()) {
        if (t.toObject().value("TaskId").toVariant().toString() == ids.first().toVariant().toString())
            waitingJob = t.toObject().value("jobs").toArray().first().toObject().value("JobId").toVariant().toString();
    }
    QVERIFY(!waitingJob.isEmpty());
    auto code = [](const QString &jobId) {
        // Calls cancelJob with 1 and returns the answer's errcode.
        return JsonValues::errcode(JsonValues::parseObject(ServiceApi::cancelJob(jobId, 1)));
    };
    // The first cancel of the waiting job returns 0, the second -6; the finished job and an
    // unknown id get their own codes.
    QCOMPARE(code(waitingJob), 0);
    QCOMPARE(code(waitingJob), -6);
    QCOMPARE(code(finishedJob), 40020);
    QCOMPARE(code("999999999"), 40400);
}

void TestResultDownloadSim::failureLogReachesFeedback()
{
    // Logs go to a file in the base, and the upload queue sends them to the simulator's feedback
    // endpoint.
    LogHandler::install(m_base.path() + "/error.log");
    LogUploadQueue::install();
    CTask task = seedTask(1);
    const QString jobId = CTaskDB().getJobs(task.taskId).value(0).JobId;
    // The address request fails once with errcode 3 and a service message that the report must
    // carry.
    m_sim.fault({{"server", "api"}, {"path", "/v2.0/download/realurl/" + jobId}, {"status", 200},
        {"body", R"({"errcode":3,"message":"结果尚未生成"})"}, {"contentType", "application/json"}, {"times", 1}});
    m_sim.clearRequests();
    ResultDownloadManager manager;
    QVERIFY(startAndWaitEnd(manager, task));

    QJsonObject report;
    // Polls the feedback requests for a report whose text names the job.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonValue &r : m_sim.requests("/v2.0/feedback/report")) {
                const QUrlQuery form(r.toObject().value("body").toString());
                if (form.queryItemValue("report", QUrl::FullyDecoded).contains(jobId)) {
                    report = r.toObject();
                    return true;
                }
            }
            return false;
        }(),
        30000);
    // Form encoding writes a space as '+', which QUrlQuery does not decode, so it is turned back
    // into a space first.
    QUrlQuery form(report.value("body").toString().replace('+', ' '));
    const QString text = form.queryItemValue("report", QUrl::FullyDecoded);
    // The report carries the address-error prefix and the service's message.
    QVERIFY2(text.contains(QStringLiteral("获取下载地址错误：")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("结果尚未生成")));
    // Sent with type 2 and the account's uid.
    QCOMPARE(form.queryItemValue("type"), QStringLiteral("2"));
    QCOMPARE(form.queryItemValue("uid"), m_uid);
    // The token is in no header and nowhere in the body of the report.
    const QJsonObject headers = report.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        QVERIFY2(!it.value().toString().contains(m_token), qPrintable(it.key()));
    QVERIFY(!report.value("body").toString().contains(m_token));
    // Any Signature in the report text is masked as ***.
    QVERIFY(!text.contains("Signature=", Qt::CaseInsensitive) || text.contains("Signature=***"));
    // Waits for the upload queue to drain, so no upload outlives the test.
    QTRY_COMPARE_WITH_TIMEOUT(LogUploadQueue::running(), 0, 30000);
}

// Runs the tests with a core application and no GUI; the event loop still drives the network.
QTEST_GUILESS_MAIN(TestResultDownloadSim)
#include "test_resultdownload_sim.moc"
