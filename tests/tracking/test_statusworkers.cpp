// The status workers of pushed changes and their queue, against a small
// HTTP server on 127.0.0.1 with scripted answers and a real render.db:
// the requests sent, the rows written and the signals in their order.

#include "tests/support/testserver.h"
#include "tests/support/storefixture.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/cjobstatusupdatethread.h"
#include "client/tracking/cstatusupdatequeue.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/ctaskstatusupdatethread.h"
#include "client/tracking/taskboard.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace StoreFixture;

namespace {

// The uid set in init; task-query targets are matched as /v2.0/task?uid=u1, so that literal and
// this value must agree.
const QString me = QStringLiteral("u1");

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A scripted answer whose body is o, serialised compactly; every other TestResponse field keeps
// its default.
TestResponse ok(const QJsonObject &o)
{
    TestResponse r;
    r.body = json(o);
    return r;
}

// A default response with no body; in unreachableReportsOnce every job-detail attempt gets it,
// because a one-entry answer list repeats.
TestResponse empty()
{
    return TestResponse();
}

QJsonObject jobJson(const QString &jobId, const QString &taskId, int status)
{
    return QJsonObject{{"JobId", jobId}, {"TaskId", taskId}, {"Status", status}, {"Camera", "Camera1"}};
}

// TaskName is a fixed non-ASCII value, so finishedTaskTakesTheDetail can tell that the stored name
// came from the detail answer.
QJsonObject taskJson(const QString &taskId, const QString &orderSn, int status)
{
    return QJsonObject{{"TaskId", taskId}, {"OrderSn", orderSn}, {"Status", status}, {"TaskName", "新名"}};
}

// The /v2.0/task answer shape: errcode 0, one task, and one jobsgrp entry whose _id is the task id
// and whose jobs are the given ones.
QJsonObject taskQueryAnswer(const QString &taskId, const QString &orderSn, int status, const QJsonArray &jobs)
{
    return QJsonObject{{"errcode", 0},
                       {"tasks", QJsonArray{taskJson(taskId, orderSn, status)}},
                       {"jobsgrp", QJsonArray{QJsonObject{{"_id", taskId}, {"jobs", jobs}}}}};
}

// SavePath is fixed here so that tests can check it survives answers that carry no save path;
// QVERIFY returns from this helper only, not from the test.
void storeTask(const QString &taskId, const QString &orderSn, int status)
{
    CTask t;
    t.taskId = taskId;
    t.orderSn = orderSn;
    t.status = status;
    t.SavePath = QStringLiteral("/home/u/结果");
    QVERIFY(CTaskDB().insertTask(t));
}

// The path defaults to empty; jobUpdates passes one so the row matches a job with results on disk.
void storeJob(const QString &jobId, const QString &taskId, int status, const QString &path = QString())
{
    CJob j;
    j.JobId = jobId;
    j.TaskId = taskId;
    j.Status = status;
    j.Path = path;
    QVERIFY(CTaskDB().insertJob(j));
}

} // namespace

class TestStatusWorkers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void unknownTaskIsFetchedWhole();
    void jobUpdates_data();
    void jobUpdates();
    void missingJobIsInserted();
    void finishedTaskTakesTheDetail();
    void unreachableReportsOnce();
    void refusedDetailFallsBackToTaskQuery();
    void idsAreEncoded();
    void cancelledTaskUpdate();
    void queueRunsFourAndStopsPromptly();

private:
    // Runs a worker to its end, recording its signals in order.
    QStringList runJobWorker(const QString &taskId, const QString &jobId, int finished, QList<CTask> *tasks = nullptr,
                             QList<CJob> *jobs = nullptr, TaskBoard *board = nullptr);
    QList<TestRequest> requests(const QByteArray &prefix) const;

    TestServer m_server;
    // Keys ending in '/' match any path that begins with them, and other keys match exactly; each
    // list is consumed front to back, and its last entry then repeats.
    QMap<QByteArray, QList<TestResponse>> m_answers; // by path prefix
};

