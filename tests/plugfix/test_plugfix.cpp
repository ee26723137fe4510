// The repair tool: the notices it gives, what an installation into a picked
// folder leaves in the folder, "script.ini" and the registry value, the
// skin it takes from the client's database, and the quiet "/q" run of the
// real program.
#include "client/core/displaytext.h"
#include "installer/script.h"
#include "platform/registry.h"
#include "plugfix/clientskin.h"
#include "plugfix/floatdialog.h"
#include "plugfix/mainwindow.h"
#include "plugfix/plugfixresources.h"
#include "tests/shell/modalanswer.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates the parent folders first so nested paths under the program folder or a picked folder can
// be written in one call; the mkpath result is not checked, so a failure there shows up as a
// failed open. It returns true only when the open succeeded and every byte was written.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Returns the literal "<missing>" rather than an empty array when the file can't be opened, so an
// absent file is told apart from an empty one and a failed QCOMPARE prints something readable.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One record per dialog the modal answer sees: errcode comes from the "lblico" label's "errcode"
// property and text from the "lbltext" label.
struct Notice
{
    int errcode = -1;
    QString text;
};

} // namespace

class TestPlugfix : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_tmp;
    // Cleared in init, so size checks in a test count only the dialogs that test opened.
    QList<Notice> m_notices;
    // Kept behind a scoped pointer so it can be dropped early, as noticeClosesByItself does before
    // it shows a notice itself, and dropped in cleanup after every test.
    QScopedPointer<ScopedModalAnswer> m_answer;

    QString root() const { return m_tmp->path(); }
    QString programDir() const { return root() + "/bin"; }
    // init points SKYREND_REGISTRY at this file, so the values the tests set with Registry and the
    // values the tool records land here; tests check its absence to prove nothing was recorded.
    QString registryFile() const { return root() + "/registry.ini"; }

    void shipPlugin()
    {
        QVERIFY(write(programDir() + "/Morvex/Maxscript/RenderMaxscript.txt", "v1"));
        for (const char *variant : {"MaxscriptD", "MaxscriptU"}) {
            for (const char *file : {"Morvex.mse", "Newtonsoft.Json.dll", "renderdll.dll", "MorvexMenu.ms"}) {
                QVERIFY(write(
                    programDir() + "/Morvex/Maxscript/" + variant + "/" + file, QByteArray(variant) + " " + file));
            }
        }
    }

    // The empty 3dsmax.exe is what makes the folder acceptable; wrongFolder shows that a folder
    // without it is rejected. The write result is not checked here.
    QString maxFolder(const QString &name)
    {
        const QString folder = root() + "/" + name;
        write(folder + "/3dsmax.exe", "");
        return folder;
    }

    // Replaces the folder dialog with a lambda that returns folder, so clicking btnselect sets the
    // choice without a real dialog. A version text missing from the combo gives index -1 and fails
    // the check before install is clicked; because QVERIFY returns only from this helper, the
    // caller goes on but the test is marked failed.
    void installInto(Plugfix::MainWindow &window, const QString &folder, const QString &version)
    {
        window.setFolderChooser([folder](QWidget *, const QString &) { return folder; });
        window.findChild<QPushButton *>("btnselect")->click();
        auto *combo = window.findChild<QComboBox *>("comboBox");
        combo->setCurrentIndex(combo->findText(version));
        QVERIFY(combo->currentIndex() >= 0);
        window.findChild<QPushButton *>("btninstall")->click();
    }

