// The platform stand-ins: data protection, process presence, folders,
// the launcher's scheme filter and the auto-start entry.
#include "platform/appdirs.h"
#include "platform/autostart.h"
#include "platform/dataprotection.h"
#include "platform/launcher.h"
#include "platform/processcheck.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

namespace {
// Every group and other bit; masking a file's permissions with this and getting nothing proves
// that only owner bits are set.
const QFile::Permissions kGroupOrOther(QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther);
}

// Registered as the URL handler so that URLs passed to QDesktopServices are recorded instead of
// opened.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Looked up by the name "open" given to setUrlHandler, so it has to stay a slot with this
    // signature.
    void open(const QUrl &url) { opened.append(url); }
};

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void protectRoundTrip()
    {
        // Mixed ASCII and UTF-8, so the checks also cover multi-byte input.
        const QByteArray secret = QByteArrayLiteral("render123 密码");
        const QByteArray blob = DataProtection::protect(secret);
        QVERIFY(!blob.isEmpty());
        // Neither the plain nor the base64 form of the secret may show in the blob.
        QVERIFY(!blob.contains(secret));
        QVERIFY(!blob.contains(secret.toBase64()));
        bool ok = false;
        QCOMPARE(DataProtection::unprotect(blob, &ok), secret);
        QVERIFY(ok);
        // Two protections of the same value differ (random nonce).
        QVERIFY(DataProtection::protect(secret) != blob);
        // The key file is the user's alone.
        const QFile::Permissions keyMode = QFileInfo(DataProtection::keyFilePath()).permissions();
        QCOMPARE(keyMode & kGroupOrOther, QFile::Permissions());
        QVERIFY(keyMode & QFile::ReadOwner && keyMode & QFile::WriteOwner);
    }

    void damagedValuesReadAsNothing_data()
    {
        QTest::addColumn<QByteArray>("blob");
        // The data function calls protect itself, so a key file exists before the rows run.
        const QByteArray good = DataProtection::protect("pw");
        QByteArray flipped = good;
        // XOR 0x55 flips bits in the middle byte; for a 40-byte blob that is index 20.
        flipped[flipped.size() / 2] = char(flipped.at(flipped.size() / 2) ^ 0x55);
        QTest::newRow("flipped byte") << flipped;
        QTest::newRow("truncated") << good.left(good.size() - 3);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain text") << QByteArray("render123");
        QTest::newRow("base64 of plain") << QByteArray("render123").toBase64();
    }
    void damagedValuesReadAsNothing()
    {
        QFETCH(QByteArray, blob);
        // ok starts true so that the test proves unprotect sets it to false.
        bool ok = true;
        QVERIFY(DataProtection::unprotect(blob, &ok).isEmpty());
        QVERIFY(!ok);
    }

    void foreignKeyReadsAsNothing()
    {
        const QByteArray blob = DataProtection::protect("pw");
        // Deleting the key makes the next protect create a new one; a blob made under the old key
        // must then fail like damaged input.
        QVERIFY(QFile::remove(DataProtection::keyFilePath()));
        DataProtection::protect("other"); // a new key
        bool ok = true;
        QVERIFY(DataProtection::unprotect(blob, &ok).isEmpty());
        QVERIFY(!ok);
    }

    void processPresenceByExactName()
    {
        // A copy of sleep under a name no other process on the machine has,
        // so ending it by name cannot touch anything else.
        const QString name = QStringLiteral("skyrend-probe-%1").arg(QCoreApplication::applicationPid());
        // A copy of sleep under a name containing this pid, with owner read and execute only.
        const QString program = qEnvironmentVariable("SKYREND_TEST_TMP") + QLatin1Char('/') + name;
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        QProcess sleeper;
        sleeper.start(program, {QStringLiteral("30")});
        QVERIFY(sleeper.waitForStarted());
        QVERIFY(isProcessRunning(name));
        // Exactly one pid matches, and it is the sleeper's.
        QCOMPARE(ProcessCheck::processIds(name), QList<qint64>{sleeper.processId()});
        // Neither a prefix nor a longer name matches.
        QVERIFY(ProcessCheck::processIds(name.chopped(1)).isEmpty());
        QVERIFY(ProcessCheck::processIds(name + QLatin1Char('x')).isEmpty());
        QVERIFY(!isProcessRunning(QStringLiteral("3dsmax.exe")));
        // An empty name is never reported as running.
        QVERIFY(!isProcessRunning(QString()));

        // Ends the one matching process within the 2000 ms limit and reports the count; the
        // sleeper must then exit within 3 s.
        QCOMPARE(ProcessCheck::endProcesses(name, 2000), 1);
        QVERIFY(sleeper.waitForFinished(3000));
    }

    void folders()
    {
        // The data folder is APPDATA plus a fixed two-level suffix.
        QCOMPARE(AppDirs::appDataDir(), qEnvironmentVariable("APPDATA") + QStringLiteral("/Morvex/ZuravaDedede"));
        QVERIFY(AppDirs::ensureAppDataDir());
        // A stored path starting with drive C:, in either case and with either slash, maps to the
        // default result folder; a POSIX path is kept as given.
        QCOMPARE(AppDirs::resultDirFromStored(QStringLiteral("C:/澜绘结果")), AppDirs::defaultResultDir());
        QCOMPARE(AppDirs::resultDirFromStored(QStringLiteral("c:\\澜绘结果")), AppDirs::defaultResultDir());
        QCOMPARE(AppDirs::resultDirFromStored(QStringLiteral("/data/out")), QStringLiteral("/data/out"));
        const QFileInfo tmp(AppDirs::privateTempDir());
        QVERIFY(tmp.isDir());
        QCOMPARE(tmp.permissions() & kGroupOrOther, QFile::Permissions());
        // Relies on the runner setting XDG_RUNTIME_DIR to a folder the client accepts.
        QVERIFY(tmp.absoluteFilePath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')));
    }

    // Only http and https may be handed on; every other scheme is dropped.
    void networkLinksOnlyHttp_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://www.example.test/a" << true;
        QTest::newRow("http") << "http://www.example.test/a" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "ms-settings:display" << false;
    }
    void networkLinksOnlyHttp()
    {
        QFETCH(QString, url);
        UrlCatcher catcher;
        // All five schemes are caught, so whatever the launcher passes on is recorded rather than
        // launched; the handlers are removed before the check.
        for (const char *scheme : {"http", "https", "file", "javascript", "ms-settings"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        Launcher::openNetworkUrl(QUrl(url));
        for (const char *scheme : {"http", "https", "file", "javascript", "ms-settings"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QTEST(!catcher.opened.isEmpty(), "opened");
    }

    void autoStartEntry()
    {
        // The path holds a space and a double quote, to test quoting in the Exec line.
        QVERIFY(AutoStart::setEnabled(true, QStringLiteral("/opt/my apps/sky\"rend")));
        QVERIFY(AutoStart::isEnabled());
        QFile f(AutoStart::entryPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The whole value is quoted and the inner quote is escaped with a backslash.
        QVERIFY(f.readAll().contains("Exec=\"/opt/my apps/sky\\\"rend\"\n"));
        // A desktop entry the session's autostart reads as one.
        QProcess validate;
        // Runs the external desktop-file-validate tool; a missing tool fails waitForFinished, and
        // on a non-zero exit its output is printed.
        validate.start(QStringLiteral("desktop-file-validate"), {AutoStart::entryPath()});
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
        // Disabling needs no path.
        QVERIFY(AutoStart::setEnabled(false, QString()));
        QVERIFY(!AutoStart::isEnabled());
    }
};

QTEST_MAIN(TestPlatform)
#include "test_platform.moc"