void TestStatusWorkers::initTestCase()
{
    // Registers the metatypes CTask and CJob need to travel in queued signals and to be read back
    // with value<>() from QSignalSpy.
    registerCoreMetaTypes();
    QVERIFY(m_server.start());
    m_server.setHandler([this](const TestRequest &request) {
        // Only the part before '?' is matched, so an id with an unencoded '?' would cut the path
        // short; idsAreEncoded relies on this.
        const QByteArray path = request.target.split('?').first();
        // QMap iterates in key order and the first match wins. Example: /v2.0/task/detail/T1 is
        // not equal to /v2.0/task, and that key has no trailing '/', so only /v2.0/task/detail/
        // answers it.
        for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
            if (path == it.key() || (it.key().endsWith('/') && path.startsWith(it.key()))) {
                QList<TestResponse> &list = it.value();
                // With more than one entry, the front one is used up; a single entry answers every
                // later request, such as each retry.
                if (list.size() > 1)
                    return list.takeFirst();
                return list.isEmpty() ? TestResponse() : list.first();
            }
        }
        // A path no key matches gets 404, so an unexpected request shows up as a failed answer
        // rather than a hang.
        TestResponse r;
        r.status = 404;
        return r;
    });
    // Points the workers' requests at the local server; this must be set before any worker is
    // built.
    CConfig::instance()->setApiBase(m_server.base());
}

void TestStatusWorkers::init()
{
    // Each case starts with an empty render.db, no recorded requests and no scripted answers.
    QVERIFY(freshStore());
    CUser::instance()->setUid(me);
    m_server.clearRequests();
    m_answers.clear();
}

// Filters by prefix on the whole target, query included. "/v2.0/task?" therefore skips
// /v2.0/task/detail/..., while "/v2.0/task" counts both.
QList<TestRequest> TestStatusWorkers::requests(const QByteArray &prefix) const
{
    QList<TestRequest> found;
    for (const TestRequest &r : m_server.requests()) {
        if (r.target.startsWith(prefix))
            found << r;
    }
    return found;
}

QStringList TestStatusWorkers::runJobWorker(const QString &taskId, const QString &jobId, int finished,
                                            QList<CTask> *tasks, QList<CJob> *jobs, TaskBoard *board)
{
    QStringList order;
    // The worker emits from its own thread, so the lambdas below, whose receiver is this, run
    // queued in this thread; the captured locals must outlive their delivery.
    CJobStatusUpdateThread worker(taskId, jobId, 1, finished);
    // nullptr writes in place; a TaskBoard makes the worker go through that board.
    worker.setBoard(board);
    connect(&worker, &CJobStatusUpdateThread::OntaskStart, this, [&](CTask t) {
        order << "OntaskStart";
        if (tasks)
            tasks->append(t);
    });
    connect(&worker, &CJobStatusUpdateThread::OnJobStatusChange, this, [&](CTask t, CJob j) {
        order << "OnJobStatusChange";
        if (tasks)
            tasks->append(t);
        if (jobs)
            jobs->append(j);
    });
    connect(&worker, &CJobStatusUpdateThread::refresh, this, [&](CTask t) {
        order << "refresh";
        if (tasks)
            tasks->append(t);
    });
    connect(&worker, &CJobStatusUpdateThread::OnError, this, [&](QString m) { order << "OnError:" + m; });
    // done.wait runs an event loop, so some queued signals may already arrive while waiting.
    QSignalSpy done(&worker, &QThread::finished);
    worker.start();
    // After 30 s this only warns; worker.wait() below still blocks until the thread ends, so the
    // worker is never destroyed while running.
    if (!done.wait(30000))
        qWarning("worker did not finish");
    worker.wait();
    QCoreApplication::processEvents(); // the queued signals
    QCoreApplication::processEvents();
    return order;
}

