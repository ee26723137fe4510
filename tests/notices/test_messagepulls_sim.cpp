// The offline and unread message pulls against the simulator, all the way
// to the pop-up a user sees: each offline answer (Base64 push messages,
// plain and quoted; empty, object, broken, not Base64), handed out once;
// each unread answer ("count" as text or number, 0, not a number, missing,
// errcode missing or not 0); the token and the percent-encoded uid on the
// wire.
#include "client/app/sessionnotices.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/messaging/pulloutlinemsgqthread.h"
#include "client/messaging/pullunreadmsgthread.h"
#include "client/messaging/pushchannel.h"
#include "client/net/api/serviceapi.h"
#include "client/notices/pushmessagedialog.h"
#include "tests/support/simfixture.h"

#include <QSignalSpy>
#include <QtTest>

// initTestCase starts the simulator once and logs in. Each test then gets a fresh SessionNotices
// fed by a PushChannel, runs the pull threads and checks both what the simulator received and
// which dialogs the notices keep.
class TestMessagePullsSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void offlineAnswers_data();
    void offlineAnswers();
    void offlineHandedOutOnce();
    void offlineRequestCarriesTokenAndEncodedUid();
    void unreadAnswers_data();
    void unreadAnswers();

private:
    // Runs one pull to its end and delivers what it queued.
    static bool runToEnd(QThread *thread);
    // Titles of every message dialog the notices keep, in their list order.
    QStringList shownTitles() const;

    SimFixture m_sim;
    // The token the login returned; the pulls must send it as a Bearer Authorization header.
    QString m_token;
    // Parent of the notices and the push channel, so the one delete in cleanup removes both and,
    // with them, their dialogs.
    QObject *m_owner = nullptr;
    SessionNotices *m_notices = nullptr;
    PushChannel *m_push = nullptr;
};

void TestMessagePullsSim::initTestCase()
{
    // Registered before any pull runs because OnMessage carries MessagePack from the pull thread
    // to the main thread through queued connections.
    MessagePack::registerMetaType();
    // start() returns an error text, empty on success.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The login must succeed against the simulator with errcode 0. Its token is then stored in the
    // config so the pulls send it.
    const QJsonObject login = JsonValues::parseObject(ServiceApi::login("13800138000", "render123"));
    QCOMPARE(JsonValues::errcode(login), 0);
    m_token = JsonValues::text(login, "token");
    CConfig::instance()->setToken(m_token);
    // The uid the control calls below queue messages and counts for.
    CUser::instance()->setUid(QStringLiteral("10001"));
    CUser::instance()->setNickname(QStringLiteral("演示用户"));
}

void TestMessagePullsSim::cleanupTestCase()
{
    m_sim.stop();
}

void TestMessagePullsSim::init()
{
    // What the window does: each pulled text goes through the push
    // dispatch, each notice to the pop-ups.
    m_owner = new QObject;
    // No window or task list is given; these tests use only the pop-ups.
    m_notices = new SessionNotices(nullptr, nullptr, m_owner);
    m_push = new PushChannel(m_owner);
    connect(m_push, &PushChannel::pushMessage, m_notices, &SessionNotices::ShowPushMessage);
    // Recorded requests and injected faults are cleared so each test sees only its own.
    m_sim.clearRequests();
    m_sim.clearFaults();
}

void TestMessagePullsSim::cleanup()
{
    delete m_owner;
    m_owner = nullptr;
    // Restored because offlineRequestCarriesTokenAndEncodedUid sets a different uid.
    CUser::instance()->setUid(QStringLiteral("10001"));
}

bool TestMessagePullsSim::runToEnd(QThread *thread)
{
    thread->start();
    // Returns false after 30 s so a stuck pull fails the test instead of hanging it.
    if (!thread->wait(30000))
        return false;
    // The queued signals were posted before the thread ended.
    QCoreApplication::sendPostedEvents();
    // A second pass handles whatever the delivered slots posted in turn.
    QCoreApplication::processEvents();
    return true;
}

QStringList TestMessagePullsSim::shownTitles() const
{
    QStringList titles;
    for (PushMessageDialog *dialog : m_notices->messageDialogs())
        titles << dialog->message().title;
    return titles;
}

