// The single-instance lock: only a live client of this user keeps it;
// anything else found in its place is stale and taken over.
#include "platform/appdirs.h"
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <iostream>
#include <string>

namespace {

// When this variable is set, main runs as the lock holder instead of running the tests; the
// "client" row sets it for a copy of this binary.
const char kHolderVar[] = "SKYREND_TEST_LOCK_HOLDER";

// A second copy of this program that takes the lock, says so and keeps it
// until its input closes.
int runHolder()
{
    // Prints whether it got the lock, then blocks on stdin, keeping the lock held by a live client
    // until the parent closes its write channel.
    SingleInstance instance(QStringLiteral("skyrend"));
    std::cout << (instance.tryAcquire() ? "locked" : "refused") << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

// A failing QVERIFY here only returns from this helper; the failure is still recorded for the
// test.
void writeLock(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Three lines: pid, name and host. For example, pid 4242 gives "4242\nskyrend\n" followed by the
// host name and "\n".
QByteArray lockText(qint64 pid)
{
    return QByteArray::number(pid) + "\nskyrend\n" + QSysInfo::machineHostName().toUtf8() + "\n";
}

} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    // Every state except a live client of this program must be taken over.
    void lockStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("acquired");
        QTest::newRow("no lock") << "none" << true;
        QTest::newRow("empty file") << "empty" << true;
        QTest::newRow("garbage") << "garbage" << true;
        QTest::newRow("unreadable") << "unreadable" << true;
        QTest::newRow("directory") << "directory" << true;
        QTest::newRow("dead pid") << "dead" << true;
        QTest::newRow("live pid of another program") << "other" << true;
        QTest::newRow("live client") << "client" << false;
    }
    void lockStates()
    {
        QFETCH(QString, state);
        QFETCH(bool, acquired);

        // The probe only supplies the path; the file or directory form of whatever an earlier row
        // left is removed first.
        SingleInstance probe(QStringLiteral("skyrend"));
        const QString path = probe.lockPath();
        QVERIFY(path.startsWith(AppDirs::runtimeDir() + QLatin1Char('/')));
        QVERIFY(path.endsWith(QStringLiteral("/skyrend.lock")));
        QFile::remove(path);
        QDir(path).removeRecursively();

        QProcess other;
        QProcess holder;
        if (state == QLatin1String("empty")) {
            writeLock(path, QByteArray());
        } else if (state == QLatin1String("garbage")) {
            // The size is given explicitly, so the literal's bytes are used exactly as written,
            // non-text bytes included.
            writeLock(path, QByteArray("\x01\xff not a lock \n zz\n", 18));
        } else if (state == QLatin1String("unreadable")) {
            // This process's own valid text with every newline replaced by NUL, so a live pid
            // still does not count when the lines cannot be split.
            writeLock(path, lockText(QCoreApplication::applicationPid()).replace('\n', '\0'));
        } else if (state == QLatin1String("directory")) {
            // A non-empty directory stands where the lock file belongs.
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
        } else if (state == QLatin1String("dead")) {
            // QProcess reports pid 0 once a process has finished; 999999 is used in that case.
            QProcess gone;
            gone.start(QStringLiteral("/bin/true"), QStringList());
            QVERIFY(gone.waitForFinished(10000));
            writeLock(path, lockText(gone.processId() ? gone.processId() : 999999));
        } else if (state == QLatin1String("other")) {
            // A live process that is not a client of this name; its pid in the lock must not block
            // acquiring it.
            other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
            QVERIFY(other.waitForStarted());
            writeLock(path, lockText(other.processId()));
        } else if (state == QLatin1String("client")) {
            // Starts this same binary with kHolderVar set and waits up to 30 s for its first line
            // or its exit.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QLatin1String(kHolderVar), QStringLiteral("1"));
            holder.setProcessEnvironment(env);
            holder.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(holder.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() != QProcess::Running, 30000);
            // The holder must have the lock before this process tries for it.
            QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
        }

        SingleInstance instance(QStringLiteral("skyrend"));
        QCOMPARE(instance.tryAcquire(), acquired);
        if (acquired) {
            // The lock now names this process.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // After a takeover the first line names this process.
            QCOMPARE(f.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
        }

        // Kills the sleeper; for the holder, closing stdin ends its getline so it exits on its
        // own.
        if (other.state() == QProcess::Running) {
            other.kill();
            other.waitForFinished(5000);
        }
        if (holder.state() == QProcess::Running) {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(10000));
        }
    }

    // isLiveOwner judges the content alone. Pid 1 is alive but not this program. A sign before the
    // number, empty text, and a 20-digit number too large for qint64 are all rejected.
    void liveOwner_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("live");
        QTest::newRow("this process") << lockText(QCoreApplication::applicationPid()) << true;
        QTest::newRow("pid 1 (another program)") << lockText(1) << false;
        QTest::newRow("negative") << QByteArray("-5\n") << false;
        QTest::newRow("plus sign") << QByteArray("+") + lockText(QCoreApplication::applicationPid()) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("huge") << QByteArray("99999999999999999999\n") << false;
    }
    void liveOwner()
    {
        QFETCH(QByteArray, content);
        QTEST(SingleInstance::isLiveOwner(content), "live");
    }
};

// The application object comes first so that the pid and file path are available in both the
// parent and the holder copy; the holder branch never runs the tests.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kHolderVar))
        return runHolder();
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_instancelock.moc"
