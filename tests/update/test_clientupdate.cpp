// The update check against the simulator: no update by default, an offered
// release with its version and package URL, and failures read as no update.
#include "client/core/cconfig.h"
#include "client/update/clientupdate.h"
#include "tests/support/simfixture.h"

#include <QtTest>

class TestClientUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_sim.start().isEmpty(), "servicesim"); }

    void noUpdateByDefault()
    {
        m_sim.clearRequests();
        ClientUpdate update;
        QVERIFY(!update.check());
        QVERIFY(update.version().isEmpty());
        const QJsonArray requests = m_sim.requests(QStringLiteral("/v2.0/unAuth/appUpdate/qt"));
        QCOMPARE(requests.size(), 1);
        const QJsonObject r = requests.at(0).toObject();
        QCOMPARE(r.value("method").toString(), QStringLiteral("GET"));
        QVERIFY(QJsonDocument(r).toJson().contains("appVer"));
        QVERIFY(QJsonDocument(r).toJson().contains("2.3.1"));
    }

    void offeredRelease()
    {
        m_sim.control("POST", QStringLiteral("/update"),
                      {{"version", "2.4.0"}, {"app", "https://localhost/release/2.4.0.zip"}});
        ClientUpdate update;
        QVERIFY(update.check());
        QCOMPARE(update.version(), QStringLiteral("2.4.0"));
        QCOMPARE(update.app(), QStringLiteral("https://localhost/release/2.4.0.zip"));
        m_sim.control("DELETE", QStringLiteral("/update"));
    }

    void failuresMeanNoUpdate()
    {
        m_sim.control("POST", QStringLiteral("/update"), {{"version", "2.4.0"}, {"app", "x"}});
        m_sim.fault({{"path", "/v2.0/unAuth/appUpdate/qt"}, {"body", "<html>busy</html>"}});
        ClientUpdate update;
        QVERIFY(!update.check());
        m_sim.clearFaults();
        m_sim.control("DELETE", QStringLiteral("/update"));
    }

private:
    SimFixture m_sim;
};

QTEST_GUILESS_MAIN(TestClientUpdate)
#include "test_clientupdate.moc"