void TestMessagePullsSim::offlineAnswers_data()
{
    // queue is the body posted to the simulator's /offline control. It holds either messages for
    // the simulator to serve, with an optional quoted flag, or a raw answer body returned as it
    // is.
    QTest::addColumn<QJsonObject>("queue");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("invalid");
    const QJsonObject system{{"mtype", 2}, {"msgtype", 2}, {"title", "系统维护通知"}, {"link", ""}, {"linktype", 0}};
    QTest::newRow("type 2, plain") << QJsonObject{{"messages", QJsonArray{system}}} << QStringList{"系统维护通知"}
                                   << false;
    QTest::newRow("type 2, quoted") << QJsonObject{{"messages", QJsonArray{system}}, {"quoted", true}}
                                    << QStringList{"系统维护通知"} << false;
    QJsonObject second = system;
    second.insert("title", "第二条 \"引号\"");
    QTest::newRow("two, in order") << QJsonObject{{"messages", QJsonArray{system, second}}}
                                   << QStringList{"系统维护通知", "第二条 \"引号\""} << false;
    // These four answers produce no message and no error log.
    QTest::newRow("[]") << QJsonObject{{"raw", "[]"}} << QStringList() << false;
    QTest::newRow("{}") << QJsonObject{{"raw", "{}"}} << QStringList() << false;
    QTest::newRow("empty") << QJsonObject{{"raw", ""}} << QStringList() << false;
    QTest::newRow("not JSON") << QJsonObject{{"raw", "<html>502</html>"}} << QStringList() << false;
    // Not Base64: one critical log line. OnMessage is still emitted once, but PushChannel shows
    // nothing for it.
    QTest::newRow("element not Base64") << QJsonObject{{"raw", "[\"%%%not base64%%%\"]"}} << QStringList() << true;
}

void TestMessagePullsSim::offlineAnswers()
{
    QFETCH(QJsonObject, queue);
    QFETCH(QStringList, titles);
    QFETCH(bool, invalid);
    // Every queue goes to the logged-in uid.
    queue.insert("uid", "10001");
    QCOMPARE(m_sim.control("POST", "/offline", queue).value("errcode").toInt(), 0);
    // Declared before the pull so the expected critical log is not reported as a test failure.
    if (invalid)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^接收到无效的消息：")));
    PullOutlineMsgQThread pull;
    connect(&pull, &PullOutlineMsgQThread::OnMessage, m_push, &PushChannel::HandleMsg);
    // The spy counts raw emissions, including one that PushChannel drops.
    QSignalSpy messages(&pull, &PullOutlineMsgQThread::OnMessage);
    QVERIFY(runToEnd(&pull));
    QCOMPARE(messages.count(), invalid ? 1 : titles.size());
    QCOMPARE(shownTitles(), titles);
    // One pull sends exactly one offline request.
    QCOMPARE(m_sim.requests("/v2.0/sync/offline").size(), 1);
}

void TestMessagePullsSim::offlineHandedOutOnce()
{
    // A promotion, msgtype 1, so it gets its own dialog rather than the private-message one.
    const QJsonObject promo{{"mtype", 2}, {"msgtype", 1}, {"title", "双十二优惠"}, {"link", "https://example.test/"},
                            {"linktype", 0}, {"content", "c"}, {"thumbImg", ""}};
    m_sim.control("POST", "/offline", {{"uid", "10001"}, {"messages", QJsonArray{promo}}, {"quoted", true}});
    PullOutlineMsgQThread first;
    connect(&first, &PullOutlineMsgQThread::OnMessage, m_push, &PushChannel::HandleMsg);
    QVERIFY(runToEnd(&first));
    QCOMPARE(shownTitles(), QStringList{"双十二优惠"});
    PullOutlineMsgQThread second;
    connect(&second, &PullOutlineMsgQThread::OnMessage, m_push, &PushChannel::HandleMsg);
    QSignalSpy again(&second, &PullOutlineMsgQThread::OnMessage);
    QVERIFY(runToEnd(&second));
    // The simulator hands a queued message out once, so the second pull emits nothing and the
    // dialog count stays at one.
    QCOMPARE(again.count(), 0);
    QCOMPARE(shownTitles().size(), 1);
}

