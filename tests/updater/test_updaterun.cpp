// The updater's run, driven in-process against a loopback server: every
// failure shows its message and then gives exactly one client back (none
// without a program name); a good release ends the client, runs the
// verified patcher with the documented arguments and leaves "mx_update"
// holding exactly the package. The run never creates the client's
// configuration object, so it writes no uninstall entry.
#include "client/core/cconfig.h"
#include "client/update/clientupdatecheckthread.h"
#include "platform/processstarter.h"
#include "platform/registry.h"
#include "tests/support/releasefixture.h"
#include "tests/support/testserver.h"
#include "updater/updaterun.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

struct Start
{
    ProcessStarter::Mode mode;
    QString program;
    QStringList arguments;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestUpdateRun : public QObject
{
    Q_OBJECT
private slots:
    // The key pair is made once per process, and its public half goes into the test configuration
    // as the publisher key, so every UpdateRun here verifies against it; the server also starts
    // once, and each test swaps in its own handler.
    void initTestCase()
    {
        m_publisher = ReleaseFixture::makeKeyPair();
        writeTestConfig({{QStringLiteral("security/publisherPublicKey"), m_publisher.configText()}});
        QVERIFY(m_server.start());
    }

    // Each test gets an empty start log, a patcher exit of 0 and a new temporary folder; resetting
    // the pointer deletes the previous test's folder. The client is a tiny shell script, so the
    // program-name check finds a real file.
    void init()
    {
        m_starts.clear();
        m_patcherExit = 0;
        m_folder.reset(new QTemporaryDir);
        // A name no other test's process can have: processes are ended by it.
        m_program = QStringLiteral("skyrend-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        QVERIFY(ReleaseFixture::writeFile(m_folder->filePath(m_program), "#!/bin/sh\nexit 0\n"));
        // Every process start goes through this hook, so nothing is really launched. A Wait start
        // returns m_patcherExit and a Detached start returns 0, and each call is logged for
        // startsOf.
        ProcessStarter::setHook([this](ProcessStarter::Mode mode, const QString &program, const QStringList &args) {
            m_starts.append({mode, program, args});
            return ProcessStarter::Result(mode == ProcessStarter::Mode::Wait ? m_patcherExit : 0);
        });
        // Clearing the request log lets programNameMustBeABareNameInTheFolder prove that no
        // download was tried.
        m_server.clearRequests();
    }

    // The hook captures this test's state, so it is removed before the next test installs its own.
    void cleanup() { ProcessStarter::clearHook(); }

    // Each row sets the following. package picks an archive change or a server fault. urlCase
    // "none" leaves the URL empty, "unreachable" points at a closed local port and "server" points
    // at the loopback server. message is the start of the one expected notice, and empty means no
    // notice. restarted says whether the client is started again.
    void failures_data()
    {
        QTest::addColumn<QString>("package"); // what the server sends
        QTest::addColumn<QString>("urlCase");
        QTest::addColumn<bool>("withProgram");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("restarted");
        // Without a program name there is no client to start again, so the run ends as
        // NothingStarted.
        QTest::newRow("no arguments") << ""
                                      << "none" << false << "升级包的程序名不能为空，请检查后重试" << false;
        QTest::newRow("no URL") << ""
                                << "none" << true << "升级包的下载地址不能为空，请检查后重试" << true;
        QTest::newRow("unreachable") << ""
                                     << "unreachable" << true << "下载文件异常，请检查后重试！\r\n\r\n下载地址："
                                     << true;
        QTest::newRow("HTTP 404") << "404"
                                  << "server" << true << "下载文件异常，请检查后重试！\r\n\r\n下载地址：" << true;
        QTest::newRow("truncated") << "truncated"
                                   << "server" << true << "下载文件异常，请检查后重试！\r\n\r\n下载地址：" << true;
        QTest::newRow("not a zip") << "corrupt"
                                   << "server" << true << "解压升级包异常，请检查后重试！\r\n\r\n异常信息：" << true;
        QTest::newRow("zip-slip") << "zipslip"
                                  << "server" << true << "解压升级包异常，请检查后重试！\r\n\r\n异常信息：" << true;
        QTest::newRow("absolute entry") << "absolute"
                                        << "server" << true << "解压升级包异常，请检查后重试！\r\n\r\n异常信息："
                                        << true;
        QTest::newRow("symlink entry") << "symlink"
                                       << "server" << true << "解压升级包异常，请检查后重试！\r\n\r\n异常信息："
                                       << true;
        // A release without a patcher and a patcher that exits with 1 both give no notice, yet the
        // client is still restarted.
        QTest::newRow("no patcher") << "nopatcher"
                                    << "server" << true << "" << true;
        QTest::newRow("bad signature") << "badsig"
                                       << "server" << true
                                       << "升级程序未通过签名校验，已取消本次升级！\r\n\r\n异常信息：" << true;
        QTest::newRow("unsigned") << "unsigned"
                                  << "server" << true << "升级程序未通过签名校验，已取消本次升级！\r\n\r\n异常信息："
                                  << true;
        QTest::newRow("patcher exits 1") << "patcherexit1"
                                         << "server" << true << "" << true;
    }

    void failures()
    {
        QFETCH(QString, package);
        QFETCH(QString, urlCase);
        QFETCH(bool, withProgram);
        QFETCH(QString, message);
        QFETCH(bool, restarted);

        // A second key pair that the configuration does not hold; a release signed with it must
        // fail the signature check.
        const ReleaseFixture::KeyPair other = ReleaseFixture::makeKeyPair();
        QList<ReleaseFixture::Entry> entries = ReleaseFixture::release(m_publisher);
        // The base release is changed per row: an entry climbing out with "..", an entry with an
        // absolute path inside the folder, a link entry pointing outside, a release holding only
        // the readme, a release signed by the other key, the release's second entry dropped, or a
        // patcher exit of 1.
        if (package == QLatin1String("zipslip"))
            entries.append({QStringLiteral("../escaped.txt"), "evil"});
        else if (package == QLatin1String("absolute"))
            entries.append({m_folder->filePath(QStringLiteral("abs.txt")), "evil"});
        else if (package == QLatin1String("symlink"))
            entries.append({QStringLiteral("files/link"), "/etc/passwd", true});
        else if (package == QLatin1String("nopatcher"))
            entries = {{QStringLiteral("files/readme.txt"), "new"}};
        else if (package == QLatin1String("badsig"))
            entries = ReleaseFixture::release(other);
        else if (package == QLatin1String("unsigned"))
            entries.removeAt(1);
        else if (package == QLatin1String("patcherexit1"))
            m_patcherExit = 1;
        // The archive is built on disk, read into memory and deleted, so the later folder listing
        // sees only the files the run itself left.
        const QString zipPath = m_folder->filePath(QStringLiteral("built.zip"));
        QVERIFY(ReleaseFixture::writeArchive(zipPath, entries));
        QByteArray zip = readFile(zipPath);
        QFile::remove(zipPath);

        // What an earlier run left must survive any failure before the swap.
        QVERIFY(ReleaseFixture::writeFile(m_folder->filePath(QStringLiteral("mx_update/old.txt")), "old"));
        // Update.rar and the last-version mark of 2.4.0 stand for an earlier run; the checks below
        // show when each is replaced or kept.
        QVERIFY(ReleaseFixture::writeFile(m_folder->filePath(QStringLiteral("Update.rar")), "previous"));
        Registry::setValue(ClientUpdateCheckThread::lastVersionKey(), QStringLiteral("2.4.0"));

        // For 404 only the status changes. For truncated the body stops halfway, so a 10000-byte
        // zip stops after 5000 bytes. For corrupt the body becomes 4000 'z' bytes, which are not a
        // zip.
        TestResponse response;
        response.body = zip;
        if (package == QLatin1String("404"))
            response.status = 404;
        else if (package == QLatin1String("truncated"))
            response.truncateAfter = zip.size() / 2;
        else if (package == QLatin1String("corrupt"))
            response.body = QByteArray(4000, 'z');
        // The response is captured by value, so every request gets the same reply.
        m_server.setHandler([response](const TestRequest &) { return response; });

        UpdateRun::Options options;
        options.folder = m_folder->path();
        options.programName = withProgram ? m_program : QString();
        // For urlCase "none", options.url stays empty, which the run must refuse.
        if (urlCase == QLatin1String("server"))
            options.url = m_server.base() + QStringLiteral("/release/2.4.0.zip");
        else if (urlCase == QLatin1String("unreachable"))
            options.url = QStringLiteral("http://127.0.0.1:%1/x.zip").arg(unusedPort());
        QStringList notices;
        UpdateRun run(options);
        // Notices are collected here instead of being shown, so the test can count them and check
        // their text.
        run.setNotice([&notices](const QString &text) { notices << text; });
        const UpdateRun::Outcome outcome = run.run();

        if (message.isEmpty()) {
            QVERIFY2(notices.isEmpty(), qPrintable(notices.join('|')));
        } else {
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().startsWith(message), qPrintable(notices.first()));
            // A download failure message must name the URL, followed by an empty line.
            if (message.startsWith(QStringLiteral("下载文件异常")))
                QVERIFY(notices.first().contains(options.url + QStringLiteral("\r\n\r\n")));
        }
        // The restart step: exactly one client, or none without a name.
        const QList<Start> detached = startsOf(ProcessStarter::Mode::Detached);
        // A restart means exactly one Detached start of the client's full path in the folder, with
        // no arguments.
        QCOMPARE(outcome, restarted ? UpdateRun::Outcome::Restarted : UpdateRun::Outcome::NothingStarted);
        QCOMPARE(detached.size(), restarted ? 1 : 0);
        if (restarted) {
            QCOMPARE(detached.first().program, m_folder->filePath(m_program));
            QVERIFY(detached.first().arguments.isEmpty());
        }
        // The patcher runs only when its signature holds.
        const bool patcherRan = package == QLatin1String("patcherexit1");
        QCOMPARE(startsOf(ProcessStarter::Mode::Wait).size(), patcherRan ? 1 : 0);
        // No hostile entry may land anywhere, whether inside the folder, one level above it or at
        // the absolute path.
        QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("escaped.txt"))));
        QVERIFY(!QFile::exists(QDir(m_folder->path()).absoluteFilePath(QStringLiteral("../escaped.txt"))));
        QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("abs.txt"))));

        // The 404 and truncated rows, and any row not using the server, never complete a download.
        const bool downloaded = urlCase == QLatin1String("server") && package != QLatin1String("404")
            && package != QLatin1String("truncated");
        // After a failed download, Update.rar and the 2.4.0 mark are unchanged, and the folder
        // holds only Update.rar and the program, so no partial file is left.
        if (!downloaded) {
            // A failed download leaves the earlier package and its mark.
            QCOMPARE(readFile(m_folder->filePath(QStringLiteral("Update.rar"))), QByteArray("previous"));
            QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), QStringLiteral("2.4.0"));
            QStringList left = QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden);
            QStringList expected {QStringLiteral("Update.rar"), m_program};
            left.sort();
            expected.sort();
            QCOMPARE(left, expected);
        } else {
            // After a complete download, Update.rar holds exactly the bytes served, and the
            // last-version mark is cleared.
            QCOMPARE(readFile(m_folder->filePath(QStringLiteral("Update.rar"))), response.body);
            QCOMPARE(Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString(), QString());
        }
        // The earlier mx_update/old.txt survives exactly when unpacking failed, so the old folder
        // is replaced only by a good unpack.
        const bool unpacked = downloaded && package != QLatin1String("corrupt") && package != QLatin1String("zipslip")
            && package != QLatin1String("absolute") && package != QLatin1String("symlink");
        QCOMPARE(QFile::exists(m_folder->filePath(QStringLiteral("mx_update/old.txt"))), !unpacked);
        if (unpacked) {
            QCOMPARE(readFile(m_folder->filePath(QStringLiteral("mx_update/files/readme.txt"))), QByteArray("new"));
            // Only a verified patcher may be executed.
            const QFileInfo patcher(m_folder->filePath(QStringLiteral("mx_update/patch")));
            // An unpacked patcher is made executable only when it passed the signature check and
            // ran; the nopatcher row has none to check.
            if (patcher.exists())
                QCOMPARE(patcher.isExecutable(), patcherRan);
        }
        // The run never created the client's configuration object.
        QVERIFY(!CConfig::existing());
    }

    // An old patch script is placed first, so the test shows the release's patcher script
    // replacing it.
    void goodRelease()
    {
        QVERIFY(ReleaseFixture::writeFile(m_folder->filePath(QStringLiteral("mx_update/patch")), "#!/bin/sh\nold\n"));
        const QString zipPath = m_folder->filePath(QStringLiteral("built.zip"));
        QVERIFY(ReleaseFixture::writeArchive(zipPath, ReleaseFixture::release(m_publisher)));
        TestResponse response;
        response.body = readFile(zipPath);
        QFile::remove(zipPath);
        m_server.setHandler([response](const TestRequest &) { return response; });

        UpdateRun::Options options;
        options.folder = m_folder->path();
        options.url = m_server.base() + QStringLiteral("/release/2.4.0.zip");
        options.programName = m_program;
        UpdateRun run(options);
        QStringList notices;
        run.setNotice([&notices](const QString &text) { notices << text; });
        QList<QString> labels;
        QList<QString> percents;
        // Stage labels are recorded in order, along with every progress text.
        connect(&run, &UpdateRun::stageChanged, this, [&labels](const QString &l) { labels << l; });
        connect(&run, &UpdateRun::progressChanged, this,
            [&percents](qint64, qint64, const QString &text) { percents << text; });
        QCOMPARE(run.run(), UpdateRun::Outcome::HandedOver);
        QVERIFY(notices.isEmpty());
        // Exactly two stages, download and then unpack, and at least one progress text reaches
        // 100%.
        QCOMPARE(labels, QList<QString>({QStringLiteral("下载进度："), QStringLiteral("解压进度：")}));
        QVERIFY(percents.contains(QStringLiteral("100%")));

        // A handover is a single Wait start of the patcher. Its arguments are the program name and
        // the absolute folder with a trailing slash, and no client restart follows.
        QCOMPARE(m_starts.size(), 1);
        QCOMPARE(m_starts.first().mode, ProcessStarter::Mode::Wait);
        QCOMPARE(m_starts.first().program, QDir(m_folder->path()).absoluteFilePath(QStringLiteral("mx_update/patch")));
        QCOMPARE(m_starts.first().arguments, QStringList({m_program, QDir(m_folder->path()).absolutePath() + '/'}));
        QCOMPARE(readFile(m_folder->filePath(QStringLiteral("mx_update/patch"))), ReleaseFixture::patcherScript());
        QVERIFY(QFileInfo(m_folder->filePath(QStringLiteral("mx_update/patch"))).isExecutable());
        QVERIFY(!CConfig::existing());
        // The run wrote no uninstall group to the registry.
        QVERIFY(Registry::childGroups(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall")).isEmpty());
    }

    // The rows are a relative path, an absolute path and a bare name with no such file in the
    // folder.
    void programNameMustBeABareNameInTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("path") << QStringLiteral("../bin/sh");
        QTest::newRow("absolute") << QStringLiteral("/bin/sh");
        QTest::newRow("not in the folder") << QStringLiteral("sh");
    }

    // Each bad name is refused before any download: the run gives one noProgramText notice, starts
    // nothing and sends no request.
    void programNameMustBeABareNameInTheFolder()
    {
        QFETCH(QString, name);
        UpdateRun::Options options;
        options.folder = m_folder->path();
        options.url = m_server.base() + QStringLiteral("/x.zip");
        options.programName = name;
        UpdateRun run(options);
        QStringList notices;
        run.setNotice([&notices](const QString &text) { notices << text; });
        QCOMPARE(run.run(), UpdateRun::Outcome::NothingStarted);
        QCOMPARE(notices, QStringList({UpdateRun::noProgramText()}));
        QVERIFY(m_starts.isEmpty());
        QVERIFY(m_server.requests().isEmpty());
    }

private:
    // The logged starts of one mode, kept in the order they were made.
    QList<Start> startsOf(ProcessStarter::Mode mode) const
    {
        QList<Start> out;
        for (const Start &s : m_starts) {
            if (s.mode == mode)
                out << s;
        }
        return out;
    }

    // With no port given, listen picks a free local port. The probe closes when it goes out of
    // scope, so nothing listens there and a connection to it fails.
    static quint16 unusedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    ReleaseFixture::KeyPair m_publisher;
    TestServer m_server;
    QScopedPointer<QTemporaryDir> m_folder;
    QString m_program;
    QList<Start> m_starts;
    // The hook returns this value for Wait starts; init resets it to 0 and only the patcherexit1
    // row sets it to 1.
    int m_patcherExit = 0;
};

QTEST_MAIN(TestUpdateRun)
#include "test_updaterun.moc"
