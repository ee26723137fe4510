// The start-up lookups against a resolver and a geolocation service on
// 127.0.0.1: what they write into CConfig.
#include "client/core/cconfig.h"
#include "client/core/loghandler.h"
#include "client/net/startuplookups.h"
#include "tests/support/testserver.h"

#include <QFile>
#include <QtTest>

namespace {
// Returns the whole log as UTF-8, or an empty string when the file cannot be opened, so a row that
// logged nothing after init removed the file reads as "no message".
QString readLog()
{
    QFile f(LogHandler::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

// One TestServer is shared by every test. It is started once, and each test reconfigures it
// through configure() and a new handler, so no test depends on another's requests or answers.
class TestStartupLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void resolveServiceHosts_data();
    void resolveServiceHosts();
    void chooseStorageRegion_data();
    void chooseStorageRegion();
    void concurrentLookups();
    void concurrentLookupsWithoutUpdate();

private:
    void configure(const QString &resolverUrl, const QString &geoUrl);
    TestServer m_server;
};

// The server has to be running before configure() reads m_server.base(). The log handler has to be
// installed so that the lookups' messages reach the file that readLog() reads.
void TestStartupLookups::initTestCase()
{
    QVERIFY(m_server.start());
    LogHandler::install();
}

// Removing the log before each row, data rows included, leaves readLog() with only that row's
// messages.
void TestStartupLookups::init()
{
    QFile::remove(LogHandler::logFilePath());
}

// A lookup that is not under test gets an empty URL. The fixed host names and region pairs are
// what the expected values are built from. apiHost carries port 18443, and that port reappears in
// apiBase whether the name or a resolved address is used.
void TestStartupLookups::configure(const QString &resolverUrl, const QString &geoUrl)
{
    writeTestConfig({{QStringLiteral("service/resolverUrl"), resolverUrl},
                     {QStringLiteral("service/geoUrl"), geoUrl},
                     {QStringLiteral("service/apiHost"), QStringLiteral("api.skyrend.test:18443")},
                     {QStringLiteral("service/uploadHost"), QStringLiteral("upload.skyrend.test")},
                     {QStringLiteral("service/previewBase"), QStringLiteral("http://preview.skyrend.test")},
                     {QStringLiteral("regions/northEndpoint"), QStringLiteral("n.oss.test")},
                     {QStringLiteral("regions/northBucket"), QStringLiteral("bn")},
                     {QStringLiteral("regions/eastEndpoint"), QStringLiteral("e.oss.test")},
                     {QStringLiteral("regions/eastBucket"), QStringLiteral("be")},
                     {QStringLiteral("regions/southEndpoint"), QStringLiteral("s.oss.test")},
                     {QStringLiteral("regions/southBucket"), QStringLiteral("bs")}});
}

// status and the two bodies are what the fake resolver returns. The last three columns are the
// bases expected afterwards. Every row but the first expects the configured host names.
void TestStartupLookups::resolveServiceHosts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("apiAnswer");
    QTest::addColumn<QByteArray>("uploadAnswer");
    QTest::addColumn<QString>("apiBase");
    QTest::addColumn<QString>("previewBase");
    QTest::addColumn<QString>("uploadBase");

    QTest::newRow("two addresses: the first, whole")
        << 200 << QByteArray("10.20.30.140;10.20.30.141") << QByteArray("192.168.1.254")
        << "https://10.20.30.140:18443" << "https://10.20.30.140:18443" << "http://192.168.1.254";
    QTest::newRow("answer that is not an address")
        << 200 << QByteArray("evil.example.com") << QByteArray("<html>")
        << "https://api.skyrend.test:18443" << "http://preview.skyrend.test" << "http://upload.skyrend.test";
    QTest::newRow("empty answers")
        << 200 << QByteArray() << QByteArray()
        << "https://api.skyrend.test:18443" << "http://preview.skyrend.test" << "http://upload.skyrend.test";
    QTest::newRow("unspecified address")
        << 200 << QByteArray("0.0.0.0") << QByteArray("::")
        << "https://api.skyrend.test:18443" << "http://preview.skyrend.test" << "http://upload.skyrend.test";
    QTest::newRow("multicast and broadcast")
        << 200 << QByteArray("224.0.0.1;10.0.0.1") << QByteArray("255.255.255.255")
        << "https://api.skyrend.test:18443" << "http://preview.skyrend.test" << "http://upload.skyrend.test";
    QTest::newRow("resolver failing")
        << 503 << QByteArray("10.0.0.1") << QByteArray("10.0.0.2")
        << "https://api.skyrend.test:18443" << "http://preview.skyrend.test" << "http://upload.skyrend.test";
}

void TestStartupLookups::resolveServiceHosts()
{
    QFETCH(int, status);
    QFETCH(QByteArray, apiAnswer);
    QFETCH(QByteArray, uploadAnswer);
    QFETCH(QString, apiBase);
    QFETCH(QString, previewBase);
    QFETCH(QString, uploadBase);

    // An empty geo URL keeps this test to the resolver step alone.
    configure(m_server.base() + QStringLiteral("/d"), QString());
    m_server.clearRequests();
    m_server.setHandler([=](const TestRequest &r) {
        // The handler routes by the target's ending, so the API query gets apiAnswer and every
        // other request gets uploadAnswer. It captures by value, so each row's data stays with the
        // handler.
        return TestResponse{status, r.target.endsWith("api.skyrend.test") ? apiAnswer : uploadAnswer, {}};
    });
    // "stale" never equals an expected value, so a lookup that leaves a base unwritten fails the
    // comparisons below.
    CConfig::instance()->setApiBase(QStringLiteral("stale"));
    CConfig::instance()->setPreviewBase(QStringLiteral("stale"));
    CConfig::instance()->setUploadBase(QStringLiteral("stale"));

    StartupLookups::resolveServiceHosts();

    // The resolver is asked for the names alone, API host first.
    QCOMPARE(m_server.requests().size(), 2);
    // The query is the resolver path plus dn= and the bare name, without port 18443.
    QCOMPARE(m_server.requests()[0].target, QByteArray("/d?dn=api.skyrend.test"));
    QCOMPARE(m_server.requests()[1].target, QByteArray("/d?dn=upload.skyrend.test"));
    QCOMPARE(CConfig::instance()->apiBase(), apiBase);
    QCOMPARE(CConfig::instance()->previewBase(), previewBase);
    QCOMPARE(CConfig::instance()->uploadBase(), uploadBase);
    // An answer that is there but unusable is noted in the log.
    const QString log = readLog();
    // The message is expected only when a 200 answer with a non-empty body still ended in the host
    // name. Take the "multicast and broadcast" row: 200, non-empty, fallback, so the message is
    // expected. The empty and 503 rows expect none.
    const bool unusable = status == 200 && !apiAnswer.isEmpty() && apiBase.contains(QLatin1String("api.skyrend.test"));
    QCOMPARE(log.contains(QStringLiteral("不是可用的地址，改用主机名 api.skyrend.test")), unusable);
}

// The two bad-answer rows end on the north endpoint and bucket, the same pair as one of the
// province rows.
void TestStartupLookups::chooseStorageRegion_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("bucket");

