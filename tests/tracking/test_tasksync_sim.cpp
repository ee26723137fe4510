// The task synchronisation against the service simulator over TLS, logged
// in as a real account: the first load, the change query and its syncids,
// the running-task poll, and stopping a poller whose request hangs.

#include "tests/support/storefixture.h"
#include "tests/support/simfixture.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/store/ctaskdb.h"
#include "client/store/usersync.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/taskloopthread.h"
#include "client/tracking/tasksyncthread.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace StoreFixture;

// Registers SyncOutcome with Qt's meta-type system, so syncids_data can use it as a QTest column,
// QFETCH can read it back and QCOMPARE can compare two outcomes.
Q_DECLARE_METATYPE(CTaskLoop::SyncOutcome)

class TestTaskSyncSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void firstLoadStoresAndAnnouncesNothing();
    void failedFirstLoadsSaveNothingAndRetry_data();
    void failedFirstLoadsSaveNothingAndRetry();
    void incrementalSync();
    void syncids_data();
    void syncids();
    void pollRunning();
    void renderClockChangesReachTheStore();
    void stopAbortsAHangingRequest();

private:
    QString currentSyncid();
    QStringList simTaskIds();
    void loadEverything();

    SimFixture m_sim;
    QString m_uid;
    QString m_loginSyncid;
};

// Shared setup for every test: it starts the simulator, seeds an account and logs in through the
// client's own HTTP path. The token, uid and login syncid stored here are what each later test
// syncs with.
void TestTaskSyncSim::initTestCase()
{
    registerCoreMetaTypes();
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Rendering is switched off before tasks are seeded, so seeded statuses stay as set.
    // renderClockChangesReachTheStore turns it on only for its own clock move and then off again.
    m_sim.control("POST", "/render", {{"enabled", false}});
    // An empty uid means the simulator refused the account; the QVERIFY ends the whole test case
    // there.
    m_uid = m_sim.account("13900000011", "pw123456", "sync", 500);
    QVERIFY(!m_uid.isEmpty());
    // Six tasks of two jobs each. firstLoadStoresAndAnnouncesNothing runs first in slot order,
    // before other tests add tasks with three jobs, and counts two task_detail rows per task on
    // that basis.
    m_sim.control("POST", "/tasks", {{"uid", m_uid}, {"count", 6}, {"jobs", 2}});

    // Logs in with a plain HttpAccess post, as the client does. The token and uid go into the
    // CConfig and CUser singletons that the sync classes read, and the returned syncid is kept as
    // the base that init restores.
    HttpAccess http;
    http.addParam("username", "13900000011");
    http.addParam("password", "pw123456");
    const QJsonObject login =
        JsonValues::parseObject(http.post(CConfig::instance()->apiBase() + "/v2.0/unAuth/login"));
    QCOMPARE(JsonValues::errcode(login), 0);
    CConfig::instance()->setToken(JsonValues::text(login, "token"));
    CUser::instance()->setUid(JsonValues::text(login, "uid"));
    m_loginSyncid = JsonValues::text(login, "syncid");
    QVERIFY(!m_loginSyncid.isEmpty());
}

void TestTaskSyncSim::cleanupTestCase()
{
    m_sim.stop();
}

void TestTaskSyncSim::init()
{
    // Every test starts from an empty store with no local syncid and firstSync false, so a test
    // that wants the first load must set firstSync itself. Clearing faults and the request log
    // limits request counts to the current test.
    QVERIFY(freshStore());
    CConfig *config = CConfig::instance();
    config->setLocalSyncid(QString());
    config->setServerSyncid(m_loginSyncid);
    config->setFirstSync(false);
    m_sim.clearFaults();
    m_sim.clearRequests();
}

void TestTaskSyncSim::cleanup()
{
    m_sim.clearFaults();
}

QString TestTaskSyncSim::currentSyncid()
{
    // Reads the account's syncid from the simulator's control API. incrementalSync relies on it
    // moving once tasks are added.
    return m_sim.control("GET", "/accounts/" + m_uid).value("account").toObject().value("syncid").toString();
}

QStringList TestTaskSyncSim::simTaskIds()
{
    QStringList ids;
    // Collects the TaskId of each task the simulator holds for the account; its size is the
    // expected row count after a full load.
    for (const QJsonValue &t : m_sim.control("GET", "/tasks?uid=" + m_uid).value("tasks").toArray())
        ids << t.toObject().value("TaskId").toString();
    return ids;
}

void TestTaskSyncSim::loadEverything()
{
    // Fills the store with a full load on the test thread; tests that need existing rows before a
    // change query call it as setup.
    CTaskLoop loop;
    loop.setSilent(true);
    QVERIFY(loop.loadAll());
}

