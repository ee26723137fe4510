// The deletion reporter against a small HTTP server on 127.0.0.1 and a real
// render.db: what is reported, what is purged afterwards, and when it asks
// again.

#include "tests/support/testserver.h"
#include "tests/support/storefixture.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/taskdelflagsubmitthread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace StoreFixture;

namespace {

// init sets this uid, and the report target has to carry it as uid=u1.
const QString me = QStringLiteral("u1");

// Every stored task has status 2 and exactly one job, J-<taskId>. That lets the tests check the
// purge of both task and task_detail. QVERIFY here only leaves this helper when it fails.
void storeTask(const QString &taskId, int delFlag)
{
    CTask t;
    t.taskId = taskId;
    t.orderSn = "O-" + taskId;
    t.status = 2;
    t.DelFlag = delFlag;
    QVERIFY(CTaskDB().insertTask(t));
    CJob j;
    j.JobId = "J-" + taskId;
    j.TaskId = taskId;
    QVERIFY(CTaskDB().insertJob(j));
}

// Reads the "taskids" array of the JSON body in the order it was sent. A body that is not a JSON
// object gives an empty list.
QStringList reported(const TestRequest &request)
{
    QStringList ids;
    for (const QJsonValue &v : QJsonDocument::fromJson(request.body).object().value("taskids").toArray())
        ids << v.toString();
    return ids;
}

TestResponse answer(int status, const QByteArray &body)
{
    TestResponse r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

class TestDelFlagSubmit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reportedOnceThenPurged();
    void deletionDuringAReportIsReportedNext();
    void networkFailureIsRetried();
    void refusalWaitsForTheNextWake();
    void nothingDeletedSendsNothing();

private:
    void startReporter();

    TestServer m_server;
    // The server forwards every request to this member, so a test that replaces it changes the
    // reply to the next request.
    std::function<TestResponse(const TestRequest &)> m_handler;
    std::unique_ptr<TaskDelFlagSubmitThread> m_reporter;
};

void TestDelFlagSubmit::initTestCase()
{
    QVERIFY(m_server.start());
    m_server.setHandler([this](const TestRequest &r) { return m_handler(r); });
    CConfig::instance()->setApiBase(m_server.base());
}

void TestDelFlagSubmit::init()
{
    QVERIFY(freshStore());
    CUser::instance()->setUid(me);
    m_server.clearRequests();
    // By default every report is accepted with errcode 0.
    m_handler = [](const TestRequest &) { return answer(200, R"({"errcode":0})"); };
}

void TestDelFlagSubmit::cleanup()
{
    // The thread has to have finished before reset destroys it. The test fails if it takes more
    // than 10 s to stop.
    if (m_reporter) {
        m_reporter->stop();
        QVERIFY(m_reporter->wait(10000));
        m_reporter.reset();
    }
}

void TestDelFlagSubmit::startReporter()
{
    m_reporter = std::make_unique<TaskDelFlagSubmitThread>();
    // A short sleep step and a 300 retry interval keep the tests quick. The waits of 300 and 600
    // below count in these intervals.
    m_reporter->setSleepStep(10);
    m_reporter->setRetryInterval(300);
    // Woken before start, so the first pass reports at once and does not wait for an interval.
    m_reporter->wake();
    m_reporter->start();
}

void TestDelFlagSubmit::reportedOnceThenPurged()
{
    storeTask("T1", 1);
    storeTask("T2", 1);
    storeTask("T3", 0);
    startReporter();
    QSignalSpy submitted(m_reporter.get(), &TaskDelFlagSubmitThread::OnSubmitOk);
    QVERIFY(submitted.wait(20000));
    QCOMPARE(submitted.at(0).at(0).toInt(), 0);
    QCOMPARE(m_server.requests().size(), 1);
    const TestRequest request = m_server.requests().at(0);
    QCOMPARE(request.target, QByteArray("/v2.0/task/MoveToTrash?uid=u1"));
    // Only tasks with DelFlag 1 are reported. T3 is left out.
    QCOMPARE(reported(request), (QStringList{"T1", "T2"}));
    // The report is compact JSON on one line.
    QVERIFY(!request.body.contains('\n'));
    // Purged by the time the window hears of it.
    QCOMPARE(scalar("select count(*) from task").toInt(), 1);
    // The one job left belongs to T3. Jobs of reported tasks are purged with them.
    QCOMPARE(scalar("select count(*) from task_detail").toInt(), 1);
    // After a whole retry interval there is still no second request, because nothing flagged is
    // left.
    QTest::qWait(300);
    QCOMPARE(m_server.requests().size(), 1);
}

void TestDelFlagSubmit::deletionDuringAReportIsReportedNext()
{
    storeTask("T1", 1);
    storeTask("T2", 0);
    bool first = true;
    // The first request flags T2 and wakes the reporter while T1's report is still open. The next
    // pass must report only T2, because T1 was already sent.
    m_handler = [this, &first](const TestRequest &) {
        if (first) {
            // The user deletes another task while the report is under way.
            first = false;
            run("update task set DelFlag=1 where taskId='T2'");
            m_reporter->wake();
        }
        return answer(200, R"({"errcode":0})");
    };
    startReporter();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 2, 20000);
    QCOMPARE(reported(m_server.requests().at(0)), QStringList{"T1"});
    QCOMPARE(reported(m_server.requests().at(1)), QStringList{"T2"});
    // Both reports were accepted, so in the end both tasks are purged.
    QTRY_COMPARE_WITH_TIMEOUT(scalar("select count(*) from task").toInt(), 0, 10000);
}

void TestDelFlagSubmit::networkFailureIsRetried()
{
    storeTask("T1", 1);
    int calls = 0;
    m_handler = [&calls](const TestRequest &) {
        // The first two requests get 502 and the third gets errcode 0. Three requests and a single
        // OnSubmitOk show that failed attempts emit nothing and are retried.
        return ++calls < 3 ? answer(502, "<html>bad gateway</html>") : answer(200, R"({"errcode":0})");
    };
    startReporter();
    QSignalSpy submitted(m_reporter.get(), &TaskDelFlagSubmitThread::OnSubmitOk);
    QVERIFY(submitted.wait(20000));
    QCOMPARE(m_server.requests().size(), 3);
    QCOMPARE(submitted.size(), 1);
    QCOMPARE(scalar("select count(*) from task").toInt(), 0);
}

void TestDelFlagSubmit::refusalWaitsForTheNextWake()
{
    storeTask("T1", 1);
    // An errcode of 40300 is passed on through the signal, but the task is not purged and is not
    // retried on the interval. Only an explicit wake sends it again.
    m_handler = [](const TestRequest &) { return answer(200, R"({"errcode":40300})"); };
    startReporter();
    QSignalSpy submitted(m_reporter.get(), &TaskDelFlagSubmitThread::OnSubmitOk);
    QVERIFY(submitted.wait(20000));
    QCOMPARE(submitted.at(0).at(0).toInt(), 40300);
    QTest::qWait(600); // two retry intervals
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(scalar("select count(*) from task where DelFlag=1").toInt(), 1);
    m_reporter->wake();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 2, 20000);
}

void TestDelFlagSubmit::nothingDeletedSendsNothing()
{
    storeTask("T1", 0);
    startReporter();
    // One retry interval with no flagged task must pass without any request.
    QTest::qWait(300);
    QCOMPARE(m_server.requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestDelFlagSubmit)
#include "test_delflagsubmit.moc"