    QTest::newRow("province 上海") << QByteArray("{\"ret\":1,\"province\":\"上海\"}") << "e.oss.test" << "be";
    QTest::newRow("province 广东") << QByteArray("{\"ret\":1,\"province\":\"广东\"}") << "s.oss.test" << "bs";
    QTest::newRow("province 北京") << QByteArray("{\"ret\":1,\"province\":\"北京\"}") << "n.oss.test" << "bn";
    QTest::newRow("ret not 1") << QByteArray("{\"ret\":-1,\"province\":\"广东\"}") << "n.oss.test" << "bn";
    QTest::newRow("not JSON") << QByteArray("var remote_ip_info = {}") << "n.oss.test" << "bn";
}

void TestStartupLookups::chooseStorageRegion()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, endpoint);
    QFETCH(QString, bucket);

    // The geo URL's query string has to reach the server unchanged, as the target check below
    // confirms.
    configure(QString(), m_server.base() + QStringLiteral("/geo?format=json"));
    m_server.clearRequests();
    m_server.setHandler([answer](const TestRequest &) { return TestResponse{200, answer, {}}; });

    StartupLookups::chooseStorageRegion();

    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests()[0].target, QByteArray("/geo?format=json"));
    QCOMPARE(CConfig::instance()->storageEndpoint(), QStringLiteral("http://") + endpoint);
    QCOMPARE(CConfig::instance()->storageBucket(), bucket);
    QCOMPARE(CConfig::instance()->storageBucketHost(), QStringLiteral("http://%1.%2").arg(bucket, endpoint));
}