void TestTaskSyncSim::firstLoadStoresAndAnnouncesNothing()
{
    // With firstSync set, the poller takes the first-load path: a task query with an empty body
    // and a firstLoadFinished signal, not the change query.
    CConfig::instance()->setFirstSync(true);
    TaskSyncThread poller(true);
    QSignalSpy finished(&poller, &TaskSyncThread::firstLoadFinished);
    QSignalSpy refresh(&poller, &TaskSyncThread::refreshTask);
    poller.start();
    QVERIFY(finished.wait(30000));
    // The poller is stopped and joined before the store is read, so no later cycle writes during
    // the checks.
    poller.stop();
    QVERIFY(poller.wait(10000));
    // Delivers any queued refreshTask signals from the finished thread, so a refresh count of zero
    // is meaningful.
    QCoreApplication::processEvents();

    QCOMPARE(finished.at(0).at(0).toBool(), true);
    const QStringList ids = simTaskIds();
    QCOMPARE(scalar("select count(*) from task").toInt(), ids.size());
    QCOMPARE(scalar("select count(*) from task_detail").toInt(), 2 * ids.size());
    QCOMPARE(scalar("select count(*) from task where uid=?", {m_uid}).toInt(), ids.size());
    QCOMPARE(getSyncId(m_uid), m_loginSyncid);
    QCOMPARE(CConfig::instance()->localSyncid(), m_loginSyncid);
    QVERIFY(!CConfig::instance()->firstSync());
    QCOMPARE(refresh.size(), 0);
    // The request was the task query with an empty body.
    const QJsonArray requests = m_sim.requests("/v2.0/task");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).toObject().value("body").toString(), QString());
}

void TestTaskSyncSim::failedFirstLoadsSaveNothingAndRetry_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::newRow("HTTP 500") << 500 << R"({"errcode":0})";
    QTest::newRow("empty answer") << 200 << "";
    QTest::newRow("empty object") << 200 << "{}";
    // This row still carries a task, so the test shows that tasks in an answer with a nonzero
    // errcode are not written.
    QTest::newRow("errcode not 0") << 200 << R"({"errcode":40100,"tasks":[{"TaskId":"x","OrderSn":"y"}]})";
    QTest::newRow("not JSON") << 200 << "<html>busy</html>";
}

void TestTaskSyncSim::failedFirstLoadsSaveNothingAndRetry()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    // The fault answers the first two task queries with the row's status and body, and the
    // simulator then answers normally. The poller must therefore fail twice and succeed on the
    // third attempt.
    m_sim.fault({{"path", "/v2.0/task"}, {"status", status}, {"body", body}, {"times", 2}});
    CConfig::instance()->setFirstSync(true);

    TaskSyncThread poller(true);
    // A short interval and sleep step keep the three attempts well inside the 30 s waits.
    poller.setInterval(300);
    poller.setSleepStep(10);
    QSignalSpy finished(&poller, &TaskSyncThread::firstLoadFinished);
    poller.start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // The second attempt fails as well, so nothing can have been saved.
    QCOMPARE(scalar("select count(*) from task").toInt(), 0);
    QCOMPARE(getSyncId(m_uid), QString());
    QVERIFY(CConfig::instance()->firstSync());
    QVERIFY(CConfig::instance()->localSyncid().isEmpty());

    // Expects three firstLoadFinished emissions in all: false, false, then true once the fault's
    // two answers are used up.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 30000);
    poller.stop();
    QVERIFY(poller.wait(10000));
    QCOMPARE(finished.at(1).at(0).toBool(), false);
    QCOMPARE(finished.at(2).at(0).toBool(), true);
    QCOMPARE(scalar("select count(*) from task").toInt(), simTaskIds().size());
    // After the successful retry the login syncid is stored for the user and firstSync is cleared,
    // just as in a first load that does not fail.
    QCOMPARE(getSyncId(m_uid), m_loginSyncid);
    QVERIFY(!CConfig::instance()->firstSync());
    // The change query was never asked meanwhile.
    QCOMPARE(m_sim.requests("/v2.0/sync").size(), 0);
}

