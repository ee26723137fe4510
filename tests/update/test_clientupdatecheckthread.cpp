// The background pre-download against the simulator (the check) and a
// loopback server (the package): one download per offered version, a new
// one for a new version, nothing left by a cut-off download, and a stop
// that ends a running download at once.
#include "client/core/cconfig.h"
#include "client/update/clientupdatecheckthread.h"
#include "platform/registry.h"
#include "tests/support/simfixture.h"
#include "tests/support/testserver.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

class TestClientUpdateCheckThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Starts the simulator for the check and a loopback server for the package; the package
        // body is 300 × 1024 = 307200 bytes of 'p'.
        QVERIFY2(m_sim.start().isEmpty(), "servicesim");
        QVERIFY(m_packages.start());
        m_body = QByteArray(300 * 1024, 'p');
    }

    void init()
    {
        m_packages.clearRequests();
        // Each test starts with LastVersion 2.3.9 in the registry, below the offered 2.4.0, so the
        // first offer counts as new.
        Registry::setValue(ClientUpdateCheckThread::lastVersionKey(), QStringLiteral("2.3.9"));
    }

    // Removes the simulator's offer after each test, so none carries over.
    void cleanup() { m_sim.control("DELETE", QStringLiteral("/update")); }

    void downloadsOncePerVersion()
    {
        const QByteArray body = m_body;
        m_packages.setHandler([body](const TestRequest &r) {
            TestResponse response;
            // The handler appends the request target to the body, so the saved file shows which
            // version's URL was downloaded.
            response.body = body + r.target;
            return response;
        });
        offer(QStringLiteral("2.4.0"));
        QTemporaryDir dir;
        ClientUpdateCheckThread thread(dir.path());
        // A 200 period gives several checks within the waits.
        thread.setPeriod(200);
        QStringList downloaded;
        int checks = 0;
        connect(&thread, &ClientUpdateCheckThread::downloaded, this, [&](const QString &v) { downloaded << v; });
        connect(&thread, &ClientUpdateCheckThread::checked, this, [&] { ++checks; });
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(downloaded, QStringList({QStringLiteral("2.4.0")}), 20000);
        const int after = checks;
        // After the first download at least three more checks pass with still only one package
        // request. Once LastVersion holds 2.4.0, the same version is not fetched again.
        QTRY_VERIFY_WITH_TIMEOUT(checks >= after + 3, 20000);
        QCOMPARE(packageRequests(), 1);
        QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), QStringLiteral("2.4.0"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("Update.rar"))), m_body + "/release/2.4.0.zip");

        // A newer version brings a second download, which replaces Update.rar with the 2.5.0
        // package.
        offer(QStringLiteral("2.5.0"));
        QTRY_COMPARE_WITH_TIMEOUT(downloaded.size(), 2, 20000);
        QCOMPARE(downloaded.last(), QStringLiteral("2.5.0"));
        QCOMPARE(packageRequests(), 2);
        QCOMPARE(readFile(dir.filePath(QStringLiteral("Update.rar"))), m_body + "/release/2.5.0.zip");
        thread.stop();
        QVERIFY(thread.wait(10000));
        // Only Update.rar remains in the folder (hidden files included), so the download leaves no
        // other file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("Update.rar")}));
    }

    // A folder that takes no release in place (an installed package): the
    // check goes on every period, the offer is reported, and neither the
    // folder nor LastVersion is touched.
    void folderWithoutInPlaceUpdatesGetsNothing()
    {
        const QByteArray body = m_body;
        m_packages.setHandler([body](const TestRequest &) {
            TestResponse response;
            response.body = body;
            return response;
        });
        offer(QStringLiteral("2.4.0"));
        QTemporaryDir dir;
        ClientUpdateCheckThread thread(dir.path());
        thread.setPeriod(200);
        thread.setInstallsInPlace(false);
        QStringList offered;
        int downloads = 0;
        connect(&thread, &ClientUpdateCheckThread::offered, this, [&](const QString &v) { offered << v; });
        connect(&thread, &ClientUpdateCheckThread::downloaded, this, [&] { ++downloads; });
        thread.start();
        // At least two offered signals show that the check repeats each period even though nothing
        // is downloaded.
        QTRY_VERIFY_WITH_TIMEOUT(offered.size() >= 2, 20000);
        thread.stop();
        QVERIFY(thread.wait(10000));
        QCOMPARE(offered.first(), QStringLiteral("2.4.0"));
        QCOMPARE(downloads, 0);
        QCOMPARE(packageRequests(), 0);
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), QStringLiteral("2.3.9"));
    }

    void truncatedDownloadLeavesNothing()
    {
        const QByteArray body = m_body;
        m_packages.setHandler([body](const TestRequest &) {
            TestResponse response;
            response.body = body;
            // The server cuts the body off after 307200 / 3 = 102400 bytes.
            response.truncateAfter = body.size() / 3;
            return response;
        });
        offer(QStringLiteral("2.4.0"));
        QTemporaryDir dir;
        ClientUpdateCheckThread thread(dir.path());
        int checks = 0;
        int downloads = 0;
        connect(&thread, &ClientUpdateCheckThread::checked, this, [&] { ++checks; });
        connect(&thread, &ClientUpdateCheckThread::downloaded, this, [&] { ++downloads; });
        thread.start();
        // Stops after the first check. The cut-off download is never reported, leaves the folder
        // empty and does not move LastVersion.
        QTRY_VERIFY_WITH_TIMEOUT(checks >= 1, 20000);
        thread.stop();
        QVERIFY(thread.wait(10000));
        QCOMPARE(downloads, 0);
        QCOMPARE(packageRequests(), 1);
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), QStringLiteral("2.3.9"));
    }

    void stopEndsARunningDownload()
    {
        const QByteArray body = m_body;
        m_packages.setHandler([body](const TestRequest &) {
            TestResponse response;
            // Only the first 64 KiB of the body are in the response, and the server then stalls.
            response.body = body.left(64 * 1024);
            response.stallAfterHeaders = true; // the rest never comes
            return response;
        });
        offer(QStringLiteral("2.4.0"));
        QTemporaryDir dir;
        ClientUpdateCheckThread thread(dir.path());
        thread.start();
        // Waits until the package request reaches the server, then 200 ms more, so the download is
        // in progress when stop is called.
        QTRY_COMPARE_WITH_TIMEOUT(packageRequests(), 1, 20000);
        QTest::qWait(200);
        QElapsedTimer stopping;
        stopping.start();
        thread.stop();
        QVERIFY(thread.wait(30000));
        // Far below the download's stall limit (60 s): the stop ended it.
        QVERIFY2(stopping.elapsed() < 20000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), QStringLiteral("2.3.9"));
    }

private:
    void offer(const QString &version)
    {
        // The package URL points at the loopback server under /release/<version>.zip;
        // packageRequests counts that prefix and the first test's handler echoes it.
        m_sim.control("POST", QStringLiteral("/update"),
            {{"version", version}, {"app", m_packages.base() + QStringLiteral("/release/%1.zip").arg(version)}});
    }

    int packageRequests() const
    {
        int count = 0;
        // Only targets under /release/ count, so any other request to the loopback server is left
        // out.
        for (const TestRequest &r : m_packages.requests())
            count += r.target.startsWith("/release/") ? 1 : 0;
        return count;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        // A missing or unreadable file reads as an empty QByteArray, so the content comparison
        // fails instead of the test stopping.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    SimFixture m_sim;
    TestServer m_packages;
    QByteArray m_body;
};

QTEST_GUILESS_MAIN(TestClientUpdateCheckThread)
#include "test_clientupdatecheckthread.moc"