void TestStatusWorkers::unknownTaskIsFetchedWhole()
{
    // T9 is not stored, so the worker has to fetch the task whole through the task query.
    m_answers["/v2.0/task"] = {ok(taskQueryAnswer("T9", "O9", 1, {jobJson("J9", "T9", 1)}))};
    QList<CTask> tasks;
    const QStringList order = runJobWorker("T9", "J9", 0, &tasks);
    QCOMPARE(order, QStringList{"refresh"});
    QCOMPARE(tasks.at(0).taskId, QStringLiteral("T9"));
    QCOMPARE(tasks.at(0).jobs.size(), 1);
    QCOMPARE(requests("/v2.0/job/detail").size(), 0);
    const QList<TestRequest> query = requests("/v2.0/task?uid=u1");
    QCOMPARE(query.size(), 1);
    // The task query carries the id in a JSON body, {"taskids":["T9"]}, rather than in the target.
    QCOMPARE(QJsonDocument::fromJson(query.at(0).body).object(), (QJsonObject{{"taskids", QJsonArray{"T9"}}}));
}

void TestStatusWorkers::jobUpdates_data()
{
    // Stored task status, stored job status, the job status the detail answer reports, then the
    // expected signals, the stored values afterwards and whether a board is used.
    QTest::addColumn<int>("taskStatus");
    QTest::addColumn<int>("storedJob");
    QTest::addColumn<int>("serviceJob");
    QTest::addColumn<QStringList>("signalOrder");
    QTest::addColumn<int>("taskAfter");
    QTest::addColumn<int>("jobAfter");
    QTest::addColumn<bool>("onBoard");
    const QStringList startOrder{"OntaskStart", "OnJobStatusChange", "refresh"};
    const QStringList plain{"OnJobStatusChange", "refresh"};
    // Each case written in place (no board) and through a session's board.
    for (const bool onBoard : {false, true}) {
        const char *how = onBoard ? " (board)" : " (in place)";
        // Appends the pass suffix so that each row name is unique across the two passes.
        const auto row = [how](const char *name) -> QTestData & { return QTest::newRow(qPrintable(QString::fromLatin1(name) + QLatin1String(how))); };
        // Task 0 with job 0, detail says 1: OntaskStart comes first, and both end at 1.
        row("first rendering job starts the task") << 0 << 0 << 1 << startOrder << 1 << 1 << onBoard;
        row("task already rendering") << 1 << 0 << 1 << plain << 1 << 1 << onBoard;
        // The job takes the answer's 1, while the task keeps its 2.
        row("late rendering for a finished task") << 2 << 2 << 1 << plain << 2 << 1 << onBoard;
        // A job stored at 5 stays at 5, and the task keeps 3, even though the answer says 1.
        row("late rendering for downloaded results") << 3 << 5 << 1 << plain << 3 << 5 << onBoard;
        row("downloaded job stays downloaded") << 2 << 5 << 2 << plain << 2 << 5 << onBoard;
        row("job rendered") << 1 << 1 << 2 << plain << 1 << 2 << onBoard;
    }
}