void TestTaskSyncSim::incrementalSync()
{
    loadEverything();
    // The simulator's current syncid after the full load becomes the local base, so the change
    // query asks only for what comes after it.
    const QString base = currentSyncid();
    CConfig::instance()->setLocalSyncid(base);
    // Adds two tasks with status 1 and three jobs each. The simulator returns their ids in order,
    // and the refresh signals must arrive in that same order.
    const QJsonArray added =
        m_sim.control("POST", "/tasks", {{"uid", m_uid}, {"count", 2}, {"status", 1}, {"jobs", 3}}).value("taskIds").toArray();
    QCOMPARE(added.size(), 2);
    const int before = scalar("select count(*) from task").toInt();

    CTaskLoop loop;
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    // Merged means both new tasks were written and each was announced once through refresh, with a
    // CTask carrying its three jobs and status 1.
    QCOMPARE(loop.sync(), CTaskLoop::SyncOutcome::Merged);
    QCOMPARE(scalar("select count(*) from task").toInt(), before + 2);
    QCOMPARE(refresh.size(), 2);
    QStringList announced;
    for (const QList<QVariant> &args : refresh) {
        const CTask t = args.at(0).value<CTask>();
        announced << t.taskId;
        QCOMPARE(t.jobs.size(), 3);
        QCOMPARE(t.status, 1);
    }
    QCOMPARE(announced, (QStringList{added.at(0).toString(), added.at(1).toString()}));
    // Adding tasks moved the simulator's syncid past base. The loop stores the new value both as
    // the local syncid and as the user's stored syncid.
    const QString now = currentSyncid();
    QVERIFY(now != base);
    QCOMPARE(CConfig::instance()->localSyncid(), now);
    QCOMPARE(getSyncId(m_uid), now);

    // The last change query must carry the base syncid and the logged-in uid as URL query items.
    const QJsonObject request = m_sim.requests("/v2.0/sync").last().toObject();
    const QUrlQuery query(request.value("query").toString());
    QCOMPARE(query.queryItemValue("syncid"), base);
    QCOMPARE(query.queryItemValue("uid"), m_uid);

    // Nothing changed since: nothing written or announced.
    refresh.clear();
    // A second sync from the same syncid returns Unchanged, with no writes and no announcements.
    QCOMPARE(loop.sync(), CTaskLoop::SyncOutcome::Unchanged);
    QCOMPARE(refresh.size(), 0);
}

// Each row fakes one change-query answer against a local syncid. Traced: local "5" with answer "9"
// gives Merged, one row, and "9" both locally and stored. An answer of "5" gives Unchanged even
// though it carries a task. An answer without a syncid still merges but keeps "5" and stores
// nothing. An empty local syncid gives NoBase. A missing or nonzero errcode gives RequestFailed.
void TestTaskSyncSim::syncids_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("brokenStore");
    QTest::addColumn<CTaskLoop::SyncOutcome>("outcome");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("localAfter");
    QTest::addColumn<QString>("storedAfter");

    // One task S1 with a single job SJ1, grouped under jobsgrp by _id. A merge therefore writes
    // exactly one task row and one task_detail row, which lets the single rows column count both.
    const QString task = R"("tasks":[{"TaskId":"S1","OrderSn":"OS1","Status":1}],"jobsgrp":[{"_id":"S1","jobs":[{"JobId":"SJ1","TaskId":"S1","Status":1}]}])";
    using O = CTaskLoop::SyncOutcome;
    QTest::newRow("same id, with tasks") << "5" << R"({"errcode":0,"syncid":"5",)" + task + "}" << false << O::Unchanged
                                         << 0 << "5" << "";
    QTest::newRow("no local id") << "" << R"({"errcode":0,"syncid":"9",)" + task + "}" << false << O::NoBase << 0 << ""
                                 << "";
    QTest::newRow("answer without an id") << "5" << R"({"errcode":0,)" + task + "}" << false << O::Merged << 1 << "5"
                                          << "";
    QTest::newRow("new id") << "5" << R"({"errcode":0,"syncid":"9",)" + task + "}" << false << O::Merged << 1 << "9"
                            << "9";
    QTest::newRow("errcode not 0") << "5" << R"({"errcode":40100,"syncid":"9",)" + task + "}" << false
                                   << O::RequestFailed << 0 << "5" << "";
    QTest::newRow("no errcode") << "5" << R"({"syncid":"9",)" + task + "}" << false << O::RequestFailed << 0 << "5"
                                << "";
    QTest::newRow("merge fails") << "5" << R"({"errcode":0,"syncid":"9",)" + task + "}" << true << O::MergeFailed
                                 << 0 << "5" << "";
}

void TestTaskSyncSim::syncids()
{
    QFETCH(QString, local);
    QFETCH(QString, answer);
    QFETCH(bool, brokenStore);
    QFETCH(CTaskLoop::SyncOutcome, outcome);
    QFETCH(int, rows);
    QFETCH(QString, localAfter);
    QFETCH(QString, storedAfter);
    // The fault replaces the simulator's answer to the change query with the row's JSON body, so
    // the loop parses exactly that text.
    m_sim.fault({{"path", "/v2.0/sync"}, {"status", 200}, {"body", answer}, {"contentType", "application/json"}});
    CConfig::instance()->setLocalSyncid(local);
    // Renaming the task table away makes the merge's write fail. It is renamed back before any
    // count, so the checks can read the table again.
    if (brokenStore)
        run("alter table task rename to task_away");

    CTaskLoop loop;
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    CTaskLoop::SyncOutcome got;
    {
        CriticalCapture quiet;
        got = loop.sync();
    }
    if (brokenStore)
        run("alter table task_away rename to task");
    QCOMPARE(got, outcome);
    // rows counts task rows, task_detail rows and refresh signals all at once, which works only
    // because the faked task has one job.
    QCOMPARE(scalar("select count(*) from task").toInt(), rows);
    QCOMPARE(scalar("select count(*) from task_detail").toInt(), rows);
    QCOMPARE(refresh.size(), rows);
    QCOMPARE(CConfig::instance()->localSyncid(), localAfter);
    QCOMPARE(getSyncId(m_uid), storedAfter);
}

