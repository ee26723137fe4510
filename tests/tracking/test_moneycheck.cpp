// The payment and balance checks of MoneyCheck against a real HTTP server on
// 127.0.0.1: the request, the ResultMessage for each answer, the retries and
// that the access token never reaches a log line.

#include "client/core/cconfig.h"
#include "client/tracking/moneycheck.h"
#include "client/tracking/resultmessage.h"
#include "tests/support/testserver.h"

#include <QtTest>

namespace {

// Every message text logged while capture is installed. g_previous keeps the handler that was
// replaced, so the output still reaches it.
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log << message;
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

class TestMoneyCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void checkTask_data();
    void checkTask();
    void checkTaskRequestIsEncoded();
    void tokenNeverLogged();
    void checkBalance_data();
    void checkBalance();
    void checkBalanceUidIsEncoded();
    void resultMessageFromJson();

private:
    TestServer m_server;
    QList<TestResponse> m_answers; // served in order; the last one repeats
};

void TestMoneyCheck::initTestCase()
{
    QVERIFY(m_server.start());
    // Answers come from m_answers in order, and the last one repeats. init empties the list before
    // each test.
    m_server.serveInOrder(&m_answers);
    CConfig::instance()->setApiBase(m_server.base());
    // The + and / in the token must be percent-encoded in the request.
    CConfig::instance()->setToken(QStringLiteral("tok+en/1"));
}

void TestMoneyCheck::init()
{
    m_server.clearRequests();
    m_answers.clear();
}

static TestResponse answer(const QByteArray &body, int status = 200)
{
    TestResponse r;
    r.status = status;
    r.body = body;
    return r;
}

void TestMoneyCheck::checkTask_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("url");
    // Only errcode -1 counts as paid. 0 carries the message and payment url. An empty body and an
    // unparseable body both become 404 with different messages. Any other code is passed on with
    // its message.
    QTest::newRow("-1 paid") << QByteArray(R"({"errcode":-1})") << true << -1 << QString() << QString();
    QTest::newRow("0 owes money") << QByteArray(R"({"errcode":0,"message":"欠费","url":"https://pay.test/r"})")
                                  << false << 0 << QStringLiteral("欠费") << QStringLiteral("https://pay.test/r");
    QTest::newRow("empty") << QByteArray() << false << 404 << QStringLiteral("服务器返回空") << QString();
    QTest::newRow("{}") << QByteArray("{}") << false << 404 << QStringLiteral("服务器返回异常") << QString();
    QTest::newRow("not json") << QByteArray("<html>") << false << 404 << QStringLiteral("服务器返回异常") << QString();
    QTest::newRow("other code") << QByteArray(R"({"errcode":40400,"message":"no task"})") << false << 40400
                                << QStringLiteral("no task") << QString();
}

void TestMoneyCheck::checkTask()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, paid);
    QFETCH(int, errcode);
    QFETCH(QString, message);
    QFETCH(QString, url);
    m_answers << answer(body);

    MoneyCheck check;
    int notified = 0;
    ResultMessage seen;
    // Copies the ResultMessage and counts the signals: each check must notify exactly once.
    connect(&check, &MoneyCheck::OnCheckCompleted, this, [&](ResultMessage *msg) {
        ++notified;
        seen = *msg;
    });
    QCOMPARE(check.checkTask(QStringLiteral("T1")), paid);
    QCOMPARE(notified, 1);
    QCOMPARE(seen.errcode, errcode);
    QCOMPARE(seen.message, message);
    QCOMPARE(seen.url, url);
    QCOMPARE(m_server.requests().size(), 1);
}

void TestMoneyCheck::checkTaskRequestIsEncoded()
{
    m_answers << answer(R"({"errcode":-1})");
    QVERIFY(MoneyCheck().checkTask(QStringLiteral("T1&uid=2")));
    const TestRequest request = m_server.requests().value(0);
    QCOMPARE(request.method, QByteArray("GET"));
    // The id cannot add parameters of its own, and the token is encoded with + as %2B and / as
    // %2F.
    QCOMPARE(request.target, QByteArray("/v2.0/task/IsOwnMoney?taskid=T1%26uid%3D2&access_token=tok%2Ben%2F1"));
}

