// The cancel requests of CTaskAction against a real HTTP server on 127.0.0.1:
// what goes on the wire and how each answer becomes the caller's result.

#include "client/core/cconfig.h"
#include "client/tracking/ctaskaction.h"
#include "tests/support/testserver.h"

#include <QUrlQuery>
#include <QtTest>

// The handler installed in initTestCase reads m_answer and m_status each time a request arrives,
// so every test sets both fields before calling CTaskAction. Each call then gets that canned
// reply.
class TestCTaskAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void formFields();
    void unreachableServiceIsNetworkFailure();

private:
    TestServer m_server;
    QByteArray m_answer;
    // 200 unless a data row asks for another status. The server sends this status with the body
    // whatever the body holds.
    int m_status = 200;
};

void TestCTaskAction::initTestCase()
{
    QVERIFY(m_server.start());
    // Captures this, not the values, so a later assignment to m_answer or m_status changes the
    // very next reply.
    m_server.setHandler([this](const TestRequest &) {
        TestResponse r;
        r.status = m_status;
        r.body = m_answer;
        return r;
    });
    // Sends CTaskAction's requests to the local server. unreachableServiceIsNetworkFailure changes
    // this base and sets it back.
    CConfig::instance()->setApiBase(m_server.base());
}

void TestCTaskAction::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("expected");
    QTest::newRow("cancelled") << QByteArray(R"({"errcode":0})") << 200 << 0;
    QTest::newRow("already cancelled") << QByteArray(R"({"errcode":1})") << 200 << 1;
    QTest::newRow("finished") << QByteArray(R"({"errcode":40020,"message":"done"})") << 200 << 40020;
    // Every answer that gives no usable integer errcode becomes 404. In the rows below, 0.9 is not
    // rounded down to 0, a value too large for a 32-bit int is not wrapped, and HTTP 502 is
    // rejected even with a valid body.
    QTest::newRow("errcode not a number") << QByteArray(R"({"errcode":null})") << 200 << 404;
    QTest::newRow("errcode fractional") << QByteArray(R"({"errcode":0.9})") << 200 << 404;
    QTest::newRow("errcode past 32 bits") << QByteArray(R"({"errcode":4294967296})") << 200 << 404;
    QTest::newRow("no errcode") << QByteArray(R"({"message":"x"})") << 200 << 404;
    QTest::newRow("not json") << QByteArray("<html>busy</html>") << 200 << 404;
    QTest::newRow("json array") << QByteArray("[0]") << 200 << 404;
    QTest::newRow("empty") << QByteArray() << 200 << 404;
    QTest::newRow("server error") << QByteArray(R"({"errcode":0})") << 502 << 404;
}

void TestCTaskAction::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(int, expected);
    m_answer = answer;
    m_status = status;
    CTask task;
    task.taskId = QStringLiteral("T1");
    CTaskAction action;
    // Both calls get the same reply, so the two requests must map answers to results in the same
    // way.
    QCOMPARE(action.cancelTask(task, 1), expected);
    QCOMPARE(action.cancelJob(QStringLiteral("J1"), 0), expected);
}

void TestCTaskAction::formFields()
{
    m_answer = R"({"errcode":0})";
    m_status = 200;
    m_server.clearRequests();
    CTask task;
    // A space, an ampersand and an equals sign in the id check that it is form-encoded and not
    // pasted in raw.
    task.taskId = QStringLiteral("T 1&IsCancelSave=9");
    CTaskAction action;
    QCOMPARE(action.cancelTask(task, 0), 0);
    QCOMPARE(action.cancelJob(QStringLiteral("J/2"), 1), 0);

    const QList<TestRequest> requests = m_server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, QByteArray("POST"));
    QCOMPARE(requests.at(0).target, QByteArray("/v2.0/task/cancel"));
    // An id cannot add form fields of its own.
    QCOMPARE(requests.at(0).body, QByteArray("IsCancelSave=0&taskid=T%201%26IsCancelSave%3D9"));
    const QUrlQuery form(QString::fromLatin1(requests.at(0).body));
    // Decoding the sent form gives back the exact id. Encoding on the client and decoding on the
    // server lose nothing.
    QCOMPARE(form.queryItemValue(QStringLiteral("taskid"), QUrl::FullyDecoded), task.taskId);
    QCOMPARE(requests.at(1).target, QByteArray("/v2.0/job/cancel"));
    // The second argument becomes IsCancelSave. Here it is 1, and the slash in the job id is sent
    // as %2F.
    QCOMPARE(requests.at(1).body, QByteArray("IsCancelSave=1&jobid=J%2F2"));
}

void TestCTaskAction::unreachableServiceIsNetworkFailure()
{
    TestServer closed;
    QVERIFY(closed.start());
    const QString base = closed.base();
    closed.close();
    CConfig::instance()->setApiBase(base);
    CTask task;
    task.taskId = QStringLiteral("T1");
    QCOMPARE(CTaskAction().cancelTask(task, 1), 404);
    // Sets the base back so any test that runs after this one reaches m_server again.
    CConfig::instance()->setApiBase(m_server.base());
}

QTEST_GUILESS_MAIN(TestCTaskAction)
#include "test_ctaskaction.moc"