void TestTaskSyncSim::pollRunning()
{
    // A running task without a task id yet is not asked for; none left: no request.
    CTask local;
    local.orderSn = "LOCAL1";
    local.status = 0;
    QVERIFY(CTaskDB().insertTask(local));
    {
        // The loop lives in its own scope, so it is destroyed before the request log is read.
        CTaskLoop loop;
        loop.pollRunning();
    }
    QCOMPARE(m_sim.requests("/v2.0/task").size(), 0);

    // After a full load the request log is cleared. The running tasks that have a task id are
    // listed in store order; the poller must ask for exactly these, in that order, in one request.
    loadEverything();
    m_sim.clearRequests();
    QStringList running;
    for (const CTask &t : CTaskDB().getRunningTasks()) {
        if (!t.taskId.isEmpty())
            running << t.taskId;
    }
    QVERIFY(!running.isEmpty());

    TaskLoopThread poller(true);
    QSignalSpy refresh(&poller, &TaskLoopThread::refreshTask);
    poller.start();
    // Waits for one refreshTask per running task, then stops and joins the thread, so a second
    // poll cannot add a request before the count.
    QTRY_COMPARE_WITH_TIMEOUT(refresh.size(), running.size(), 30000);
    poller.stop();
    QVERIFY(poller.wait(10000));
    const QJsonArray requests = m_sim.requests("/v2.0/task");
    QCOMPARE(requests.size(), 1);
    // The request body is a JSON object whose taskids array lists the ids asked for.
    const QJsonObject body = QJsonDocument::fromJson(requests.at(0).toObject().value("body").toString().toUtf8()).object();
    QStringList asked;
    for (const QJsonValue &v : body.value("taskids").toArray())
        asked << v.toString();
    QCOMPARE(asked, running);
}

void TestTaskSyncSim::renderClockChangesReachTheStore()
{
    // One task with status 0 and two jobs is seeded before the full load. The current syncid is
    // then taken as the base, so the later change query returns only what the clock move changes.
    const QJsonArray added =
        m_sim.control("POST", "/tasks", {{"uid", m_uid}, {"count", 1}, {"status", 0}, {"jobs", 2}}).value("taskIds").toArray();
    const QString taskId = added.at(0).toString();
    loadEverything();
    CConfig::instance()->setLocalSyncid(currentSyncid());
    m_sim.control("POST", "/render", {{"enabled", true}, {"queueSeconds", 30}, {"renderSeconds", 60}});
    // The clock sees the job for the first time at the move: 40 s later it renders.
    m_sim.control("POST", "/clock", {{"advance", 40}});
    // Rendering is switched off right after the move, so later tests see seeded statuses that stay
    // as set.
    m_sim.control("POST", "/render", {{"enabled", false}});

    CTaskLoop loop;
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    // The merge must set the task to status 1 and both of its details to Status 1. Other tasks may
    // be announced as well, so the loop only checks that this task is among the refresh signals.
    QCOMPARE(loop.sync(), CTaskLoop::SyncOutcome::Merged);
    QCOMPARE(CTaskDB().getTask(taskId).status, 1);
    QCOMPARE(scalar("select count(*) from task_detail where taskId=? and Status=1", {taskId}).toInt(), 2);
    bool announced = false;
    for (const QList<QVariant> &args : refresh)
        announced = announced || args.at(0).value<CTask>().taskId == taskId;
    QVERIFY(announced);
}

void TestTaskSyncSim::stopAbortsAHangingRequest()
{
    // Every change query is held back 20 s. With firstSync false from init and a local syncid set,
    // the poller goes straight to the change query.
    m_sim.fault({{"path", "/v2.0/sync"}, {"delayMs", 20000}});
    CConfig::instance()->setLocalSyncid(m_loginSyncid);
    TaskSyncThread poller(true);
    poller.start();
    // Waits until the simulator has logged the held request, so stop is called while that request
    // is still in flight.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.requests("/v2.0/sync").size(), 1, 20000);
    QElapsedTimer clock;
    clock.start();
    poller.stop();
    QVERIFY(poller.wait(10000));
    // Well before the request's own 10 s limit.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestTaskSyncSim)
#include "test_tasksync_sim.moc"