void TestStatusWorkers::jobUpdates()
{
    QFETCH(int, taskStatus);
    QFETCH(int, storedJob);
    QFETCH(int, serviceJob);
    QFETCH(QStringList, signalOrder);
    QFETCH(int, taskAfter);
    QFETCH(int, jobAfter);
    QFETCH(bool, onBoard);
    storeTask("T1", "O1", taskStatus);
    storeJob("J1", "T1", storedJob, "/home/u/结果/1.png");
    // A key with a trailing '/', so it answers /v2.0/job/detail/J1 whatever the id.
    m_answers["/v2.0/job/detail/"] = {ok({{"errcode", 0}, {"job", jobJson("J1", "T1", serviceJob)}})};

    QList<CTask> tasks;
    QList<CJob> jobs;
    // A local board, which stays empty when nullptr is passed; the else branch checks exactly
    // that.
    TaskBoard board;
    QCOMPARE(runJobWorker("T1", "J1", 0, &tasks, &jobs, onBoard ? &board : nullptr), signalOrder);
    // The board shows the row as stored, with the job.
    if (onBoard) {
        QCOMPARE(board.task(QStringLiteral("O1")).status, taskAfter);
        QCOMPARE(board.task(QStringLiteral("O1")).jobs.value(0).Status, jobAfter);
    } else {
        QCOMPARE(board.rowCount(), 0);
    }
    QCOMPARE(scalar("select status from task where taskId='T1'").toInt(), taskAfter);
    QCOMPARE(scalar("select Status from task_detail where JobId='J1'").toInt(), jobAfter);
    // The signals carry what is stored.
    QCOMPARE(jobs.at(0).Status, jobAfter);
    // Every task delivered by any signal must already carry the status that ends up stored.
    for (const CTask &t : tasks)
        QCOMPARE(t.status, taskAfter);
    QCOMPARE(tasks.last().jobs.size(), 1);
    // Exactly one detail request and no task query: a readable detail answer needs no fallback.
    QCOMPARE(requests("/v2.0/job/detail/J1").size(), 1);
    QCOMPARE(requests("/v2.0/task").size(), 0);
}

void TestStatusWorkers::missingJobIsInserted()
{
    storeTask("T1", "O1", 1);
    // J7 has no row yet, so the detail answer must create one.
    m_answers["/v2.0/job/detail/"] = {ok({{"errcode", 0}, {"job", jobJson("J7", "T1", 1)}})};
    QList<CJob> jobs;
    runJobWorker("T1", "J7", 0, nullptr, &jobs);
    QCOMPARE(scalar("select count(*) from task_detail where JobId='J7'").toInt(), 1);
    QCOMPARE(jobs.at(0).JobId, QStringLiteral("J7"));
}

void TestStatusWorkers::finishedTaskTakesTheDetail()
{
    storeTask("T1", "O1", 1);
    storeJob("J1", "T1", 1);
    // The job goes to 2, and finished is 1 below, so the worker also asks for the task detail.
    m_answers["/v2.0/job/detail/"] = {ok({{"errcode", 0}, {"job", jobJson("J1", "T1", 2)}})};
    m_answers["/v2.0/task/detail/"] = {ok({{"errcode", 0}, {"task", taskJson("T1", "O1", 2)}})};
    QList<CTask> tasks;
    const QStringList order = runJobWorker("T1", "J1", 1, &tasks);
    // The second refresh follows the task-detail answer: its status and name come from that
    // answer, and its SavePath comes from the stored row, since the answer has none.
    QCOMPARE(order, (QStringList{"OnJobStatusChange", "refresh", "refresh"}));
    QCOMPARE(tasks.last().status, 2);
    QCOMPARE(tasks.last().taskName, QStringLiteral("新名"));
    QCOMPARE(tasks.last().SavePath, QStringLiteral("/home/u/结果"));
    QCOMPARE(requests("/v2.0/task/detail/T1").size(), 1);
}

void TestStatusWorkers::unreachableReportsOnce()
{
    storeTask("T1", "O1", 1);
    TestResponse failure;
    failure.status = 500;
    m_answers["/v2.0/job/detail/"] = {empty()};
    // After the detail attempts fail, the fallback task query gets 500. The case passes only if
    // the worker then emits a single OnError and nothing else.
    m_answers["/v2.0/task"] = {failure};
    const QStringList order = runJobWorker("T1", "J1", 0);
    QCOMPARE(order, QStringList{"OnError:检测到网络出现异常，请修复后重启客户端"});
    QCOMPARE(requests("/v2.0/job/detail/J1").size(), CJobStatusUpdateThread::Attempts);
    // The '?' keeps detail paths out of the count: exactly one fallback query is made.
    QCOMPARE(requests("/v2.0/task?").size(), 1);
}

