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
    // Starts the simulator once; every test talks to its update endpoint.
    void initTestCase() { QVERIFY2(m_sim.start().isEmpty(), "servicesim"); }

    void noUpdateByDefault()
    {
        m_sim.clearRequests();
        ClientUpdate update;
        // With no release configured on the simulator, check returns false and version stays
        // empty.
        QVERIFY(!update.check());
        QVERIFY(update.version().isEmpty());
        const QJsonArray requests = m_sim.requests(QStringLiteral("/v2.0/unAuth/appUpdate/qt"));
        QCOMPARE(requests.size(), 1);
        const QJsonObject r = requests.at(0).toObject();
        QCOMPARE(r.value("method").toString(), QStringLiteral("GET"));
        // The one logged GET must carry the appVer parameter with the running version 2.3.1.
        QVERIFY(QJsonDocument(r).toJson().contains("appVer"));
        QVERIFY(QJsonDocument(r).toJson().contains("2.3.1"));
    }

    void offeredRelease()
    {
        // Configures an offer on the simulator; the DELETE at the end removes it, so later tests
        // start with no offer.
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
        // Even with an offer configured, a non-JSON body in place of the answer makes check return
        // false.
        m_sim.fault({{"path", "/v2.0/unAuth/appUpdate/qt"}, {"body", "<html>busy</html>"}});
        ClientUpdate update;
        QVERIFY(!update.check());
        m_sim.clearFaults();
        m_sim.control("DELETE", QStringLiteral("/update"));
    }

    // Each answer as the service would send it; only a full offer of a
    // newer version with a web address is an update.
    void answerTable_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("offered");
        QTest::newRow("full offer") << R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":"https://localhost/r.zip"}})" << true;
        QTest::newRow("http offer") << R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":"http://localhost/r.zip"}})" << true;
        QTest::newRow("no errcode key") << R"({"updateinfo":{"version":"2.4.0","app":"https://localhost/r.zip"}})" << false;
        QTest::newRow("other errcode") << R"({"errcode":40010,"updateinfo":{"version":"2.4.0","app":"https://localhost/r.zip"}})" << false;
        QTest::newRow("not JSON") << "<html>busy</html>" << false;
        QTest::newRow("no updateinfo") << R"({"errcode":0})" << false;
        QTest::newRow("empty app") << R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":""}})" << false;
        QTest::newRow("file: URL") << R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":"file:///tmp/r.zip"}})" << false;
        QTest::newRow("empty version") << R"({"errcode":0,"updateinfo":{"version":"","app":"https://localhost/r.zip"}})" << false;
        QTest::newRow("the running version") << R"({"errcode":0,"updateinfo":{"version":"2.3.1","app":"https://localhost/r.zip"}})" << false;
    }

    void answerTable()
    {
        QFETCH(QString, body);
        QFETCH(bool, offered);
        // The fault answers up to ten update requests with the row's body, more than one check
        // needs. Traced: "2.3.1" equals the running version, so it is no update; a file: URL or an
        // empty app is refused, while http and https are accepted.
        m_sim.fault({{"path", "/v2.0/unAuth/appUpdate/qt"}, {"body", body}, {"times", 10}});
        ClientUpdate update;
        QCOMPARE(update.check(), offered);
        // Version and app are filled only for an accepted offer; any refused answer leaves both
        // empty.
        QCOMPARE(update.version(), offered ? QStringLiteral("2.4.0") : QString());
        QCOMPARE(update.app().isEmpty(), !offered);
        m_sim.clearFaults();
    }

private:
    SimFixture m_sim;
};

QTEST_GUILESS_MAIN(TestClientUpdate)
#include "test_clientupdate.moc"
