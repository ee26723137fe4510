// fetchStorageCredentials and RefreshTokenThread against a credential
// endpoint on 127.0.0.1.
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/loghandler.h"
#include "client/net/refreshtokenthread.h"
#include "client/net/storagecredentials.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a success answer with fixed key id, secret and token, and the expiry written as a UTC ISO
// date ending in Z. Callers pass now plus 3600 s, so renewed credentials stay valid for an hour.
QByteArray credentialAnswer(const QDateTime &expire)
{
    return "{\"errcode\":0,\"AccessKeyId\":\"STS.id\",\"KeySecret\":\"sec\",\"Token\":\"st-token\",\"Expire\":\""
           + expire.toUTC().toString(Qt::ISODate).toUtf8() + "\"}";
}

// The 2001 expiry is long past, so a refresher with active uploads always finds these credentials
// due. Their distinct values show whether a fetch replaced them.
StorageCredentials oldCredentials()
{
    return {QStringLiteral("old-id"), QStringLiteral("old-secret"), QStringLiteral("old-token"),
            QDateTime(QDate(2001, 1, 1), QTime(0, 0))};
}

} // namespace

class TestStorageCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void attemptsWhileNotJson_data();
    void attemptsWhileNotJson();
    void refusedClearsSecurityToken();
    void hugeRefusalIsLoggedCut();
    void storesCredentialsInLocalTime();

    void refresherIdleWithoutUploads();
    void refresherWaitsOutsideMargin();
    void refresherRenewsInsideMargin();
    void refresherPausesAfterFailure();

private:
    void runRefresher(RefreshTokenThread &thread, int failurePauseMs = 30000);
    TestServer m_server;
};

// The API base points at the local server, so the token request goes there. The uid contains a
// space so that its encoding can be checked: "u 1" is sent as uid=u%201.
void TestStorageCredentials::initTestCase()
{
    QDir::setCurrent(qEnvironmentVariable("SKYREND_TEST_TMP"));
    QVERIFY(m_server.start());
    CConfig::instance()->setApiBase(m_server.base());
    CUser::instance()->setUid(QStringLiteral("u 1"));
    LogHandler::install();
}

// Each test starts from expired old credentials, a margin of 10 (minutes, judging by the 1-minute
// case below), no active uploads and no log.
void TestStorageCredentials::init()
{
    m_server.clearRequests();
    CUser::instance()->setStorageCredentials(oldCredentials());
    CUser::instance()->setStsRefreshMargin(10);
    CConfig::instance()->setActiveUploads(0);
    QFile::remove(LogHandler::logFilePath());
}

// badAnswers is how many non-JSON answers come before a JSON one. A value of 99 is more than any
// number of attempts, so that row shows the fetch gives up after five.
void TestStorageCredentials::attemptsWhileNotJson_data()
{
    QTest::addColumn<int>("badAnswers");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("ok");
    QTest::newRow("never JSON: five attempts, nothing changes") << 99 << 5 << false;
    QTest::newRow("JSON at the third attempt") << 2 << 3 << true;
    QTest::newRow("JSON at the fifth attempt") << 4 << 5 << true;
}

void TestStorageCredentials::attemptsWhileNotJson()
{
    QFETCH(int, badAnswers);
    QFETCH(int, requests);
    QFETCH(bool, ok);
    int served = 0;
    // The counter is captured by reference across requests. The bad answers keep status 200, so
    // the retries are driven by the body not being JSON, not by the status.
    m_server.setHandler([&served, badAnswers](const TestRequest &) {
        if (served++ < badAnswers)
            return TestResponse{200, "<html>maintenance</html>", {}};
        return TestResponse{200, credentialAnswer(QDateTime::currentDateTime().addSecs(3600)), {}};
    });
    QCOMPARE(fetchStorageCredentials(), ok);
    QCOMPARE(m_server.requests().size(), requests);
    QCOMPARE(m_server.requests()[0].target, QByteArray("/v2.0/token?uid=u%201"));
    const StorageCredentials now = CUser::instance()->storageCredentials();
    // A run of non-JSON answers leaves the old credentials entirely in place, unlike the refusal
    // below, which clears the token.
    QCOMPARE(now.securityToken, ok ? QStringLiteral("st-token") : QStringLiteral("old-token"));
    QCOMPARE(now.accessKeyId, ok ? QStringLiteral("STS.id") : QStringLiteral("old-id"));
}

