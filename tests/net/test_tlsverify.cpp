// TLS verification of HttpAccess: the extra CA of the configuration is
// trusted, untrusted certificates are refused, and a request to the resolved
// API address is verified against the API host name.
#include "client/core/cconfig.h"
#include "client/net/httpaccess.h"
#include "tests/support/testserver.h"

#include <QtTest>

#include <memory>

class TestTlsVerify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verification_data();
    void verification();

private:
    std::unique_ptr<TlsRuleTable> m_table;
};

void TestTlsVerify::initTestCase()
{
    m_table = std::make_unique<TlsRuleTable>(qEnvironmentVariable("SKYREND_TEST_TMP") + QStringLiteral("/certs"));
    QVERIFY(m_table->ok());
}

void TestTlsVerify::verification_data()
{
    TlsRuleTable::addRows();
}

void TestTlsVerify::verification()
{
    TestServer server;
    bool started = false;
    const bool accepted = m_table->startRow(server, &started);
    QVERIFY(started);
    server.setHandler([](const TestRequest &) { return TestResponse{200, "{\"errcode\":0}", {}}; });

    HttpAccess http;
    const QString answer = http.get(server.base() + QStringLiteral("/v2.0/currentTime"));
    QCOMPARE(!answer.isEmpty(), accepted);
    // A refused handshake never gets as far as the request.
    QCOMPARE(server.requests().size(), accepted ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestTlsVerify)
#include "test_tlsverify.moc"
