// Opening render.db: the template copy, the upgrade of old files and the
// failure paths start-up relies on.

#include "tests/support/storefixture.h"

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/settingsstore.h"
#include "client/store/storeconnection.h"
#include "platform/appdirs.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <QProcess>

#include <csignal>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace StoreFixture;

namespace {

// These are the task columns DB_Upgrade::upgrade must add. Both the template copy and the
// old-release file are checked against this list.
const QStringList upgradedTaskColumns = {QStringLiteral("HasFinish"), QStringLiteral("DelFlag"),
                                         QStringLiteral("isRenderID"), QStringLiteral("isAO"),
                                         QStringLiteral("framesString"), QStringLiteral("ShareOk"),
                                         QStringLiteral("DownOk"), QStringLiteral("ModelExist")};

// The tables of a release from before the later columns and ModelDownTask,
// with one task, one job, a user row and the settings row, written straight
// into render.db with its own connection.
void writeOldReleaseDatabase(const QString &file)
{
    {
        // A separate named connection leaves the store's own connection alone. The inner block
        // destroys db and q before removeDatabase, because Qt warns when a connection is removed
        // while still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // This schema lacks the upgraded task columns, task_detail.ShareOk, settings.notwarn and
        // skin, and the ModelDownTask table. The task row's finishTime is left NULL;
        // oldReleaseIsUpgraded expects the finish time to read back as this row's submitTime.
        const QStringList statements = {
            QStringLiteral("CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, width INTEGER,"
                           " height INTEGER, cameras TEXT, format TEXT, useVrmap TEXT, vrHeight TEXT,"
                           " vrWidth TEXT, vrMode TEXT, vrMap TEXT, vrlMap TEXT, maxVersion TEXT,"
                           " vrayVersion TEXT, taskName TEXT, maxFileName TEXT, frames TEXT, speed INTEGER,"
                           " allfile TEXT, uid TEXT, ossModelPath TEXT, fileSize TEXT, orderSn TEXT,"
                           " status INTEGER, progress INTEGER, statusText TEXT, showProgress TEXT,"
                           " totalTimes REAL, totalPrice REAL, finishTime TEXT, jobNum INTEGER, taskId TEXT,"
                           " submitTime TEXT, SavePath TEXT, orderTime TEXT, isPre INTEGER DEFAULT (0),"
                           " preHeight INTEGER DEFAULT (0), preWidth INTEGER DEFAULT (0))"),
            QStringLiteral("CREATE TABLE task_detail (taskId TEXT, Camera TEXT, Cores INTEGER,"
                           " ElapsedMinutes TEXT, FinishTime TEXT, Frame TEXT, Height INTEGER, Width INTEGER,"
                           " JobId TEXT, OssOutput TEXT, Price INTEGER, StartTime TEXT, Status INTEGER, Path TEXT)"),
            QStringLiteral("CREATE TABLE user (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, uid TEXT, syncid TEXT)"),
            QStringLiteral("CREATE TABLE settings (path TEXT, autostart INTEGER, syncid TEXT, version TEXT,"
                           " id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL)"),
            QStringLiteral("CREATE TABLE login (username TEXT, password TEXT, remember INTEGER, autologin INTEGER,"
                           " CONSTRAINT \"username\" UNIQUE (\"username\"))"),
            QStringLiteral("INSERT INTO task (width, height, frames, uid, orderSn, status, taskId, submitTime)"
                           " VALUES (1920, 1080, '[    1,    2]', 'old-user', 'SN-OLD', 2, 'T-OLD',"
                           " '2019-05-06T07:08:09')"),
            QStringLiteral("INSERT INTO task_detail (taskId, JobId, Status, Camera) VALUES ('T-OLD', 'J-OLD', 2, 'cam')"),
            QStringLiteral("INSERT INTO user (uid, syncid) VALUES ('old-user', '42')"),
            QStringLiteral("INSERT INTO settings (path, autostart, version) VALUES ('/srv/results', 0, '1.0.0')"),
        };
        for (const QString &sql : statements)
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

// Returns a SHA-256 of the whole file, or an empty array if the file cannot be opened.
QByteArray fileDigest(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

// lstat reports a symbolic link's own mode, not its target's. The mask keeps the permission bits
// plus setuid, setgid and sticky, and a missing path gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Runs the external chattr tool. It returns true only if the tool finishes within ten seconds,
// exits normally and returns code 0.
bool chattr(const char *flag, const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("chattr"), {QString::fromLatin1(flag), file});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Undoes chattr +i whatever way the test ends, or the folder could not be
// removed.
struct Immutable
{
    // Empty unless the readonly case succeeded with chattr +i; the destructor does nothing while
    // it is empty.
    QString file;
    ~Immutable()
    {
        if (!file.isEmpty())
            chattr("-i", file);
    }
};

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT
private slots:
    // Every test starts with no render.db, so each one sets up its own starting file.
    void init() { removeDatabaseFile(); }
    void cleanupTestCase() { closeDatabase(); }

    void freshStartCopiesTheTemplate()
    {
        // No folder and no file.
        QDir(AppDirs::appDataDir()).removeRecursively();
        QString error;
        QVERIFY2(openDatabase(&error), qPrintable(error));
        QVERIFY(error.isEmpty());

        const QFileInfo info(databaseFilePath());
        QVERIFY(info.exists());
        QCOMPARE(info.absolutePath(), AppDirs::appDataDir());
        // Owner-only, read and write.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // None of the group or other bits may be set.
        QCOMPARE(info.permissions() & others, QFile::Permissions());
        QVERIFY(info.permissions().testFlag(QFile::ReadOwner));
        QVERIFY(info.permissions().testFlag(QFile::WriteOwner));

        QSqlDatabase stored = StoreConnection::current();
        QVERIFY(stored.isOpen());
        QCOMPARE(stored.databaseName(), databaseFilePath());

        QCOMPARE(scalar(QStringLiteral("PRAGMA page_size")).toInt(), 4096);
        QCOMPARE(scalar(QStringLiteral("PRAGMA encoding")).toString(), QStringLiteral("UTF-8"));
        QCOMPARE(scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));

        // The template's settings row and its five Tab_Config rows.
        QSqlQuery row = run(QStringLiteral("select path, autostart, syncid, version, id, notwarn, skin from settings"));
        QVERIFY(row.next());
        // The template stores a Windows-style result path. It is translated only when loadSettings
        // reads it, further down.
        QCOMPARE(row.value(0).toString(), QStringLiteral("C:/澜绘结果"));
        QCOMPARE(row.value(1).toInt(), 1);
        QVERIFY(row.value(2).isNull());
        QCOMPARE(row.value(3).toString(), QStringLiteral("2.0.0-beta"));
        // The template's single settings row has id 6.
        QCOMPARE(row.value(4).toInt(), 6);
        QCOMPARE(row.value(5).toInt(), 0);
        QCOMPARE(row.value(6).toString(), QStringLiteral("default"));
        QVERIFY(!row.next());
        QCOMPARE(scalar(QStringLiteral("select group_concat(strIdent || '=' || strValue, ',') from Tab_Config"
                                       " where strSection='MainWindow' order by id"))
                     .toString(),
                 QStringLiteral("preChanged=True,preSum=27,finishedChanged=True,finishedSum=55,allSum=55"));

        // Before the upgrade the template lacks exactly the later columns.
        QVERIFY(!columns(QStringLiteral("task")).contains(QStringLiteral("ModelExist")));
        QVERIFY(!columns(QStringLiteral("task_detail")).contains(QStringLiteral("ShareOk")));
        // The table's CREATE text is kept so the test can confirm that upgrade leaves an existing
        // ModelDownTask unchanged.
        const QString modelDownTask = createText(QStringLiteral("ModelDownTask"));
        QVERIFY(!modelDownTask.isEmpty());

        DB_Upgrade::upgrade();
        const QStringList task = columns(QStringLiteral("task"));
        for (const QString &column : upgradedTaskColumns)
            QVERIFY2(task.contains(column), qPrintable(column));
        QVERIFY(columns(QStringLiteral("task_detail")).contains(QStringLiteral("ShareOk")));
        QVERIFY(columns(QStringLiteral("settings")).contains(QStringLiteral("skin")));
        // The template's ModelDownTask is left as it was.
        QCOMPARE(createText(QStringLiteral("ModelDownTask")), modelDownTask);

        // The template's Windows result folder reads as this platform's
        // default. (A setting changed while the store is open is saved at
        // once: the template's row is put back behind it.)
        UserSettings::instance()->setResultPath(QStringLiteral("unset"));
        run(QStringLiteral("update settings set path=?"), {QStringLiteral("C:/澜绘结果")});
        QVERIFY(loadSettings());
        QCOMPARE(UserSettings::instance()->resultPath(), AppDirs::defaultResultDir());
        QCOMPARE(UserSettings::instance()->autoStart(), true);
        QCOMPARE(UserSettings::instance()->notWarn(), false);
        QCOMPARE(UserSettings::instance()->skin(), QStringLiteral("default"));
    }

    // fromTemplate separates a file replaced by the template copy (version 2.0.0-beta) from the
    // user's old file kept and upgraded (version 1.0.0).
    void databaseStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("fromTemplate"); // the file is now the template's copy
        QTest::newRow("missing") << "missing" << true << true;
        QTest::newRow("zero bytes: no data, replaced") << "empty" << true << true;
        // An old-release file with 0666 modes opens as it is; only its modes are tightened, and it
        // is not replaced.
        QTest::newRow("loose modes tightened") << "loose" << true << false;
        QTest::newRow("garbage") << "garbage" << false << false;
        QTest::newRow("a database without the tables") << "notables" << false << false;
        QTest::newRow("cannot be written") << "readonly" << false << false;
        QTest::newRow("another user's file") << "foreign" << false << false;
    }
    void databaseStates()
    {
        QFETCH(QString, state);
        QFETCH(bool, opens);
        QFETCH(bool, fromTemplate);
        const QString file = databaseFilePath();
        const QString folder = AppDirs::appDataDir();
        QVERIFY(QDir().mkpath(folder));
        // The folder is set to 0755, so the test can see a successful open tighten it to 0700.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        // The guard is declared before any chattr call, so its destructor runs however the row
        // ends, including failed checks and QSKIP.
        Immutable immutable;

        // Opening write-only creates a zero-length file, which the open then treats as missing.
        if (state == QLatin1String("empty")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (state == QLatin1String("garbage")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The text is 22 bytes, so 300 copies make 6600 bytes of plain text with no SQLite
            // header.
            f.write(QByteArray("not a database at all\n").repeated(300));
        } else if (state == QLatin1String("notables")) {
            // This is a valid SQLite file that holds only an unrelated table, so opening must fail
            // on the missing task table.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (t TEXT)")));
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO notes VALUES ('mine')")));
            db.close();
            // Dropping the last handle before removeDatabase avoids the warning about removing a
            // connection that is still in use.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        } else if (state != QLatin1String("missing")) {
            // The loose, readonly and foreign states all start from the old-release file.
            writeOldReleaseDatabase(file);
        }
        if (state == QLatin1String("loose") || state == QLatin1String("foreign"))
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
        if (state == QLatin1String("foreign")) {
            // The owner becomes "nobody", or uid 65534 if that entry is missing, with group 0.
            // chown to another user needs root privileges.
            const passwd *pw = ::getpwnam("nobody");
            QVERIFY(::chown(QFile::encodeName(file).constData(), pw ? pw->pw_uid : 65534, 0) == 0);
        }
        if (state == QLatin1String("readonly")) {
            // Root writes through any mode bits; an immutable file it cannot.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
            if (!chattr("+i", file))
                QSKIP("chattr +i is not available on this file system");
            // The guard is only set once the flag is really on, so cleanup never runs chattr -i on
            // a file that was not changed.
            immutable.file = file;
        }
        // The digest and mode are taken before the open, so a failed open can be shown to have
        // left the file untouched.
        const QByteArray before = fileDigest(file);
        const mode_t modeBefore = modeOf(file);

        QString error;
        QCOMPARE(openDatabase(&error), opens);
        // The error text is empty exactly when the open succeeds.
        QCOMPARE(error.isEmpty(), opens);
        if (opens) {
            QCOMPARE(modeOf(file), mode_t(0600));
            QCOMPARE(modeOf(folder), mode_t(0700));
            // The version column shows whether the file is a fresh template copy or the preserved
            // old file.
            QCOMPARE(scalar(QStringLiteral("select version from settings")).toString(),
                     fromTemplate ? QStringLiteral("2.0.0-beta") : QStringLiteral("1.0.0"));
        } else {
            // Kept exactly as it was, for the user or support to look at.
            QCOMPARE(fileDigest(file), before);
            // The user's own file is still made owner-only; another user's is untouched.
            QCOMPARE(modeOf(file), state == QLatin1String("foreign") ? modeBefore : mode_t(0600));
            // No backup, temporary or replacement file may be left beside render.db.
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("render.db")});
            // The error text must name the cause: the missing task table, the foreign owner or the
            // write failure.
            if (state == QLatin1String("notables"))
                QVERIFY2(error.contains(QStringLiteral("task")), qPrintable(error));
            if (state == QLatin1String("foreign"))
                QVERIFY2(error.contains(QStringLiteral("不属于当前用户")), qPrintable(error));
            if (state == QLatin1String("readonly"))
                QVERIFY2(error.contains(QStringLiteral("无法写入")), qPrintable(error));
        }
        // The connection is closed so the next row's file setup does not fight an open handle.
        closeDatabase();
    }