// A JSON answer with a non-zero errcode is not retried, so there is one request. It clears only
// the security token and keeps the key id.
void TestStorageCredentials::refusedClearsSecurityToken()
{
    m_server.setHandler([](const TestRequest &) { return TestResponse{200, "{\"errcode\":40100}", {}}; });
    QVERIFY(!fetchStorageCredentials());
    QCOMPARE(m_server.requests().size(), 1);
    const StorageCredentials now = CUser::instance()->storageCredentials();
    QCOMPARE(now.securityToken, QString());
    QCOMPARE(now.accessKeyId, QStringLiteral("old-id"));
    QFile log(LogHandler::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll())
                .startsWith(QStringLiteral("异常信息: 获取Token失败，服务器返回：{\"errcode\":40100} (")));
}

// The quote keeps 2048 bytes of the answer and states how many were dropped, here answer.size() -
// 2048, so the log stays under 4096 characters.
void TestStorageCredentials::hugeRefusalIsLoggedCut()
{
    // A refusal of 6 MB (under the answer limit) is quoted with a bound.
    const QByteArray answer = "{\"errcode\":40100,\"message\":\"" + QByteArray(6 * 1024 * 1024, 'm') + "\"}";
    m_server.setHandler([answer](const TestRequest &) { return TestResponse{200, answer, {}}; });
    QVERIFY(!fetchStorageCredentials());
    QFile log(LogHandler::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.size() < 4096, qPrintable(QString::number(text.size())));
    QVERIFY(text.startsWith(QStringLiteral("异常信息: 获取Token失败，服务器返回：{\"errcode\":40100,\"message\":\"mmm")));
    QVERIFY(text.contains(QStringLiteral("…[cut %1 bytes]").arg(answer.size() - 2048)));
}

void TestStorageCredentials::storesCredentialsInLocalTime()
{
    m_server.setHandler([](const TestRequest &) {
        return TestResponse{200,
                            "{\"errcode\":0,\"AccessKeyId\":\"STS.a\",\"KeySecret\":\"k\",\"Token\":\"t\","
                            "\"Expire\":\"2030-01-02T03:04:05Z\"}",
                            {}};
    });
    QVERIFY(fetchStorageCredentials());
    const StorageCredentials now = CUser::instance()->storageCredentials();
    QCOMPARE(now.accessKeyId, QStringLiteral("STS.a"));
    QCOMPARE(now.keySecret, QStringLiteral("k"));
    QCOMPARE(now.securityToken, QStringLiteral("t"));
    // The tests run with TZ=Asia/Shanghai (UTC+8).
    QCOMPARE(now.expire.timeSpec(), Qt::LocalTime);
    // 03:04:05Z at UTC+8 reads 11:04:05 in local time.
    QCOMPARE(now.expire.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), QStringLiteral("2030-01-02 11:04:05"));
}

// The third period is the pause after a failed fetch. The default of 30 s keeps a failing fetch
// from repeating during a test.
void TestStorageCredentials::runRefresher(RefreshTokenThread &thread, int failurePauseMs)
{
    thread.setPeriods(10, 50, failurePauseMs);
    thread.start();
}

