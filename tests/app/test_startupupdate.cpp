// The start-up hand-over: which program starts (captured, never run), with
// which arguments, what happens to Update.rar, "mx_update" and the registry
// values, which questions are asked, and when start-up simply goes on.
#include "client/app/startupupdate.h"
#include "client/core/cconfig.h"
#include "client/update/clientupdatecheckthread.h"
#include "client/update/releasepackage.h"
#include "platform/processstarter.h"
#include "platform/registry.h"
#include "tests/shell/modalanswer.h"
#include "tests/support/releasefixture.h"
#include "tests/support/testserver.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const char *const Offer
    = R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":"https://localhost:1/release/2.4.0.zip"}})";
const char *const ExeName = "skyrend-under-test";

// Every entry below a folder with its size and modification time.
QStringList snapshot(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Each entry reads "relative-path size mtime-in-ms", e.g. "mx_update/stale-patch 3 <ms>"
        // for the three bytes "old", so a rewrite with the same content still shows as a change
        // through its time.
        entries << QStringLiteral("%1 %2 %3")
                       .arg(QDir(folder).relativeFilePath(info.filePath()))
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
    }
    // Sorting makes two snapshots of an unchanged folder compare equal whatever order the iterator
    // walked it in.
    entries.sort();
    return entries;
}

// One call to the process starter as the hook captured it; nothing is actually run.
struct Start
{
    ProcessStarter::Mode mode;
    QString program;
    QStringList arguments;
};

} // namespace

// Catches the links the client would open in the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL is kept fully encoded, in the order opened, so the comparison with the expected
    // download address is exact.
    QStringList opened;
public slots:
    // The name must stay "open": QDesktopServices::setUrlHandler below connects to this slot by
    // that string.
    void open(const QUrl &url) { opened << url.toString(QUrl::FullyEncoded); }
};

class TestStartupUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The "good" packages are signed with this pair, and only its public half goes into the
        // config, so a package signed by a freshly made pair ("badsig") fails verification.
        m_publisher = ReleaseFixture::makeKeyPair();
        writeTestConfig({{QStringLiteral("security/publisherPublicKey"), m_publisher.configText()}});
        // The rows depend on this: 2.4.0 counts as newer than 2.3.1, while the row offering 2.3.1
        // must count as no offer.
        QCOMPARE(CConfig::instance()->appVersion(), QStringLiteral("2.3.1"));
    }

    // Every test function installs its own capturing hook, so it is removed after each one.
    void cleanup() { ProcessStarter::clearHook(); }

    void handOver_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("lastVersion");
        QTest::addColumn<QString>("package"); // Update.rar: none, good, broken, badsig
        QTest::addColumn<bool>("updaterPresent");
        QTest::addColumn<int>("maxRuns"); // how many probes report 3ds Max running
        QTest::addColumn<QString>("click"); // the button clicked on a question
        QTest::addColumn<QString>("mark"); // hand-over mark before
        QTest::addColumn<int>("exitCode"); // -1: start-up goes on
        QTest::addColumn<QString>("started"); // none, patch, update
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<bool>("packageKept");

        const QString offer = QString::fromUtf8(Offer);
        // errcode 40010 carries no updateinfo, so there is nothing to offer: start-up goes on
        // (-1), nothing starts and no question is asked.
        QTest::newRow("no offer") << R"({"errcode":40010})"
                                  << ""
                                  << "none" << true << 0 << ""
                                  << "" << -1 << "none" << QStringList() << false;
        // Same answer, but a mark of 2.4.0 is set first; because nothing starts, the check further
        // down expects the mark to be gone.
        QTest::newRow("no offer clears the mark") << R"({"errcode":40010})"
                                                  << ""
                                                  << "none" << true << 0 << ""
                                                  << "2.4.0" << -1 << "none" << QStringList() << false;
        // The noted last version equals the offered one and Update.rar is signed by the configured
        // key, so the package is unpacked into mx_update, the patch is started and Update.rar is
        // removed.
        QTest::newRow("pre-downloaded match") << offer << "2.4.0"
                                              << "good" << true << 0 << ""
                                              << "" << 0 << "patch" << QStringList() << false;
        // The noted 2.3.9 differs from the offered 2.4.0, so the package goes unused and the
        // updater starts instead; packageKept then requires Update.rar to be unchanged byte for
        // byte.
        QTest::newRow("other version noted") << offer << "2.3.9"
                                             << "good" << true << 0 << ""
                                             << "" << 0 << "update" << QStringList() << true;
        QTest::newRow("nothing pre-downloaded") << offer << ""
                                                << "none" << true << 0 << ""
                                                << "" << 0 << "update" << QStringList() << false;
        // Three thousand 'r' bytes are not an archive, so the code falls back to the updater, and
        // Update.rar is removed because the run ends with exit code 0.
        QTest::newRow("broken Update.rar") << offer << "2.4.0"
                                           << "broken" << true << 0 << ""
                                           << "" << 0 << "update" << QStringList() << false;
        QTest::newRow("bad signature") << offer << "2.4.0"
                                       << "badsig" << true << 0 << ""
                                       << "" << 0 << "update" << QStringList() << false;
        // maxRuns 1 makes the first probe report 3ds Max running, so the question is asked;
        // clicking btnexit ends the hand-over and start-up goes on.
        QTest::newRow("3ds Max, answer No")
            << offer << ""
            << "none" << true << 1 << "btnexit"
            << "" << -1 << "none" << QStringList({"检测到客户端需要更新<br>是否现在进行更新？"}) << false;
        // After Yes the second probe runs with probes at 1, and 1 < 1 is false, so Max is reported
        // closed and the updater starts.
        QTest::newRow("3ds Max, Yes, closed meanwhile")
            << offer << ""
            << "none" << true << 1 << "btnyes"
            << "" << 0 << "update" << QStringList({"检测到客户端需要更新<br>是否现在进行更新？"}) << false;
        // Both probes report running, so a notice follows the question and nothing starts, yet the
        // client still exits with 0.
        QTest::newRow("3ds Max, Yes, still running")
            << offer << ""
            << "none" << true << 2 << "btnyes"
            << "" << 0 << "none"
            << QStringList({"检测到客户端需要更新<br>是否现在进行更新？", "检测到3dsMax正在运行<br>请关闭3dsMax后重试"})
            << false;
        // With no "update" program in the folder nothing can be handed over, so start-up goes on
        // without any question.
        QTest::newRow("missing update") << offer << ""
                                        << "none" << false << 0 << ""
                                        << "" << -1 << "none" << QStringList() << false;
        // The mark already holds the offered 2.4.0, so this hand-over was tried before and is not
        // tried again: nothing starts, the package stays, and the mark is cleared.
        QTest::newRow("skip once") << offer << "2.4.0"
                                   << "good" << true << 0 << ""
                                   << "2.4.0" << -1 << "none" << QStringList() << true;
        // A file: address is not taken as a package address; the row expects exactly the outcome
        // of no offer at all.
        QTest::newRow("file: URL is no offer")
            << R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":"file:///etc/passwd"}})"
            << ""
            << "none" << true << 0 << ""
            << "" << -1 << "none" << QStringList() << false;
        QTest::newRow("empty URL is no offer") << R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":""}})"
                                               << ""
                                               << "none" << true << 0 << ""
                                               << "" << -1 << "none" << QStringList() << false;
        // An offer of the running 2.3.1 is not newer, so it is treated as no offer.
        QTest::newRow("running version is no offer")
            << R"({"errcode":0,"updateinfo":{"version":"2.3.1","app":"https://localhost:1/r.zip"}})"
            << ""
            << "none" << true << 0 << ""
            << "" << -1 << "none" << QStringList() << false;
    }

    void handOver()
    {
        QFETCH(QString, answer);
        QFETCH(QString, lastVersion);
        QFETCH(QString, package);
        QFETCH(bool, updaterPresent);
        QFETCH(int, maxRuns);
        QFETCH(QString, click);
        QFETCH(QString, mark);
        QFETCH(int, exitCode);
        QFETCH(QString, started);
        QFETCH(QStringList, dialogs);
        QFETCH(bool, packageKept);

        // QTemporaryDir deletes the folder and everything in it when the function returns, so no
        // row sees another row's files.
        QTemporaryDir dir;
        const QString folder = dir.path();
        // A stub script stands in for the updater; it only has to exist, since the hooked starter
        // never runs it.
        if (updaterPresent)
            QVERIFY(ReleaseFixture::writeFile(dir.filePath(QStringLiteral("update")), "#!/bin/sh\n"));
        // A leftover file in mx_update lets the patch row prove the folder is cleared before the
        // patch is unpacked.
        QVERIFY(ReleaseFixture::writeFile(dir.filePath(QStringLiteral("mx_update/stale-patch")), "old"));
        const QString rar = dir.filePath(QStringLiteral("Update.rar"));
        if (package == QLatin1String("good"))
            QVERIFY(ReleaseFixture::writeArchive(rar, ReleaseFixture::release(m_publisher)));
        else if (package == QLatin1String("badsig"))
            QVERIFY(ReleaseFixture::writeArchive(rar, ReleaseFixture::release(ReleaseFixture::makeKeyPair())));
        else if (package == QLatin1String("broken"))
            QVERIFY(ReleaseFixture::writeFile(rar, QByteArray(3000, 'r')));
        // Read before the run so that packageKept can compare the file byte for byte afterwards.
        QByteArray packageBytes;
        if (QFile::exists(rar)) {
            QFile f(rar);
            QVERIFY(f.open(QIODevice::ReadOnly));
            packageBytes = f.readAll();
        }
        // Registry values outlive the row and the process, so every row sets or removes both keys
        // itself.
        Registry::setValue(ClientUpdateCheckThread::lastVersionKey(), lastVersion);
        if (mark.isEmpty())
            Registry::remove(StartupUpdate::handOverKey());
        else
            Registry::setValue(StartupUpdate::handOverKey(), mark);

        QList<Start> starts;
        // Instead of starting a process, each call is recorded and reported as successful with
        // Result(0).
        ProcessStarter::setHook([&starts](ProcessStarter::Mode mode, const QString &program, const QStringList &args) {
            starts.append({mode, program, args});
            return ProcessStarter::Result(0);
        });
        QStringList shown;
        // Every modal dialog is answered here: the text of its lbltxt label goes into the dialogs
        // column, and the named button is clicked, btnyes when the row gives none.
        ScopedModalAnswer modal([&shown, click](QDialog *d) {
            shown << d->findChild<QLabel *>(QStringLiteral("lbltxt"))->text();
            return ModalAnswer::click(d, click.isEmpty() ? "btnyes" : click.toLatin1().constData());
        });
        int probes = 0;
        StartupUpdate::Context context;
        context.folder = folder;
        context.executableName = QString::fromLatin1(ExeName);
        // The probe reports running for the first maxRuns calls, e.g. maxRuns 2 gives true, true,
        // then false from then on.
        context.maxRunning = [&probes, maxRuns] { return probes++ < maxRuns; };

        // An empty optional means start-up goes on; a value is the exit code the client should end
        // with.
        const std::optional<int> result = StartupUpdate::run(answer, context);

        // value_or(-1) maps "goes on" onto the -1 used in the exitCode column.
        QCOMPARE(result.value_or(-1), exitCode);
        QCOMPARE(shown, dialogs);
        if (started == QLatin1String("none")) {
            QVERIFY(starts.isEmpty());
        } else {
            QCOMPARE(starts.size(), 1);
            // Detached: a waiting client would hold the lock the next one needs.
            QCOMPARE(starts.first().mode, ProcessStarter::Mode::Detached);
            if (started == QLatin1String("patch")) {
                // The patch is started from mx_update inside the folder and gets the executable
                // name and then the folder with a trailing slash.
                QCOMPARE(starts.first().program, QDir(folder).absoluteFilePath(QStringLiteral("mx_update/patch")));
                QCOMPARE(starts.first().arguments, QStringList({QString::fromLatin1(ExeName), folder + '/'}));
                // The stale file is gone and the unpacked patch has its executable bit set.
                QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("mx_update/stale-patch"))));
                QVERIFY(QFileInfo(dir.filePath(QStringLiteral("mx_update/patch"))).isExecutable());
                // Once the pre-downloaded package has been used, the noted last version is
                // cleared.
                QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), QString());
            } else {
                // The updater is the folder's "update" program and gets the package address first,
                // then the executable name.
                QCOMPARE(starts.first().program, dir.filePath(QStringLiteral("update")));
                QCOMPARE(starts.first().arguments,
                    QStringList(
                        {QStringLiteral("https://localhost:1/release/2.4.0.zip"), QString::fromLatin1(ExeName)}));
            }
            // The version handed over for, so that it is not tried twice.
            QCOMPARE(Registry::value(StartupUpdate::handOverKey()).toString(), QStringLiteral("2.4.0"));
        }
        // Every row that starts nothing leaves no mark, including the rows that began with one.
        if (started == QLatin1String("none"))
            QCOMPARE(Registry::value(StartupUpdate::handOverKey()).toString(), QString());
        if (packageKept) {
            QFile f(rar);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), packageBytes);
        } else if (package != QLatin1String("none") && exitCode == 0) {
            QVERIFY(!QFile::exists(rar));
        }
        // A package with the wrong signature must never leave an executable patch behind.
        if (package == QLatin1String("badsig"))
            QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("mx_update/patch"))).isExecutable());
    }

    // A folder that takes no release in place (an installed package): the
    // offer becomes the question about the download page; nothing is
    // started, unpacked, deleted or written there, whatever lies in it.
    void folderWithoutInPlaceUpdates_data()
    {
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("lastVersion");
        QTest::addColumn<bool>("maxRunning");
        QTest::addColumn<QStringList>("opened");

        // The download page carries the offered version in its query.
        const QStringList page({QStringLiteral("https://www.skyrend.example/download.html?version=2.4.0")});
        QTest::newRow("Yes opens the page") << "btnyes"
                                            << "" << false << page;
        QTest::newRow("No opens nothing") << "btnexit"
                                          << "" << false << QStringList();
        QTest::newRow("pre-downloaded package stays unused") << "btnyes"
                                                             << "2.4.0" << false << page;
        // When the release is not installed in place, the Max probe is not consulted: even with
        // maxRunning true the only question is the one about the download page.
        QTest::newRow("3ds Max running is no question") << "btnyes"
                                                        << "" << true << page;
    }

    void folderWithoutInPlaceUpdates()
    {
        QFETCH(QString, click);
        QFETCH(QString, lastVersion);
        QFETCH(bool, maxRunning);
        QFETCH(QStringList, opened);

        QTemporaryDir dir;
        // An updater, a good package and an mx_update file are all present, so any start, unpack
        // or delete would show up in starts or in the snapshot.
        QVERIFY(ReleaseFixture::writeFile(dir.filePath(QStringLiteral("update")), "#!/bin/sh\n"));
        QVERIFY(ReleaseFixture::writeArchive(dir.filePath(QStringLiteral("Update.rar")), ReleaseFixture::release(m_publisher)));
        QVERIFY(ReleaseFixture::writeFile(dir.filePath(QStringLiteral("mx_update/stale-patch")), "old"));
        // Taken before the run to prove afterwards that no file was added, removed, resized or
        // touched.
        const QStringList before = snapshot(dir.path());
        Registry::setValue(ClientUpdateCheckThread::lastVersionKey(), lastVersion);
        Registry::remove(StartupUpdate::handOverKey());

        int starts = 0;
        ProcessStarter::setHook([&starts](ProcessStarter::Mode, const QString &, const QStringList &) {
            ++starts;
            return ProcessStarter::Result(0);
        });
        UrlCatcher urls;
        // https links reach UrlCatcher instead of a browser; the handler is unset right after
        // run() so that no later test opens anything.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        QStringList shown;
        ScopedModalAnswer modal([&shown, click](QDialog *d) {
            shown << d->findChild<QLabel *>(QStringLiteral("lbltxt"))->text();
            return ModalAnswer::click(d, click.toLatin1().constData());
        });
        StartupUpdate::Context context;
        context.folder = dir.path();
        context.executableName = QString::fromLatin1(ExeName);
        context.maxRunning = [maxRunning] { return maxRunning; };
        // Setting only this field moves run() onto the download-page path.
        context.installsInPlace = false;

        const std::optional<int> result = StartupUpdate::run(QString::fromUtf8(Offer), context);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        // Start-up goes on in every row, whether or not the page was opened.
        QVERIFY(!result);
        QCOMPARE(shown, QStringList({QStringLiteral("检测到客户端有新版本V2.4.0<br>是否打开下载页面？")}));
        QCOMPARE(urls.opened, opened);
        QCOMPARE(starts, 0);
        // The snapshot is unchanged, Update.rar and mx_update/stale-patch included.
        QCOMPARE(snapshot(dir.path()), before);
        // The noted last version keeps the row's value even when the pre-downloaded package
        // matches the offer.
        QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), lastVersion);
        QCOMPARE(Registry::value(StartupUpdate::handOverKey()).toString(), QString());
    }

    void installsInPlaceFollowsTheFolder()
    {
        QTemporaryDir dir;
        // An existing temporary folder counts as installable in place; a path that does not exist
        // does not.
        QVERIFY(ReleasePackage::installsInPlace(dir.path()));
        QVERIFY(!ReleasePackage::installsInPlace(dir.filePath(QStringLiteral("missing"))));
        // The default context, built for the test binary's own folder, installs in place.
        QVERIFY(StartupUpdate::defaultContext().installsInPlace);
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        // With read and execute only for the owner, the folder can be listed but not written.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (::geteuid() != 0) // the superuser may write anywhere
            QVERIFY(!ReleasePackage::installsInPlace(locked));
        // Write permission is restored so that QTemporaryDir can delete the folder.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void failedStartGoesOn()
    {
        QTemporaryDir dir;
        QVERIFY(ReleaseFixture::writeFile(dir.filePath(QStringLiteral("update")), "#!/bin/sh\n"));
        // A default-constructed Result stands for a start that failed.
        ProcessStarter::setHook(
            [](ProcessStarter::Mode, const QString &, const QStringList &) { return ProcessStarter::Result(); });
        StartupUpdate::Context context;
        context.folder = dir.path();
        context.executableName = QString::fromLatin1(ExeName);
        // A failed start does not stop start-up, and no mark is written for a hand-over that never
        // happened.
        QVERIFY(!StartupUpdate::run(QString::fromUtf8(Offer), context));
        QCOMPARE(Registry::value(StartupUpdate::handOverKey()).toString(), QString());
    }

    void defaultContextNamesTheRunningProgram()
    {
        const StartupUpdate::Context context = StartupUpdate::defaultContext();
        // defaultContext takes the running program's name and folder, here those of the test
        // binary.
        QCOMPARE(context.executableName, QStringLiteral("test_startupupdate"));
        QCOMPARE(context.folder, QCoreApplication::applicationDirPath());
    }

private:
    // Made once in initTestCase; every "good" package in the file is signed with it.
    ReleaseFixture::KeyPair m_publisher;
};

// QTEST_MAIN creates the application object that the dialogs and QDesktopServices need.
QTEST_MAIN(TestStartupUpdate)
#include "test_startupupdate.moc"
