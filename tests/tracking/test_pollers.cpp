// The pollers' rhythm and the syncid hand-over against a small HTTP server
// on 127.0.0.1: cycles come each interval, none while paused, a stop ends
// a hanging request, and a change answer never overwrites a syncid that
// moved while it was under way.

#include "tests/support/testserver.h"
#include "tests/support/storefixture.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/usersync.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/taskloopthread.h"
#include "client/tracking/tasksyncthread.h"

#include <QElapsedTimer>

using namespace StoreFixture;

class TestPollers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pausedPollerSkipsCycles();
    void stopEndsAHangingRequest();
    void syncidMovedMeanwhileIsKept();

private:
    int taskQueries() const;

    TestServer m_server;
    std::function<TestResponse(const TestRequest &)> m_handler;
};

void TestPollers::initTestCase()
{
    registerCoreMetaTypes();
    QVERIFY(m_server.start());
    m_server.setHandler([this](const TestRequest &r) { return m_handler(r); });
    CConfig::instance()->setApiBase(m_server.base());
}

void TestPollers::init()
{
    QVERIFY(freshStore());
    CUser::instance()->setUid("u1");
    m_server.clearRequests();
    m_handler = [](const TestRequest &) {
        TestResponse r;
        r.body = R"({"errcode":0,"tasks":[],"jobsgrp":[]})";
        return r;
    };
    CTask running;
    running.orderSn = "O1";
    running.taskId = "T1";
    running.status = 1;
    QVERIFY(CTaskDB().insertTask(running));
}

int TestPollers::taskQueries() const
{
    return m_server.requests().size();
}

void TestPollers::pausedPollerSkipsCycles()
{
    TaskLoopThread poller(false);
    poller.setInterval(150);
    poller.setSleepStep(10);
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(taskQueries() >= 2, 20000);

    poller.pause();
    QTest::qWait(300); // a cycle under way when pausing may still finish
    const int paused = taskQueries();
    QTest::qWait(600);
    QCOMPARE(taskQueries(), paused);

    poller.resume();
    QTRY_VERIFY_WITH_TIMEOUT(taskQueries() > paused, 20000);
    poller.stop();
    QVERIFY(poller.wait(10000));
}

void TestPollers::stopEndsAHangingRequest()
{
    m_handler = [](const TestRequest &) {
        TestResponse r;
        r.hang = true;
        return r;
    };
    TaskLoopThread poller(true);
    poller.start();
    QTRY_COMPARE_WITH_TIMEOUT(taskQueries(), 1, 20000);
    QElapsedTimer clock;
    clock.start();
    poller.stop();
    QVERIFY(poller.wait(10000));
    // Well below the request's own 10 s limit.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    m_server.releaseHanging();
}

void TestPollers::syncidMovedMeanwhileIsKept()
{
    CConfig *config = CConfig::instance();
    config->setLocalSyncid("5");
    m_handler = [config](const TestRequest &) {
        // A new login moves the id while the change query is under way.
        config->setLocalSyncid("77");
        TestResponse r;
        r.body = R"({"errcode":0,"syncid":"9","tasks":[],"jobsgrp":[]})";
        return r;
    };
    CTaskLoop loop;
    QCOMPARE(loop.sync(), CTaskLoop::SyncOutcome::Merged);
    QCOMPARE(config->localSyncid(), QStringLiteral("77"));
    QCOMPARE(getSyncId("u1"), QString());
    QVERIFY(m_server.requests().at(0).target.contains("syncid=5&uid=u1"));
}

QTEST_GUILESS_MAIN(TestPollers)
#include "test_pollers.moc"
