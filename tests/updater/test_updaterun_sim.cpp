// The updater's run against the simulator's own release packages, over its
// https host with its CA and the publisher key it wrote into client.ini:
// only the signed package reaches the patcher; every other variant and a
// download cut short end in one restart of the client.
#include "platform/processstarter.h"
#include "tests/support/simfixture.h"
#include "updater/updaterun.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

class TestUpdateRunSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_sim.start().isEmpty(), "servicesim"); }

    // A truncateAfter of -1 means no fault; the truncated row serves the signed variant cut off
    // after 5000 bytes.
    void variants_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("truncateAfter");
        QTest::addColumn<QString>("message"); // start of the one notice; empty: none
        QTest::addColumn<bool>("patched");
        const QString unpack = QStringLiteral("解压升级包异常，请检查后重试！");
        const QString refused = QStringLiteral("升级程序未通过签名校验，已取消本次升级！");
        QTest::newRow("signed") << "signed" << -1 << "" << true;
        QTest::newRow("unsigned") << "unsigned" << -1 << refused << false;
        QTest::newRow("badsig") << "badsig" << -1 << refused << false;
        QTest::newRow("tampered") << "tampered" << -1 << refused << false;
        // A package without a patcher gives no notice, but the client is still restarted.
        QTest::newRow("nopatcher") << "nopatcher" << -1 << "" << false;
        QTest::newRow("zipslip") << "zipslip" << -1 << unpack << false;
        QTest::newRow("absolute") << "absolute" << -1 << unpack << false;
        QTest::newRow("symlink") << "symlink" << -1 << unpack << false;
        QTest::newRow("corrupt") << "corrupt" << -1 << unpack << false;
        QTest::newRow("truncated") << "signed" << 5000 << "下载文件异常，请检查后重试！" << false;
    }

    void variants()
    {
        QFETCH(QString, variant);
        QFETCH(int, truncateAfter);
        QFETCH(QString, message);
        QFETCH(bool, patched);

        // m_round gives each row its own version, such as 3.0.1 and then 3.0.2, so each row has
        // its own release path and fault.
        const QString version = QStringLiteral("3.0.%1").arg(++m_round);
        const QJsonObject built = m_sim.control(
            "POST", QStringLiteral("/update"), {{"version", version}, {"variant", variant}, {"padMB", 1}});
        QCOMPARE(built.value("errcode").toInt(-1), 0);
        const QString url = m_sim.control("GET", QStringLiteral("/update")).value("app").toString();
        QVERIFY(url.startsWith(QStringLiteral("https://localhost:")));
        // The fault is keyed on this row's release path, so it reaches no other row.
        if (truncateAfter >= 0)
            m_sim.fault({{"path", QStringLiteral("/release/%1.zip").arg(version)}, {"truncateAfter", truncateAfter}});

        QTemporaryDir folder;
        const QString client
            = QStringLiteral("skyrend-sim-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        {
            QFile f(folder.filePath(client));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QList<ProcessStarter::Mode> starts;
        // The hook records only the modes, which is all the assertions check.
        ProcessStarter::setHook([&starts](ProcessStarter::Mode mode, const QString &, const QStringList &) {
            starts << mode;
            return ProcessStarter::Result(0);
        });
        UpdateRun::Options options;
        options.folder = folder.path();
        options.url = url;
        options.programName = client;
        UpdateRun run(options);
        QStringList notices;
        run.setNotice([&notices](const QString &text) { notices << text; });
        const UpdateRun::Outcome outcome = run.run();
        // The hook and the faults are cleared before any assertion, because a failed QCOMPARE
        // returns early and would leave them in place for the next row.
        ProcessStarter::clearHook();
        m_sim.clearFaults();

        if (message.isEmpty()) {
            QVERIFY2(notices.isEmpty(), qPrintable(notices.join('|')));
        } else {
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().startsWith(message), qPrintable(notices.first()));
        }
        // The signed package is handed over with one Wait start; every other row gets a single
        // Detached restart instead.
        if (patched) {
            QCOMPARE(outcome, UpdateRun::Outcome::HandedOver);
            QCOMPARE(starts, QList<ProcessStarter::Mode>({ProcessStarter::Mode::Wait}));
        } else {
            QCOMPARE(outcome, UpdateRun::Outcome::Restarted);
            QCOMPARE(starts, QList<ProcessStarter::Mode>({ProcessStarter::Mode::Detached}));
        }
        // No entry may escape above the folder or reach the absolute path checked for this
        // version.
        QVERIFY(!QFile::exists(QDir(folder.path()).absoluteFilePath(QStringLiteral("../zipslip.txt"))));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/servicesim-absolute-%1.txt").arg(version)));
    }

private:
    SimFixture m_sim;
    int m_round = 0;
};

QTEST_GUILESS_MAIN(TestUpdateRunSim)
#include "test_updaterun_sim.moc"