private slots:
    // Called once for the whole run, before any window is built in the tests below.
    void initTestCase() { initPlugfixResources(); }

    void init()
    {
        // Each test gets a fresh temporary root, so the program folder, registry file and picked
        // folders never carry over between tests or data rows.
        m_tmp.reset(new QTemporaryDir);
        QVERIFY(m_tmp->isValid());
        // Set before shipPlugin and before any window exists, so every registry access in the test
        // uses this test's file.
        qputenv("SKYREND_REGISTRY", QFile::encodeName(registryFile()));
        shipPlugin();
        m_notices.clear();
        // Each modal dialog is recorded and answered with 0, so the click that opened it returns
        // and the test can inspect m_notices right after the click.
        m_answer.reset(new ScopedModalAnswer([this](QDialog *dialog) {
            m_notices.append({dialog->findChild<QLabel *>("lblico")->property("errcode").toInt(),
                dialog->findChild<QLabel *>("lbltext")->text()});
            return 0;
        }));
    }

    void cleanup() { m_answer.reset(); }

    void form()
    {
        Plugfix::MainWindow window(programDir());
        QCOMPARE(window.windowTitle(), QStringLiteral("澜绘插件修复工具"));
        auto *combo = window.findChild<QComboBox *>("comboBox");
        // Item 0 reads "Max 2010" while item 15 carries 2009 as its data, so the data and not the
        // position gives the version number.
        QCOMPARE(combo->count(), 16);
        QCOMPARE(combo->itemText(0), QStringLiteral("Max 2010"));
        QCOMPARE(combo->itemData(15).toInt(), 2009);
        QCOMPARE(window.findChild<QLineEdit *>("edtdir")->text(), QStringLiteral("C:\\澜绘"));
        QCOMPARE(window.findChild<QLineEdit *>("edtdir")->placeholderText(), QStringLiteral("请选择3DsMax安装路径"));
    }

    void wrongFolder_data()
    {
        QTest::addColumn<bool>("choose");
        // Without a choice, install runs with edtdir still showing its initial text; both rows
        // must end in the same single notice with errcode 1 and nothing written.
        QTest::newRow("nothing chosen, initial text shown") << false;
        QTest::newRow("folder without 3dsmax.exe") << true;
    }
    void wrongFolder()
    {
        QFETCH(bool, choose);
        Plugfix::MainWindow window(programDir());
        if (choose) {
            const QString folder = root() + "/not max";
            QDir().mkpath(folder);
            window.setFolderChooser([folder](QWidget *, const QString &) { return folder; });
            window.findChild<QPushButton *>("btnselect")->click();
        }
        window.findChild<QPushButton *>("btninstall")->click();
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.at(0).text, QStringLiteral("请选择正确的路径"));
        QCOMPARE(m_notices.at(0).errcode, 1);
        QVERIFY(!QFile::exists(programDir() + "/script.ini"));
        QVERIFY(!QFile::exists(registryFile()));
    }

    void variantByVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("variant");
        // The variant switches between 2012 (MaxscriptD) and 2013 (MaxscriptU); 2016 checks that
        // later versions keep MaxscriptU.
        QTest::newRow("Max 2012") << "Max 2012" << QByteArray("MaxscriptD");
        QTest::newRow("Max 2013") << "Max 2013" << QByteArray("MaxscriptU");
        QTest::newRow("Max 2016") << "Max 2016" << QByteArray("MaxscriptU");
    }
    void variantByVersion()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, variant);
        Plugfix::MainWindow window(programDir());
        const QString folder = maxFolder("3ds Max");
        installInto(window, folder, version);
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.at(0).text, QStringLiteral("安装成功"));
        QCOMPARE(m_notices.at(0).errcode, 0);
        // renderdll.dll goes to scripts/Morvex and MorvexMenu.ms to scripts/Startup; the file
        // content proves which variant was copied.
        QCOMPARE(read(folder + "/scripts/Morvex/renderdll.dll"), variant + " renderdll.dll");
        QCOMPARE(read(folder + "/scripts/Startup/MorvexMenu.ms"), variant + " MorvexMenu.ms");
    }

    void installedTwiceRememberedOnce()
    {
        // A value already present must survive: the tool appends to it rather than replacing it.
        QVERIFY(Registry::setValue(Script::installPathKey(), "/other/scripts/"));
        Plugfix::MainWindow window(programDir());
        const QString folder = maxFolder("3ds Max 2014");
        installInto(window, folder, "Max 2014");
        // The same folder installed twice must still leave one manual entry and one registry item,
        // while both runs report a notice.
        installInto(window, folder, "Max 2014");
        QCOMPARE(m_notices.size(), 2);
        QCOMPARE(m_notices.at(1).text, QStringLiteral("安装成功"));

        QSettings ini(programDir() + "/script.ini", QSettings::IniFormat);
        // UTF-8 so non-ASCII folder names read back exactly as written.
        ini.setIniCodec("UTF-8");
        QCOMPARE(ini.value("/Manual/Num").toInt(), 1);
        // The stored folder carries a trailing slash: "<folder>/" rather than "<folder>".
        QCOMPARE(ini.value("/Manual/installdir0").toString(), folder + "/");
        QCOMPARE(ini.value("/Manual/name0").toString(), QStringLiteral("Max 2014"));
        QCOMPARE(ini.value("/Manual/versionNum0").toInt(), 2014);
        // The registry value is a comma-joined list with the existing entry first:
        // "/other/scripts/," followed by "<folder>/scripts/", with no second copy from the
        // repeated install.
        QCOMPARE(Script::installPathValue(), "/other/scripts/," + folder + "/scripts/");

        // The client picks the folder up at its next installation run.
        Script client(programDir(), Script::ManualList::Read);
        // One installation found from script.ini's Manual list confirms the duplicate run left no
        // second entry for the client to pick up.
        client.scanInstallations();
        QCOMPARE(client.installations().size(), 1);
        QCOMPARE(client.installations().at(0).folder, folder + "/");
    }

    void longPathShortenedButUsedWhole()
    {
        Plugfix::MainWindow window(programDir());
        const QString folder = maxFolder("很长的文件夹名字/Autodesk/3ds Max 2016 中文版本");
        installInto(window, folder, "Max 2016");
        const QString shown = window.findChild<QLineEdit *>("edtdir")->text();
        // The field shows the path shortened to PathWidth, while chosenFolder keeps the whole path
        // and the files land in the full, deep folder.
        QCOMPARE(shown, DisplayText::shorten(folder, Plugfix::MainWindow::PathWidth));
        QVERIFY(shown.endsWith("..."));
        // The three added to PathWidth leaves room for the appended "...".
        QVERIFY(DisplayText::width(shown) <= Plugfix::MainWindow::PathWidth + 3);
        QCOMPARE(window.chosenFolder(), folder);
        QCOMPARE(m_notices.value(0).text, QStringLiteral("安装成功"));
        QVERIFY(QFile::exists(folder + "/scripts/Morvex/Morvex.mse"));
    }

    void failedInstallation()
    {
        // With the Morvex folder gone there is nothing to copy, so the install must fail before it
        // records anything in script.ini or the registry file.
        QVERIFY(QDir(programDir() + "/Morvex").removeRecursively());
        Plugfix::MainWindow window(programDir());
        installInto(window, maxFolder("3ds Max"), "Max 2016");
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.at(0).text, QStringLiteral("安装失败"));
        QCOMPARE(m_notices.at(0).errcode, 1);
        QVERIFY(!QFile::exists(programDir() + "/script.ini"));
        QVERIFY(!QFile::exists(registryFile()));
    }

    void cancelledFolderDialogChangesNothing()
    {
        Plugfix::MainWindow window(programDir());
        // The lambda returns an empty string only when called with the expected title and a path
        // otherwise, so an empty chosenFolder proves both that the title was passed and that a
        // cancelled dialog changes neither the choice nor edtdir.
        window.setFolderChooser([](QWidget *, const QString &title) {
            return title == QStringLiteral("请选择3DsMax安装路径") ? QString() : QStringLiteral("/wrong title");
        });
        window.findChild<QPushButton *>("btnselect")->click();
        QVERIFY(window.chosenFolder().isEmpty());
        QCOMPARE(window.findChild<QLineEdit *>("edtdir")->text(), QStringLiteral("C:\\澜绘"));
    }

    void skinFromClientDatabase_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("expected");
        // Rows: no file at all, a settings row with skin "dark", a settings table with no row, no
        // settings table, and a value "../x" that is not taken as a skin; every row but "dark"
        // must fall back to "default".
        QTest::newRow("no database") << QStringList() << "default";
        QTest::newRow("dark") << QStringList {"create table settings (path TEXT, skin TEXT)",
            "insert into settings values ('/r', 'dark')"}
                              << "dark";
        QTest::newRow("no row") << QStringList {"create table settings (path TEXT, skin TEXT)"} << "default";
        QTest::newRow("no table") << QStringList {"create table other (x)"} << "default";
        QTest::newRow("unknown skin") << QStringList {"create table settings (skin TEXT)",
            "insert into settings values ('../x')"}
                                      << "default";
    }
    void skinFromClientDatabase()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, expected);
        const QString path = root() + "/appdata/render.db";
        if (!statements.isEmpty()) {
            QDir().mkpath(root() + "/appdata");
            {
                // The connection lives in an inner block so db is gone before removeDatabase;
                // removing a named connection while a handle still uses it makes Qt warn that it
                // is still in use.
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
                db.setDatabaseName(path);
                QVERIFY(db.open());
                for (const QString &statement : statements)
                    QVERIFY(QSqlQuery(db).exec(statement));
                db.close();
            }
            QSqlDatabase::removeDatabase("fixture");
        }
        QCOMPARE(ClientSkin::read(path), expected);
        // Reading never creates the client's database.
        QCOMPARE(QFile::exists(path), !statements.isEmpty());
    }

    // Pressing anywhere and moving farther than the drag distance moves the
    // window (by hand where the window system offers no move, as here).
    void draggedFromAnywhere()
    {
        Plugfix::MainWindow window(programDir());
        window.move(200, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint before = window.pos();
        // Events go straight to the window at local point (200, 200), away from any particular
        // child.
        QWidget *target = &window;
        const QPoint local(200, 200);
        const QPoint global = window.mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        const QPoint step(1, 0);
        // A one-pixel move stays under the drag distance, so the position must not change yet.
        QMouseEvent small(QEvent::MouseMove, local + step, global + step, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &small);
        QCOMPARE(window.pos(), before);
        const QPoint delta(40, 30);
        // A 40 by 30 move passes the drag distance; the window must end up moved by exactly that
        // delta.
        QMouseEvent move(
            QEvent::MouseMove, local + delta, global + delta, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QMouseEvent release(
            QEvent::MouseButtonRelease, local + delta, global + delta, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        // QTRY because the window system may apply the new position only after the event returns.
        QTRY_COMPARE(window.pos(), before + delta);
    }

    void noticeClosesByItself()
    {
        // Dropped so the notice below is not answered and closed by the recorder; it has to close
        // by itself.
        m_answer.reset();
        Plugfix::MainWindow window(programDir());
        QPointer<Plugfix::FloatDialog> notice = new Plugfix::FloatDialog(&window);
        notice->setMessage(0, QStringLiteral("安装成功"));
        // The notice takes the window's size and sits 26 pixels right of and below the window's
        // position.
        QCOMPARE(notice->size(), window.size());
        QCOMPARE(notice->pos(), window.pos() + QPoint(26, 26));
        notice->show();
        // The QPointer turns null once the dialog is deleted; the timeout allows AutoCloseMs plus
        // ten seconds of slack.
        QTRY_VERIFY_WITH_TIMEOUT(notice.isNull(), Plugfix::FloatDialog::AutoCloseMs + 10000);
    }

    // The quiet run of the program itself: registry installations only, no
    // window and no display needed, exit code 0.
    void quietRun_data()
    {
        QTest::addColumn<bool>("withMax");
        QTest::addColumn<bool>("withRemoved"); // a stale key of a removed 2014
        QTest::newRow("no 3ds Max") << false << false;
        QTest::newRow("3ds Max 2016") << true << false;
        QTest::newRow("2016 and a removed 2014") << true << true;
    }
    void quietRun()
    {
        QFETCH(bool, withMax);
        QFETCH(bool, withRemoved);
        // The built program is found through SKYREND_BIN_DIR; QVERIFY2 prints the path it looked
        // for when it is absent.
        const QString program = qEnvironmentVariable("SKYREND_BIN_DIR") + "/plugfix";
        QVERIFY2(QFile::exists(program), qPrintable(program));
        const QString folder = root() + "/max2016/";
        const QString removed = root() + "/max2014/";
        if (withMax) {
            QVERIFY(QDir().mkpath(folder));
            // The key under 18.0 is reported as "Max 2016" in the output and the one under 16.0 as
            // "Max 2014".
            QVERIFY(Registry::setValue("SOFTWARE\\Autodesk\\3dsMax\\18.0/Installdir", folder));
        }
        if (withRemoved)
            QVERIFY(Registry::setValue("SOFTWARE\\Autodesk\\3dsMax\\16.0/Installdir", removed));
        // Snapshot taken so the row without an installation can prove the program wrote nothing to
        // the registry file.
        const QByteArray before = read(registryFile());

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child process uses the same registry file as the test.
        env.insert("SKYREND_REGISTRY", registryFile());
        // No display of any kind: the quiet run must not need one.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(name);
        process.setProcessEnvironment(env);
        process.start(program, {"/q"});
        // Sixty seconds before the run counts as hung.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        if (withMax) {
            QVERIFY(QFile::exists(folder + "scripts/Morvex/renderdll.dll"));
            // Only the successful folder's scripts path is recorded; the failed 2014 adds nothing
            // to the value.
            QCOMPARE(Script::installPathValue(), folder + "scripts/");
            QString expected;
            // Each installation gives one tab-separated line of name, folder and result; the
            // failed 2014 line comes before the 2016 line.
            if (withRemoved)
                expected += QStringLiteral("Max 2014\t%1\t安装失败\n").arg(removed);
            expected += QStringLiteral("Max 2016\t%1\t安装成功\n").arg(folder);
            QCOMPARE(output, expected);
        } else {
            // With no installation there is no output at all and the registry file is byte for
            // byte unchanged.
            QCOMPARE(output, QString());
            QCOMPARE(read(registryFile()), before);
        }
    }
};

QTEST_MAIN(TestPlugfix)
#include "test_plugfix.moc"