// With no active upload the refresher stays idle even though the credentials expired long ago.
// Setting the count to 1 then triggers exactly one renewal.
void TestStorageCredentials::refresherIdleWithoutUploads()
{
    m_server.setHandler([](const TestRequest &) {
        return TestResponse{200, credentialAnswer(QDateTime::currentDateTime().addSecs(3600)), {}};
    });
    RefreshTokenThread thread;
    QSignalSpy refreshed(&thread, &RefreshTokenThread::OnRefresh);
    runRefresher(thread); // credentials long expired, but no upload runs
    QTest::qWait(800);
    QCOMPARE(m_server.requests().size(), 0);
    QCOMPARE(refreshed.size(), 0);

    // Once an upload starts, the expired credentials are renewed.
    CConfig::instance()->setActiveUploads(1);
    QTRY_COMPARE(refreshed.size(), 1);
    QCOMPARE(m_server.requests().size(), 1);
    // stop() has to end the thread's loop, because wait() gives up after 5 s.
    thread.stop();
    QVERIFY(thread.wait(5000));
}

void TestStorageCredentials::refresherWaitsOutsideMargin()
{
    CUser::instance()->setStsRefreshMargin(1);
    StorageCredentials c = oldCredentials();
    // With a 1-minute margin, an expiry 62 s away stays outside the margin for about 2 s. That is
    // why nothing is requested within the first 1000 ms, and why a renewal is expected within 5 s.
    c.expire = QDateTime::currentDateTime().addSecs(62); // one minute margin plus 2 s
    CUser::instance()->setStorageCredentials(c);
    CConfig::instance()->setActiveUploads(1);
    m_server.setHandler([](const TestRequest &) {
        return TestResponse{200, credentialAnswer(QDateTime::currentDateTime().addSecs(3600)), {}};
    });

    RefreshTokenThread thread;
    QSignalSpy refreshed(&thread, &RefreshTokenThread::OnRefresh);
    runRefresher(thread);
    QTest::qWait(1000);
    QCOMPARE(m_server.requests().size(), 0);
    // Inside the margin now: one request, one OnRefresh, then quiet again
    // because the new credentials are valid for an hour.
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, 5000);
    QTest::qWait(500);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(CUser::instance()->storageCredentials().securityToken, QStringLiteral("st-token"));
    thread.stop();
    QVERIFY(thread.wait(5000));
}

// An expiry 5 minutes away is inside the 10-minute margin set by init, so renewal starts at once.
// A count of 2 shows that any non-zero number of uploads is enough.
void TestStorageCredentials::refresherRenewsInsideMargin()
{
    StorageCredentials c = oldCredentials();
    c.expire = QDateTime::currentDateTime().addSecs(5 * 60);
    CUser::instance()->setStorageCredentials(c);
    CConfig::instance()->setActiveUploads(2);
    m_server.setHandler([](const TestRequest &) {
        return TestResponse{200, credentialAnswer(QDateTime::currentDateTime().addSecs(3600)), {}};
    });
    RefreshTokenThread thread;
    QSignalSpy refreshed(&thread, &RefreshTokenThread::OnRefresh);
    runRefresher(thread);
    QTRY_COMPARE(refreshed.size(), 1);
    QCOMPARE(m_server.requests().size(), 1);
    thread.stop();
    QVERIFY(thread.wait(5000));
}

void TestStorageCredentials::refresherPausesAfterFailure()
{
    CConfig::instance()->setActiveUploads(1);
    m_server.setHandler([](const TestRequest &) { return TestResponse{200, "{\"errcode\":500}", {}}; });
    RefreshTokenThread thread;
    QSignalSpy refreshed(&thread, &RefreshTokenThread::OnRefresh);
    // A 1500 ms failure pause means no second request at 900 ms, but one well within the next 4 s.
    runRefresher(thread, 1500);
    QTRY_COMPARE(refreshed.size(), 1); // emitted whatever the result
    QTest::qWait(900);
    QCOMPARE(m_server.requests().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 2, 4000);
    thread.stop();
    QVERIFY(thread.wait(5000));
}

QTEST_GUILESS_MAIN(TestStorageCredentials)
#include "test_storagecredentials.moc"
