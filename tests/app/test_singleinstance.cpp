// One client per user: a second start activates the first and leaves, a
// lock left behind by a killed client does not block the next start.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <signal.h>

namespace {
// The probe program is looked up next to this test's own executable.
QString probe()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instance_probe");
}

// Starts a probe in the given mode and waits until it prints a line or stops running. Its first
// line must be "ready" before any second start is made.
void startFirst(QProcess &p, const QString &mode)
{
    p.start(probe(), {mode});
    QVERIFY(p.waitForStarted());
    // Checking for a stopped process as well ends the wait early if the probe dies, and the
    // "ready" comparison then fails.
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine() || p.state() != QProcess::Running, 5000);
    QCOMPARE(p.readLine().trimmed(), QByteArray("ready"));
}
} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void secondStartActivatesFirst()
    {
        QProcess first;
        startFirst(first, QStringLiteral("window"));

        // Times the second start, which must finish in under 2 seconds.
        QElapsedTimer timer;
        timer.start();
        QProcess second;
        second.start(probe(), {QStringLiteral("once")});
        QVERIFY(second.waitForFinished(5000));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray()); // silent: no notice

        // In window mode, the first probe ends by itself once activated and reports "activated".
        QVERIFY(first.waitForFinished(5000));
        QCOMPARE(first.readAllStandardOutput().trimmed(), QByteArray("activated"));
    }

    void secondStartWithoutWindowShowsNotice()
    {
        QProcess first;
        startFirst(first, QStringLiteral("nowindow"));
        QProcess second;
        second.start(probe(), {QStringLiteral("once")});
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("notice"));
        // In nowindow mode, the first probe is killed here, since no activation ends it.
        first.kill();
        first.waitForFinished();
    }

    void staleLockOfKilledClientIsTakenOver()
    {
        QProcess first;
        startFirst(first, QStringLiteral("window"));
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        // After SIGKILL, the killed probe cannot release its lock. The next start must still
        // report "first" and exit with code 3.
        QVERIFY(first.waitForFinished(5000));

        QProcess next;
        next.start(probe(), {QStringLiteral("once")});
        QVERIFY(next.waitForFinished(5000));
        QCOMPARE(next.readAllStandardOutput().trimmed(), QByteArray("first"));
        QCOMPARE(next.exitCode(), 3);
    }
};

// Only child processes are driven, so no GUI application is created.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