void TestMoneyCheck::tokenNeverLogged()
{
    // The first check gets the paid answer, and the second gets the repeating 500. Both the
    // success path and the failure path must log.
    m_answers << answer(R"({"errcode":-1})") << answer("{}", 500);
    g_log.clear();
    g_previous = qInstallMessageHandler(capture);
    MoneyCheck check;
    QVERIFY(check.checkTask(QStringLiteral("T1")));
    QVERIFY(!check.checkTask(QStringLiteral("T1")));
    // The previous handler is put back before the checks, so a failing check does not leave
    // capture installed.
    qInstallMessageHandler(g_previous);
    QVERIFY(!g_log.isEmpty());
    const QString all = g_log.join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(QStringLiteral("tok%2Ben")) && !all.contains(QStringLiteral("tok+en")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("IsOwnMoney")), qPrintable(all));
}

void TestMoneyCheck::checkBalance_data()
{
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests");
    const QString noUser = QStringLiteral("当前用户不存在，请重新登录客户端。");
    const QString poor = QStringLiteral("余额不足，请充值后重新提交。");
    // The ok field decides. Success needs ok 1, even when errcode is missing, and 40400 means the
    // user is unknown.
    QTest::newRow("ok 1") << QList<QByteArray>{R"({"errcode":0,"ok":1})"} << true << QString() << 1;
    QTest::newRow("ok 0") << QList<QByteArray>{R"({"errcode":0,"ok":0})"} << false << poor << 1;
    QTest::newRow("ok missing") << QList<QByteArray>{R"({"errcode":0})"} << false << poor << 1;
    QTest::newRow("errcode missing, ok 1") << QList<QByteArray>{R"({"ok":1})"} << true << QString() << 1;
    QTest::newRow("unknown user") << QList<QByteArray>{R"({"errcode":40400})"} << false << noUser << 1;
    // Unreadable answers are retried. Two of them and then a good one take 3 requests, and an
    // answer that never becomes readable stops after 5.
    QTest::newRow("two unreadable, then ok")
        << QList<QByteArray>{"<html>", "", R"({"errcode":0,"ok":1})"} << true << QString() << 3;
    QTest::newRow("never readable") << QList<QByteArray>{"<html>"} << false << QStringLiteral("unchanged") << 5;
}

void TestMoneyCheck::checkBalance()
{
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(bool, result);
    QFETCH(QString, message);
    QFETCH(int, requests);
    for (const QByteArray &body : bodies)
        m_answers << answer(body);

    MoneyCheck check;
    if (message == QLatin1String("unchanged")) {
        // A failure of an earlier check stays the message after 5 unreadable answers.
        m_answers.prepend(answer(R"({"errcode":0,"ok":0})"));
        QVERIFY(!check.checkBalance(QStringLiteral("10001")));
        m_server.clearRequests();
        message = QStringLiteral("余额不足，请充值后重新提交。");
    }
    QCOMPARE(check.checkBalance(QStringLiteral("10001")), result);
    QCOMPARE(check.message(), message);
    QCOMPARE(m_server.requests().size(), requests);
    QCOMPARE(m_server.requests().value(0).target, QByteArray("/v2.0/money/10001"));
}

void TestMoneyCheck::checkBalanceUidIsEncoded()
{
    m_answers << answer(R"({"errcode":0,"ok":1})");
    // The uid is a path segment, so its /, ? and = are encoded.
    QVERIFY(MoneyCheck().checkBalance(QStringLiteral("1/2?x=1")));
    QCOMPARE(m_server.requests().value(0).target, QByteArray("/v2.0/money/1%2F2%3Fx%3D1"));
}

void TestMoneyCheck::resultMessageFromJson()
{
    const ResultMessage fresh;
    QCOMPARE(fresh.errcode, 0);
    QVERIFY(fresh.message.isEmpty() && fresh.url.isEmpty());
    // A missing errcode reads as 0, the same as a default ResultMessage.
    const ResultMessage read = ResultMessage::fromJson(QJsonObject{{"message", "m"}});
    QCOMPARE(read.errcode, 0);
    QCOMPARE(read.message, QStringLiteral("m"));
    QVERIFY(read.url.isEmpty());
}

QTEST_GUILESS_MAIN(TestMoneyCheck)
#include "test_moneycheck.moc"