void TestStatusWorkers::refusedDetailFallsBackToTaskQuery()
{
    storeTask("T1", "O1", 1);
    // A readable answer with a non-zero errcode; the worker turns to the task query, and its
    // status 2 reaches both the signal and the job row.
    m_answers["/v2.0/job/detail/"] = {ok({{"errcode", 40400}})};
    m_answers["/v2.0/task"] = {ok(taskQueryAnswer("T1", "O1", 2, {jobJson("J1", "T1", 2)}))};
    QList<CTask> tasks;
    QCOMPARE(runJobWorker("T1", "J1", 0, &tasks), QStringList{"refresh"});
    QCOMPARE(tasks.at(0).status, 2);
    QCOMPARE(scalar("select Status from task_detail where JobId='J1'").toInt(), 2);
}

void TestStatusWorkers::idsAreEncoded()
{
    // A space in the task id and '/' and '?' in the job id would break the path if sent raw; the
    // expected targets show them percent-encoded.
    storeTask("T 1", "O1", 1);
    m_answers["/v2.0/job/detail/"] = {ok({{"errcode", 0}, {"job", jobJson("a/b?c", "T 1", 1)}})};
    m_answers["/v2.0/task/detail/"] = {ok({{"errcode", 0}, {"task", taskJson("T 1", "O1", 2)}})};
    runJobWorker("T 1", "a/b?c", 1);
    QCOMPARE(requests("/v2.0/job/detail/a%2Fb%3Fc").size(), 1);
    QCOMPARE(requests("/v2.0/task/detail/T%201").size(), 1);
}

void TestStatusWorkers::cancelledTaskUpdate()
{
    storeTask("T1", "O1", 1);
    // The task answer reports J1 at 2 and J2 at 4; only J1, the worker's own job, is expected in
    // OnJobFinished.
    m_answers["/v2.0/task"] = {ok(taskQueryAnswer("T1", "O1", 2, {jobJson("J1", "T1", 2), jobJson("J2", "T1", 4)}))};
    CTaskStatusUpdateThread worker("T1", "J1", 2, 1);
    QSignalSpy finishedJob(&worker, &CTaskStatusUpdateThread::OnJobFinished);
    QSignalSpy refreshed(&worker, &CTaskStatusUpdateThread::Onrefresh);
    QSignalSpy done(&worker, &QThread::finished);
    worker.start();
    QVERIFY(done.wait(30000));
    worker.wait();
    QTRY_COMPARE(refreshed.size(), 1);
    QCOMPARE(finishedJob.size(), 1);
    // Argument 1 of OnJobFinished is the CJob.
    QCOMPARE(finishedJob.at(0).at(1).value<CJob>().JobId, QStringLiteral("J1"));
    QCOMPARE(refreshed.at(0).at(0).value<CTask>().status, 2);
}

void TestStatusWorkers::queueRunsFourAndStopsPromptly()
{
    TestResponse hang;
    hang.hang = true;
    // One hanging entry answers every task query. T0 to T5 are not stored, so each worker sends
    // one and blocks.
    m_answers["/v2.0/task"] = {hang};
    CStatusUpdateQueue queue;
    for (int i = 0; i < 6; ++i)
        queue.startJobStatusUpdate("T" + QString::number(i), "J", 1, 0);
    // With six started, four run and two wait.
    QCOMPARE(queue.runningCount(), 4);
    QCOMPARE(queue.waitingCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 4, 20000);
    // The wait shows that no fifth request starts while all four hang.
    QTest::qWait(200);
    QCOMPARE(m_server.requests().size(), 4);

    QElapsedTimer clock;
    clock.start();
    // stop has to end the hanging requests and drop the waiting ones within the time checked
    // below.
    queue.stop();
    // Far below the requests' own 10 s limit.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(queue.runningCount(), 0);
    QCOMPARE(queue.waitingCount(), 0);
    // Lets the server's held connections finish after the workers are gone.
    m_server.releaseHanging();
}

QTEST_GUILESS_MAIN(TestStatusWorkers)
#include "test_statusworkers.moc"
