// Which folders the client uses and how it treats folders and files it did
// not create: a shared or foreign runtime folder is neither used nor
// changed, the client's own folders and files are tightened, another
// user's are refused. Runs as root in CI: "another user" is nobody.
#include "platform/appdirs.h"
#include "platform/dataprotection.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns all 12 permission bits of the path itself, including the sticky and set-id bits, without
// following a symlink, so a shared folder reads as 01777. Returns 0 when lstat fails, which
// matches none of the modes the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The lstat result is not checked; st starts zeroed, so a failed lookup yields uid 0.
uid_t ownerOf(const QString &path)
{
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_uid;
}

// The uid of the "nobody" account, or 65534 when the password database has no such entry; the
// helpers below also use it as the group id in chown.
uid_t nobody()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

// Creates the folder and any missing parents, then sets the exact mode with chmod so the umask has
// no effect, and for foreign hands it to nobody. It stops with false at the first step that fails.
// The chown needs root, which is how CI runs.
bool makeDir(const QString &path, mode_t mode, bool foreign)
{
    if (!QDir().mkpath(path))
        return false;
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        return false;
    return !foreign || ::chown(QFile::encodeName(path).constData(), nobody(), nobody()) == 0;
}

} // namespace

// Each slot points XDG_RUNTIME_DIR or APPDATA at a fresh folder under the scratch root, and
// cleanup puts both variables back after each test run. The folders are never removed, so every
// case uses its own name.
class TestFolders : public QObject
{
    Q_OBJECT

private:
    // The scratch root for the run; every folder a test makes lives below it.
    QString m_tmp;
    // Saved in initTestCase so that cleanup can write them back after each test.
    QString m_savedRuntime;
    QString m_savedAppData;

private slots:
    void initTestCase()
    {
        // Without a scratch folder from the environment the whole run fails at once.
        m_tmp = qEnvironmentVariable("SKYREND_TEST_TMP");
        QVERIFY(!m_tmp.isEmpty());
        m_savedRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        m_savedAppData = qEnvironmentVariable("APPDATA");
    }
    void cleanup()
    {
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime.toUtf8());
        qputenv("APPDATA", m_savedAppData.toUtf8());
    }

    // Only a 0700 folder owned by the test user should be used. A sticky shared folder, one that
    // others may enter, or one owned by nobody must all be passed over for a folder elsewhere.
    void runtimeFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("used");
        QTest::newRow("own private folder") << "own" << 0700 << false << true;
        QTest::newRow("shared 1777 folder") << "shared" << 01777 << false << false;
        QTest::newRow("own folder others may enter") << "loose" << 0755 << false << false;
        QTest::newRow("another user's private folder") << "foreign" << 0700 << true << false;
    }
    void runtimeFolder()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QFETCH(bool, foreign);
        QFETCH(bool, used);
        // For the row "own" this is m_tmp + "/rt-own".
        const QString base = m_tmp + QStringLiteral("/rt-") + name;
        // The int column holds octal literals such as 01777, cast back to mode_t here.
        QVERIFY(makeDir(base, mode_t(mode), foreign));
        qputenv("XDG_RUNTIME_DIR", base.toUtf8());

        const QString dir = AppDirs::runtimeDir();
        QVERIFY(!dir.isEmpty());
        // The trailing '/' means the result must lie inside the given folder, not merely share its
        // name as a prefix.
        QCOMPARE(dir.startsWith(base + QLatin1Char('/')), used);
        // A rejected runtime folder must lead to a folder under the cache location instead.
        if (!used)
            QVERIFY2(dir.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/')), qPrintable(dir));
        // The client's own folder is private; the given folder is left as it was.
        QCOMPARE(modeOf(dir), mode_t(0700));
        QCOMPARE(ownerOf(dir), ::getuid());
        // The given folder keeps its mode and owner whether it was used or rejected: the client
        // only creates and tightens its own subfolder.
        QCOMPARE(modeOf(base), mode_t(mode));
        QCOMPARE(ownerOf(base), foreign ? nobody() : ::getuid());
        // The private temp folder nests inside the runtime folder and is private too.
        const QString tmp = AppDirs::privateTempDir();
        QVERIFY(tmp.startsWith(dir + QLatin1Char('/')));
        QCOMPARE(modeOf(tmp), mode_t(0700));
    }

    // The runtime folder itself is acceptable here, but its skyrend entry belongs to nobody and is
    // 0777.
    void foreignSubfolderIsNotUsed()
    {
        // Someone made "skyrend" in the runtime folder before us.
        const QString base = m_tmp + QStringLiteral("/rt-planted");
        QVERIFY(makeDir(base, 0700, false));
        // The planted subfolder is world-writable and foreign, so the client must neither enter it
        // nor change its mode.
        QVERIFY(makeDir(base + QStringLiteral("/skyrend"), 0777, true));
        qputenv("XDG_RUNTIME_DIR", base.toUtf8());
        const QString dir = AppDirs::runtimeDir();
        QVERIFY(!dir.startsWith(base + QLatin1Char('/')));
        QCOMPARE(modeOf(base + QStringLiteral("/skyrend")), mode_t(0777));
    }

    // The reverse case: the subfolder is the user's own but 0755, so it is reused and narrowed to
    // 0700, whereas a loose base folder is rejected rather than tightened.
    void ownLooseSubfolderIsTightened()
    {
        const QString base = m_tmp + QStringLiteral("/rt-ownloose");
        QVERIFY(makeDir(base, 0700, false));
        QVERIFY(makeDir(base + QStringLiteral("/skyrend"), 0755, false));
        qputenv("XDG_RUNTIME_DIR", base.toUtf8());
        QCOMPARE(AppDirs::runtimeDir(), base + QStringLiteral("/skyrend"));
        QCOMPARE(modeOf(base + QStringLiteral("/skyrend")), mode_t(0700));
    }

    void dataFolderAndKeyFile_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("own, loose modes") << false;
        QTest::newRow("another user's") << true;
    }
    void dataFolderAndKeyFile()
    {
        QFETCH(bool, foreign);
        const QString base = m_tmp + (foreign ? QStringLiteral("/ad-foreign") : QStringLiteral("/ad-own"));
        qputenv("APPDATA", base.toUtf8());
        // The path is derived from APPDATA; makeDir then creates the folder with a deliberately
        // loose 0755.
        const QString dir = AppDirs::appDataDir();
        QVERIFY(makeDir(dir, 0755, false));
        // A 32-byte key file is planted with mode 0644 before the client looks at it.
        QFile key(DataProtection::keyFilePath());
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(QByteArray(32, 'k'));
        key.close();
        QVERIFY(::chmod(QFile::encodeName(key.fileName()).constData(), 0644) == 0);
        // For the foreign row both the key and the folder go to nobody; as root the test can still
        // read them afterwards.
        if (foreign) {
            QVERIFY(::chown(QFile::encodeName(key.fileName()).constData(), nobody(), nobody()) == 0);
            QVERIFY(::chown(QFile::encodeName(dir).constData(), nobody(), nobody()) == 0);
        }

        QString error;
        // An own folder is tightened to 0700 and accepted. A foreign one is refused, left at 0755,
        // and the error must carry the given message.
        QCOMPARE(AppDirs::ensureAppDataDir(&error), !foreign);
        QCOMPARE(modeOf(dir), mode_t(foreign ? 0755 : 0700));
        QCOMPARE(error.contains(QStringLiteral("不属于当前用户")), foreign);

        // With a foreign key file protect yields nothing and leaves the file at 0644; with an own
        // key file the file is narrowed to 0600 and the value must round-trip.
        const QByteArray blob = DataProtection::protect("pw");
        QCOMPARE(blob.isEmpty(), foreign);
        QCOMPARE(modeOf(key.fileName()), mode_t(foreign ? 0644 : 0600));
        if (!foreign) {
            bool ok = false;
            QCOMPARE(DataProtection::unprotect(blob, &ok), QByteArray("pw"));
            QVERIFY(ok);
        } else {
            // The planted bytes must still be there, proving the foreign key was not overwritten.
            QFile again(key.fileName());
            QVERIFY(again.open(QIODevice::ReadOnly));
            QCOMPARE(again.readAll(), QByteArray(32, 'k')); // not replaced
        }
    }
};

QTEST_GUILESS_MAIN(TestFolders)
#include "test_folders.moc"
