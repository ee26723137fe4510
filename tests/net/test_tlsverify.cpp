// TLS verification of HttpAccess: the extra CA of the configuration is
// trusted, untrusted certificates are refused, and a request to the resolved
// API address is verified against the API host name.
#include "client/core/cconfig.h"
#include "client/net/httpaccess.h"
#include "tests/support/testserver.h"

#include <QtTest>

class TestTlsVerify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verification_data();
    void verification();

private:
    TestCerts *m_certs = nullptr;
    QMap<QString, TestCert> m_cert;
};

void TestTlsVerify::initTestCase()
{
    const QString dir = qEnvironmentVariable("SKYREND_TEST_TMP") + QStringLiteral("/certs");
    m_certs = new TestCerts(dir);
    QVERIFY(m_certs->ok());
    m_cert[QStringLiteral("api name")] = m_certs->issue(QStringLiteral("api"), QStringLiteral("DNS:api.skyrend.test"));
    m_cert[QStringLiteral("other name")] = m_certs->issue(QStringLiteral("other"), QStringLiteral("DNS:www.skyrend.test"));
    m_cert[QStringLiteral("address only")] = m_certs->issue(QStringLiteral("addr"), QStringLiteral("IP:127.0.0.1"));
    m_cert[QStringLiteral("self-signed api name")] =
        m_certs->selfSigned(QStringLiteral("self"), QStringLiteral("DNS:api.skyrend.test,IP:127.0.0.1"));
    for (const TestCert &c : qAsConst(m_cert))
        QVERIFY(!c.certificate.isNull() && !c.key.isNull());
}

void TestTlsVerify::verification_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("resolvedApi"); // apiBase is this server's address
    QTest::addColumn<bool>("accepted");

    QTest::newRow("resolved address, certificate for the API host name") << "api name" << true << true << true;
    QTest::newRow("resolved address, certificate for another name") << "other name" << true << true << false;
    QTest::newRow("resolved address, certificate for the address only") << "address only" << true << true << false;
    QTest::newRow("resolved address, CA not configured") << "api name" << false << true << false;
    QTest::newRow("self-signed certificate") << "self-signed api name" << true << true << false;
    QTest::newRow("other address, certificate for that address") << "address only" << true << false << true;
    QTest::newRow("other address, certificate for the API host name") << "api name" << true << false << false;
}

void TestTlsVerify::verification()
{
    QFETCH(QString, cert);
    QFETCH(bool, trustCa);
    QFETCH(bool, resolvedApi);
    QFETCH(bool, accepted);

    writeTestConfig({{QStringLiteral("service/apiHost"), QStringLiteral("api.skyrend.test")},
                     {QStringLiteral("security/extraCaFile"), trustCa ? m_certs->caFile() : QString()}});
    TestServer server;
    QVERIFY(server.start(m_cert[cert].certificate, m_cert[cert].key));
    server.setHandler([](const TestRequest &) { return TestResponse{200, "{\"errcode\":0}", {}}; });
    CConfig::instance()->setApiBase(resolvedApi ? server.base() : QStringLiteral("https://127.0.0.1:1"));

    HttpAccess http;
    const QString answer = http.get(server.base() + QStringLiteral("/v2.0/currentTime"));
    QCOMPARE(!answer.isEmpty(), accepted);
    // A refused handshake never gets as far as the request.
    QCOMPARE(server.requests().size(), accepted ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestTlsVerify)
#include "test_tlsverify.moc"
