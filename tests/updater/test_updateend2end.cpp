// The whole update against the simulator, with copies of `skyrend` and
// `update` under a unique client name in a temporary install folder: the
// client hands over, the updater installs the simulator's signed release,
// the patcher replaces the payload and brings the client back, which then
// goes on to its login without handing over again. Also: a second updater
// exits at once, and killing the updater mid-download leaves the folder as
// it was. Only processes this test started (or its unique client) are ended.
#include "platform/appdirs.h"
#include "platform/processcheck.h"
#include "platform/registry.h"
#include "tests/support/simfixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList listing(const QString &dir)
{
    QStringList out;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

class TestUpdateEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start().isEmpty(), "servicesim");
        m_bin = qEnvironmentVariable("SKYREND_BIN_DIR");
        QVERIFY(QFile::exists(m_bin + QStringLiteral("/skyrend")));
        QVERIFY(QFile::exists(m_bin + QStringLiteral("/update")));
    }

    void cleanup()
    {
        if (!m_client.isEmpty())
            ProcessCheck::endProcesses(m_client, 5000);
        m_sim.control("DELETE", QStringLiteral("/update"));
        m_sim.clearFaults();
    }

    void clientHandsOverAndComesBack()
    {
        QElapsedTimer timer;
        timer.start();
        QTemporaryDir install;
        m_client = uniqueClient();
        QVERIFY(QFile::copy(m_bin + QStringLiteral("/skyrend"), install.filePath(m_client)));
        QVERIFY(QFile::copy(m_bin + QStringLiteral("/update"), install.filePath(QStringLiteral("update"))));
        writeFile(install.filePath(QStringLiteral("payload.txt")), "old payload");
        const QJsonObject built = m_sim.control("POST", QStringLiteral("/update"),
            {{"version", "2.4.0"}, {"files", QJsonObject {{"payload.txt", "new payload"}}}});
        QCOMPARE(built.value("errcode").toInt(-1), 0);
        m_sim.clearRequests();

        // The client hands over and ends at once, without waiting.
        QProcess client;
        client.start(install.filePath(m_client), QStringList());
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);

        const QString log = install.filePath(QStringLiteral("patch.log"));
        const QByteArray expectedLog
            = (m_client + QLatin1Char('|') + QDir(install.path()).absolutePath() + "/\n").toUtf8();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(log), expectedLog, 90000);
        QTRY_COMPARE_WITH_TIMEOUT(
            readFile(install.filePath(QStringLiteral("payload.txt"))), QByteArray("new payload"), 30000);
        qInfo("patched after %lld ms", timer.elapsed());

        // The client is back, asks once more, is offered the same release
        // and goes on to its login instead of handing over again.
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessCheck::processIds(m_client).isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/v2.0/unAuth/appUpdate/qt")).size(), 2, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(AppDirs::appDataDir() + QStringLiteral("/error.log"))
                                      .contains(QStringLiteral("升级到2.4.0未成功，本次启动不再升级").toUtf8()),
            readFile(AppDirs::appDataDir() + QStringLiteral("/error.log")).constData(), 30000);
        QTest::qWait(3000);
        QVERIFY(!ProcessCheck::processIds(m_client).isEmpty());
        QCOMPARE(readFile(log), expectedLog);
        QCOMPARE(m_sim.requests(QStringLiteral("/release/2.4.0.zip")).size(), 1);
        QVERIFY(QFileInfo(install.filePath(QStringLiteral("mx_update/patch"))).isExecutable());
    }

    void secondUpdaterAndKilledDownload()
    {
        QTemporaryDir install;
        m_client = uniqueClient();
        QVERIFY(QFile::copy(m_bin + QStringLiteral("/skyrend"), install.filePath(m_client)));
        QVERIFY(QFile::copy(m_bin + QStringLiteral("/update"), install.filePath(QStringLiteral("update"))));
        const QJsonObject built
            = m_sim.control("POST", QStringLiteral("/update"), {{"version", "2.5.0"}, {"padMB", 4}});
        QCOMPARE(built.value("errcode").toInt(-1), 0);
        const QString url = m_sim.control("GET", QStringLiteral("/update")).value("app").toString();
        QVERIFY(url.endsWith(QStringLiteral("/release/2.5.0.zip")));
        m_sim.fault({{"path", "/release/2.5.0.zip"}, {"rateBytesPerSec", 100000}});
        m_sim.clearRequests();
        // A registry of its own, to see that the updater writes no
        // uninstall entry.
        QTemporaryDir registryDir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SKYREND_REGISTRY"), registryDir.filePath(QStringLiteral("registry.ini")));
        const QStringList before = listing(install.path());

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(install.filePath(QStringLiteral("update")), {url, m_client});
        QVERIFY(first.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/release/2.5.0.zip")).size(), 1, 60000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(install.filePath(QStringLiteral("update")), {url, m_client});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        QTest::qWait(1000);
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(listing(install.path()), before);
        QVERIFY(ProcessCheck::processIds(m_client).isEmpty());
        QVERIFY(!readFile(registryDir.filePath(QStringLiteral("registry.ini"))).contains("Uninstall"));
    }

private:
    static QString uniqueClient()
    {
        return QStringLiteral("skyrend-e2e-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    }

    static void writeFile(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    SimFixture m_sim;
    QString m_bin;
    QString m_client;
};

QTEST_GUILESS_MAIN(TestUpdateEndToEnd)
#include "test_updateend2end.moc"