// Each answer is delayed 1500 ms, so four lookups made one after another would take about 6 s.
// maxOpenConnections of 4 or more shows that they overlapped.
void TestStartupLookups::concurrentLookups()
{
    // Every service answers slowly. All four lookups wait together: the
    // update check goes out at once, by the API host's name.
    configure(m_server.base() + QStringLiteral("/d"), m_server.base() + QStringLiteral("/geo"));
    m_server.clearRequests();
    QList<QByteArray> order; // targets in the order requests arrived
    m_server.setHandler([&order](const TestRequest &r) {
        order << r.target;
        TestResponse response;
        response.delayMs = 1500;
        // Requests are told apart by target: the API name gets one address, the upload name gets
        // two, /geo gets a province, and anything else is treated as the update request.
        if (r.target.endsWith("dn=api.skyrend.test"))
            response.body = "127.0.0.7";
        else if (r.target.endsWith("dn=upload.skyrend.test"))
            response.body = "127.0.0.8;127.0.0.9";
        else if (r.target.startsWith("/geo"))
            response.body = "{\"ret\":1,\"province\":\"广东\"}";
        else
            response.body = "{\"errcode\":0,\"updateinfo\":{}}";
        return response;
    });
    CConfig::instance()->setApiBase(QStringLiteral("stale"));
    CConfig::instance()->setUploadBase(QStringLiteral("stale"));
    // The bucket is set to "stale" to prove that lookUpConcurrently itself never applies the
    // region.
    CConfig::instance()->setStorageBucket(QStringLiteral("stale"));

    QString apiBaseSeenByUpdate;
    QString uploadBaseSeenByUpdate;
    // The callback reads the bases when it is called and returns the update URL. Seeing the
    // configured API name shows that it ran before the resolver's answer was written.
    const StartupLookups::Answers answers = StartupLookups::lookUpConcurrently([&] {
        apiBaseSeenByUpdate = CConfig::instance()->apiBase();
        uploadBaseSeenByUpdate = CConfig::instance()->uploadBase();
        return m_server.base() + QStringLiteral("/update");
    });

    // The four requests were all open at once.
    QVERIFY2(m_server.maxOpenConnections() >= 4, qPrintable(QString::number(m_server.maxOpenConnections())));
    QCOMPARE(order.size(), 4);
    QCOMPARE(apiBaseSeenByUpdate, QStringLiteral("https://api.skyrend.test:18443"));

    // Effects: both bases set before it returns; the region is left to the
    // caller, after the update step.
    QCOMPARE(CConfig::instance()->apiBase(), QStringLiteral("https://127.0.0.7:18443"));
    QCOMPARE(CConfig::instance()->previewBase(), QStringLiteral("https://127.0.0.7:18443"));
    QCOMPARE(CConfig::instance()->uploadBase(), QStringLiteral("http://127.0.0.8"));
    QCOMPARE(CConfig::instance()->storageBucket(), QStringLiteral("stale"));
    // The body of the update request comes back raw in answers.update, and updateAsked records
    // that the callback was given.
    QVERIFY(answers.updateAsked);
    QCOMPARE(answers.update, QStringLiteral("{\"errcode\":0,\"updateinfo\":{}}"));
    // applyRegion turns the stored geo answer into the south pair, so the bucket becomes bs.
    StartupLookups::applyRegion(answers.geo);
    QCOMPARE(CConfig::instance()->storageBucket(), QStringLiteral("bs"));
}

void TestStartupLookups::concurrentLookupsWithoutUpdate()
{
    // A resolver that does not answer at all: the host names are used, and
    // the others are not kept waiting behind it.
    configure(m_server.base() + QStringLiteral("/d"), m_server.base() + QStringLiteral("/geo"));
    m_server.clearRequests();
    m_server.setHandler([](const TestRequest &r) {
        TestResponse response;
        // Only the resolver fails, with 503. The geo request still gets a province answer.
        response.status = r.target.startsWith("/d") ? 503 : 200;
        response.body = "{\"ret\":1,\"province\":\"上海\"}";
        return response;
    });
    // With no update callback only three requests go out: two to the resolver and one to the geo
    // service.
    const StartupLookups::Answers answers = StartupLookups::lookUpConcurrently(nullptr);
    QVERIFY(!answers.updateAsked);
    QCOMPARE(m_server.requests().size(), 3);
    QCOMPARE(CConfig::instance()->apiBase(), QStringLiteral("https://api.skyrend.test:18443"));
    QCOMPARE(CConfig::instance()->uploadBase(), QStringLiteral("http://upload.skyrend.test"));
    StartupLookups::applyRegion(answers.geo);
    // The east bucket shows that the geo answer was kept even though the resolver failed.
    QCOMPARE(CConfig::instance()->storageBucket(), QStringLiteral("be"));
}

QTEST_GUILESS_MAIN(TestStartupLookups)
#include "test_startuplookups.moc"
