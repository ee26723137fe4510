// settingsshots OUTDIR [--show SECONDS]: the settings page (with the plug-in
// hint), the plug-in list and the repair tool's window and notices, in both
// skins, as PNG files. With --show the windows are also shown on the screen
// one after another for an X server screenshot (see shoot.sh).

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/settings/pluginlistdialog.h"
#include "client/settings/settings.h"
#include "client/shell/skin.h"
#include "plugfix/floatdialog.h"
#include "plugfix/mainwindow.h"
#include "plugfix/plugfixresources.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// 0 without --show. Otherwise it holds the given seconds in milliseconds, and each window stays on
// screen that long instead of 200 ms.
int g_showMs = 0;

// Runs a local event loop for ms milliseconds, so layout, painting and posted events happen before
// a grab.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget *widget, const QString &path)
{
    // Shown first: item views place their row widgets on a later pass of
    // the event loop.
    widget->show();
    widget->raise();
    wait(g_showMs > 0 ? g_showMs : 200);
    // grab() renders the widget itself, not the screen, so the PNG has no window frame.
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Writes the skin as the only row of the settings table in dataDir/render.db. The delete before
// the insert keeps it at one row. The database handle lives in the inner block because
// removeDatabase needs no handle to the connection to remain.
void setClientSkin(const QString &dataDir, const QString &skin)
{
    QDir().mkpath(dataDir);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shots"));
        db.setDatabaseName(dataDir + QStringLiteral("/render.db"));
        db.open();
        QSqlQuery(db).exec(QStringLiteral("create table if not exists settings (skin TEXT)"));
        QSqlQuery(db).exec(QStringLiteral("delete from settings"));
        QSqlQuery(db).exec(QStringLiteral("insert into settings values ('%1')").arg(skin));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shots"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Without an output folder, exit code 2 separates a usage error from a failed picture (1).
    if (argc < 2) {
        std::fprintf(stderr, "usage: settingsshots OUTDIR [--show SECONDS]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // --show is recognised only as the second argument, followed by seconds. For example, "--show
    // 1.5" gives 1500 ms.
    if (argc > 3 && QByteArray(argv[2]) == "--show")
        g_showMs = int(QByteArray(argv[3]).toDouble() * 1000);
    QDir().mkpath(out);
    QTemporaryDir tmp;
    // APPDATA and SKYREND_REGISTRY point into the temporary folder before Skin and the repair
    // tool's resources are set up.
    qputenv("APPDATA", QFile::encodeName(tmp.path()));
    qputenv("SKYREND_REGISTRY", QFile::encodeName(tmp.path() + QStringLiteral("/registry.ini")));
    Skin::ensureReady();
    initPlugfixResources();

    // Fixed version, result path, start and notice settings give each run the same content on the
    // settings page.
    CConfig *config = CConfig::instance();
    config->setAppVersion(QStringLiteral("2.3.1"));
    UserSettings::instance()->setResultPath(
        QDir::homePath() + QStringLiteral("/澜绘结果/一个很长很长的项目文件夹名字/客户效果图/2026年12月/最终版本"));
    UserSettings::instance()->setAutoStart(true);
    CUser *user = CUser::instance();
    user->setClientJobWarn(1);
    user->setWeixinJobWarn(0);
    user->setJobWarnInterval(30);
    user->setWxunionid(QStringLiteral("wx-bound"));
    user->setQqopenid(QString());

    // Four installations for the plug-in list. The first differs from the others in its last
    // field.
    const QVector<MaxInstall> installs {{2012, QStringLiteral("/opt/max2012/"), QStringLiteral("Max 2012"), false},
        {2014, QStringLiteral("/opt/max2014/"), QStringLiteral("Max 2014"), true},
        {2016, QStringLiteral("/opt/max2016/"), QStringLiteral("Max 2016"), true},
        {2017, QStringLiteral("/opt/max2017/"), QStringLiteral("Max 2017"), true}};
    bool ok = true;
    // The skin is set before each widget is built. Every widget lives in its own block, so it is
    // destroyed before the next one is made.
    for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);
        {
            // WA_DeleteOnClose is switched off because the page is a stack object, and deleting it
            // on close would free it a second time.
            Settings page(nullptr, tmp.path());
            page.setAttribute(Qt::WA_DeleteOnClose, false);
            // The hint as after a check on a machine without 3ds Max.
            page.findChild<QWidget *>(QStringLiteral("widget_scriptHint"))->show();
            page.findChild<QWidget *>(QStringLiteral("widget_error"))->show();
            ok &= save(&page, QStringLiteral("%1/settings-%2.png").arg(out, skin));
        }
        {
            PluginlistDialog list;
            list.setAttribute(Qt::WA_DeleteOnClose, false);
            list.fill(installs);
            ok &= save(&list, QStringLiteral("%1/pluginlist-%2.png").arg(out, skin));
        }
        // The skin is written into the render.db under the temporary folder, which the repair
        // tool's window is given next.
        setClientSkin(tmp.path() + QStringLiteral("/Morvex/ZuravaDedede"), skin);
        {
            Plugfix::MainWindow window(tmp.path());
            // The folder chooser is replaced by a fixed long path, so invoking the select slot by
            // name fills the window without opening a dialog.
            window.setFolderChooser([](QWidget *, const QString &) {
                return QStringLiteral("/opt/Autodesk/一个很长的安装文件夹/3ds Max 2016 中文版");
            });
            QMetaObject::invokeMethod(&window, "on_btnselect_clicked");
            ok &= save(&window, QStringLiteral("%1/plugfix-%2.png").arg(out, skin));
            // Two notices, error codes 0 and 1, each with its own message.
            for (int errcode : {0, 1}) {
                auto *notice = new Plugfix::FloatDialog(&window);
                notice->setAttribute(Qt::WA_DeleteOnClose, false);
                notice->setMessage(
                    errcode, errcode == 0 ? QStringLiteral("安装成功") : QStringLiteral("请选择正确的路径"));
                // The notice over the window, as the user sees it.
                QPixmap shot = window.grab();
                QPainter painter(&shot);
                // The notice itself is never shown. Its own grab is painted at (26, 26) onto the
                // window's grab.
                painter.drawPixmap(QPoint(26, 26), notice->grab());
                painter.end();
                const QString path = QStringLiteral("%1/plugfix-notice%2-%3.png").arg(out).arg(errcode).arg(skin);
                const bool saved = shot.save(path);
                std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
                ok &= saved;
                // Each notice is deleted before the next, so only one is ever a child of the
                // window.
                delete notice;
            }
            // The window is closed only with --show, so it does not stay on the screen while the
            // next skin's windows are shown.
            if (g_showMs > 0)
                window.close();
        }
    }
    // Exits with 1 if any picture failed to save.
    return ok ? 0 : 1;
}