    void oldReleaseIsUpgraded()
    {
        QVERIFY(AppDirs::ensureAppDataDir());
        writeOldReleaseDatabase(databaseFilePath());
        QString error;
        QVERIFY2(openDatabase(&error), qPrintable(error));
        // Before the upgrade, hasTable and hasColumn reflect the old schema.
        QVERIFY(!DB_Upgrade::hasTable(QStringLiteral("ModelDownTask")));
        QVERIFY(!DB_Upgrade::hasColumn(QStringLiteral("task"), QStringLiteral("HasFinish")));
        QVERIFY(DB_Upgrade::hasColumn(QStringLiteral("task"), QStringLiteral("orderSn")));
        // A column lookup on a table that does not exist returns false rather than failing.
        QVERIFY(!DB_Upgrade::hasColumn(QStringLiteral("no_such_table"), QStringLiteral("id")));

        DB_Upgrade::upgrade();
        const QStringList task = columns(QStringLiteral("task"));
        for (const QString &column : upgradedTaskColumns)
            QVERIFY2(task.contains(column), qPrintable(column));
        QVERIFY(columns(QStringLiteral("task_detail")).contains(QStringLiteral("ShareOk")));
        QVERIFY(columns(QStringLiteral("settings")).contains(QStringLiteral("notwarn")));
        // The created ModelDownTask text includes this exact column definition, including its
        // double space.
        QVERIFY(createText(QStringLiteral("ModelDownTask")).contains(QStringLiteral("percent  INTEGER (1) DEFAULT (0)")));

        // The old rows read with the column defaults.
        CUser::instance()->setUid(QStringLiteral("old-user"));
        const CTask t = CTaskDB().getTask(QStringLiteral("T-OLD"));
        QCOMPARE(t.orderSn, QStringLiteral("SN-OLD"));
        // The old row's missing columns read back as their defaults: 1 for HasFinish and DownOk, 0
        // for the other flags, and an empty frames string.
        QCOMPARE(t.HasFinish, 1);
        QCOMPARE(t.DelFlag, 0);
        QCOMPARE(t.DownOk, 1);
        QCOMPARE(t.ShareOk, 0);
        QCOMPARE(t.ModelExist, 0);
        QCOMPARE(t.isRenderID, 0);
        QCOMPARE(t.isAO, 0);
        QCOMPARE(t.framesString, QString());
        QCOMPARE(t.IsAnim, 1);
        // The old row has no finishTime, and the value read equals the submitTime written into
        // that row.
        QCOMPARE(t.finishTime, QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9)));
        const QList<CJob> jobs = CTaskDB().getJobs(QStringLiteral("T-OLD"));
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().ShareOk, 0);
        QCOMPARE(jobs.first().Status, 2);

        // Settings come from the old row: result path /srv/results and autostart 0 read as false.
        // notwarn and skin take their defaults.
        QVERIFY(loadSettings());
        QCOMPARE(UserSettings::instance()->resultPath(), QStringLiteral("/srv/results"));
        QCOMPARE(UserSettings::instance()->autoStart(), false);
        QCOMPARE(UserSettings::instance()->notWarn(), false);
        QCOMPARE(UserSettings::instance()->skin(), QStringLiteral("default"));
    }

    // Both starting points are checked: a fresh template copy and an old-release file.
    void secondUpgradeChangesNothing_data()
    {
        QTest::addColumn<bool>("oldRelease");
        QTest::newRow("template copy") << false;
        QTest::newRow("old release") << true;
    }
    void secondUpgradeChangesNothing()
    {
        QFETCH(bool, oldRelease);
        if (oldRelease) {
            QVERIFY(AppDirs::ensureAppDataDir());
            writeOldReleaseDatabase(databaseFilePath());
        }
        QVERIFY(openDatabase());
        DB_Upgrade::upgrade();
        // SQLite bumps schema_version on every schema change, so an equal value after the second
        // pass, together with identical sqlite_master text, shows that the second upgrade changed
        // nothing.
        const int version = scalar(QStringLiteral("PRAGMA schema_version")).toInt();
        const QString schema = scalar(QStringLiteral("select group_concat(sql, ';') from sqlite_master")).toString();

        // A later pass of the login loop opens and upgrades again.
        CriticalCapture criticals;
        QVERIFY(openDatabase());
        DB_Upgrade::upgrade();
        QCOMPARE(scalar(QStringLiteral("PRAGMA schema_version")).toInt(), version);
        QCOMPARE(scalar(QStringLiteral("select group_concat(sql, ';') from sqlite_master")).toString(), schema);
        QCOMPARE(criticals.count(), 0);
    }

    // Runs the plan check on the same two starting points as the double-upgrade test.
    void taskPagesUseTheIndex_data() { secondUpgradeChangesNothing_data(); }
    void taskPagesUseTheIndex()
    {
        QFETCH(bool, oldRelease);
        if (oldRelease) {
            QVERIFY(AppDirs::ensureAppDataDir());
            writeOldReleaseDatabase(databaseFilePath());
        }
        QVERIFY(openDatabase());
        DB_Upgrade::upgrade();
        // The first page of a tab reads the user's rows in order-number order
        // from the index instead of sorting the whole table.
        QSqlQuery plan(QSqlDatabase::database());
        // Column 3 of EXPLAIN QUERY PLAN's output is the detail text of each step.
        QVERIFY(plan.exec(QStringLiteral(
            "EXPLAIN QUERY PLAN select * from task where status<=1  and isPre=0  and uid='1' and DelFlag=0 "
            "order by orderSn desc limit 20")));
        QStringList steps;
        while (plan.next())
            steps << plan.value(3).toString();
        const QString text = steps.join(QLatin1Char('|'));
        // The plan must use the task_uid_orderSn index. A "TEMP B-TREE" step would mean SQLite
        // sorts the rows separately for the ORDER BY.
        QVERIFY2(text.contains(QStringLiteral("task_uid_orderSn")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("TEMP B-TREE")), qPrintable(text));
    }

    void garbageFileFailsAndIsKept()
    {
        QVERIFY(AppDirs::ensureAppDataDir());
        QByteArray garbage;
        // This writes 8192 bytes of varying values, none of which form an SQLite header.
        for (int i = 0; i < 8192; ++i)
            garbage.append(char((i * 7919 + 13) & 0xff));
        {
            QFile f(databaseFilePath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(garbage), qint64(garbage.size()));
        }
        const QByteArray before = fileDigest(databaseFilePath());

        QString error;
        // The open fails with a message, and the file stays byte for byte and size for size as it
        // was.
        QVERIFY(!openDatabase(&error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(fileDigest(databaseFilePath()), before);
        QCOMPARE(QFileInfo(databaseFilePath()).size(), qint64(garbage.size()));
        // Nothing but the user's file is left in the folder.
        QCOMPARE(QDir(AppDirs::appDataDir()).entryList(QDir::Files), QStringList{QStringLiteral("render.db")});
    }

    void failedCopyLeavesNoDatabase()
    {
        // A file-size limit far below the template's size makes the copy's
        // writes fail part-way, as a full disk would.
        QVERIFY(AppDirs::ensureAppDataDir());
        // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending
        // the process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered, to 4096 bytes, so the template copy fails part-way.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool opened = openDatabase(&error);
        // The limit and the signal handler are restored before any check, so a failed check cannot
        // leave them in place for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!opened);
        QVERIFY(!error.isEmpty());
        // Neither an empty render.db nor a partial copy is left for the next start.
        QCOMPARE(QDir(AppDirs::appDataDir()).entryList(QDir::Files), QStringList());

        // Once the disk has room again the next start copies the template.
        QVERIFY2(openDatabase(&error), qPrintable(error));
        // With the limit lifted, the next open makes a complete template copy.
        QCOMPARE(scalar(QStringLiteral("select version from settings")).toString(), QStringLiteral("2.0.0-beta"));
    }

    void unusableFolderFailsWithoutAFile()
    {
        // The application-data folder's place is taken by a file: no copy
        // can be made, and the open reports it instead of going on.
        QDir(AppDirs::appDataDir()).removeRecursively();
        // The parent folder is created so a plain file can sit where the application-data folder
        // should be.
        QVERIFY(QDir().mkpath(QFileInfo(AppDirs::appDataDir()).absolutePath()));
        {
            QFile blocker(AppDirs::appDataDir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QString error;
        QVERIFY(!openDatabase(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo(databaseFilePath()).exists());
        // The blocking file is removed so later tests can create the folder.
        QFile::remove(AppDirs::appDataDir());
    }

    void reopenKeepsTheRows()
    {
        // Sets up a store with a new template copy.
        QVERIFY(freshStore());
        CUser::instance()->setUid(QStringLiteral("u1"));
        CTask t;
        t.orderSn = QStringLiteral("SN1");
        t.taskId = QStringLiteral("T1");
        QVERIFY(CTaskDB().insertTask(t));
        // Opening and upgrading again on the existing file must keep the inserted row, not copy
        // the template over it.
        QVERIFY(openDatabase());
        DB_Upgrade::upgrade();
        QCOMPARE(CTaskDB().getTask(QStringLiteral("T1")).orderSn, QStringLiteral("SN1"));
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