void TestMessagePullsSim::offlineRequestCarriesTokenAndEncodedUid()
{
    {
        PullOutlineMsgQThread pull;
        QVERIFY(runToEnd(&pull));
        PullUnReadMsgThread unread;
        QVERIFY(runToEnd(&unread));
    }
    for (const char *path : {"/v2.0/sync/offline", "/v2.0/sync/unread"}) {
        const QJsonArray asked = m_sim.requests(QLatin1String(path));
        QCOMPARE(asked.size(), 1);
        const QJsonObject request = asked.first().toObject();
        QCOMPARE(request.value("method").toString(), QStringLiteral("GET"));
        // Only the uid goes in the query; the token travels in the header.
        QCOMPARE(request.value("query").toString(), QStringLiteral("uid=10001"));
        QCOMPARE(request.value("headers").toObject().value("Authorization").toString(), "Bearer " + m_token);
    }
    m_sim.clearRequests();

    // A uid that would add a parameter of its own stays one value. The
    // service refuses it (not the caller): nothing is shown.
    CUser::instance()->setUid(QStringLiteral("10001&uid=10002 x"));
    PullOutlineMsgQThread pull;
    QSignalSpy messages(&pull, &PullOutlineMsgQThread::OnMessage);
    QVERIFY(runToEnd(&pull));
    PullUnReadMsgThread unread;
    QSignalSpy counts(&unread, &PullUnReadMsgThread::OnRead);
    QVERIFY(runToEnd(&unread));
    for (const char *path : {"/v2.0/sync/offline", "/v2.0/sync/unread"}) {
        const QJsonArray asked = m_sim.requests(QLatin1String(path));
        QCOMPARE(asked.size(), 1);
        // & becomes %26, = becomes %3D and a space %20, so the whole uid stays one value.
        QCOMPARE(asked.first().toObject().value("query").toString(), QStringLiteral("uid=10001%26uid%3D10002%20x"));
    }
    // The simulator has no such uid and refuses it, so neither pull emits anything.
    QCOMPARE(messages.count(), 0);
    QCOMPARE(counts.count(), 0);
}

void TestMessagePullsSim::unreadAnswers_data()
{
    QTest::addColumn<QJsonValue>("count");   // set through /unread (undefined: left as is)
    QTest::addColumn<QString>("faultBody"); // else the whole answer
    QTest::addColumn<int>("shown");         // 0: nothing
    QTest::newRow("\"3\"") << QJsonValue("3") << QString() << 3;
    QTest::newRow("3 as a number") << QJsonValue(3) << QString() << 3;
    // The line feed is dropped and "1\n2" reads as 12.
    QTest::newRow("line feed removed") << QJsonValue("1\n2") << QString() << 12;
    // "0", text, negative and fractional counts all raise no pop-up.
    QTest::newRow("\"0\"") << QJsonValue("0") << QString() << 0;
    QTest::newRow("\"x\"") << QJsonValue("x") << QString() << 0;
    QTest::newRow("\"-2\"") << QJsonValue("-2") << QString() << 0;
    QTest::newRow("3.5") << QJsonValue(3.5) << QString() << 0;
    // Null is posted as the count, so the answer carries no usable count.
    QTest::newRow("count missing") << QJsonValue(QJsonValue::Null) << QString() << 0;
    // Undefined skips the /unread control; the fault body then replaces the whole answer.
    QTest::newRow("errcode not 0") << QJsonValue(QJsonValue::Undefined) << "{\"errcode\":40100,\"count\":\"3\"}" << 0;
    QTest::newRow("errcode missing") << QJsonValue(QJsonValue::Undefined) << "{\"count\":\"3\"}" << 0;
    QTest::newRow("not JSON") << QJsonValue(QJsonValue::Undefined) << "<html>" << 0;
}

void TestMessagePullsSim::unreadAnswers()
{
    QFETCH(QJsonValue, count);
    QFETCH(QString, faultBody);
    QFETCH(int, shown);
    if (!count.isUndefined())
        QCOMPARE(m_sim.control("POST", "/unread", {{"uid", "10001"}, {"count", count}}).value("errcode").toInt(), 0);
    if (!faultBody.isEmpty())
        m_sim.fault({{"path", "/v2.0/sync/unread"}, {"server", "api"}, {"status", 200}, {"body", faultBody},
                     {"contentType", "application/json"}});
    PullUnReadMsgThread pull;
    connect(&pull, &PullUnReadMsgThread::OnRead, m_notices, &SessionNotices::HandleUnReadMsg);
    QVERIFY(runToEnd(&pull));
    // Nothing shown means no dialog at all, not an empty one.
    if (shown == 0) {
        QVERIFY(shownTitles().isEmpty());
        return;
    }
    // The count is placed into the title, 3 giving the first row's text.
    QCOMPARE(shownTitles(),
             QStringList{QStringLiteral("您有%1条未读私信消息，详情请点击查看按钮").arg(shown)});
    // The unread count is shown in the private-message dialog, type 3.
    QCOMPARE(m_notices->privateMessageDialog()->message().msgtype, 3);
}

// QTEST_MAIN gives a QApplication, which the dialogs as widgets require.
QTEST_MAIN(TestMessagePullsSim)
#include "test_messagepulls_sim.moc"
