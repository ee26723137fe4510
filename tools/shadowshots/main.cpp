// shadowshots OUTDIR: the frameless dialogs that draw a shadow into a
// transparent margin, and the menu that does, each shown on the real
// display over a light backdrop and photographed from the screen (as
// `import -window root` would), in both skins: OUTDIR/<skin>_<name>.png.
// Under a plain X server the margins must show the backdrop, not black.

#include "client/account/accountbinddialog.h"
#include "client/account/logindialog.h"
#include "client/account/wxdialog.h"
#include "client/core/usersettings.h"
#include "client/core/cjob.h"
#include "client/preview/taskpreviewdialog.h"
#include "client/preview/vrayprocessdialog.h"
#include "client/resources/resources.h"
#include "client/settings/errordialog.h"
#include "client/settings/pluginlistdialog.h"
#include "client/shell/custommenu.h"
#include "client/shell/messagedialog.h"
#include "client/shell/skin.h"
#include "client/update/updatedetailsdialog.h"
#include "client/views/selectsharejob.h"
#include "client/views/sharejob.h"
#include "platform/compositing.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidgetAction>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Runs a local event loop for ms milliseconds, so the window manager can map the window and it can
// paint before the screen is grabbed.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A three-item CustomMenu. Each item is a fixed 120x30 label with the object name "menuitem", held
// by a QWidgetAction whose parent is the menu. The caller owns the returned menu.
CustomMenu *menu()
{
    auto *m = new CustomMenu;
    for (const QString &text : {QStringLiteral("下载"), QStringLiteral("打开文件夹"), QStringLiteral("删除")}) {
        auto *action = new QWidgetAction(m);
        auto *item = new QLabel(text);
        item->setObjectName(QStringLiteral("menuitem"));
        item->setAutoFillBackground(true);
        item->setFixedSize(120, 30);
        action->setDefaultWidget(item);
        m->addAction(action);
    }
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shadowshots OUTDIR\n");
        return 2;
    }
    // Resources are registered before any window is built.
    initResources();
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    std::printf("platform %s, compositing manager %s\n", qPrintable(QGuiApplication::platformName()),
                Compositing::available() ? "running" : "absent");

    // A frameless, full-screen backdrop in a light colour. Where a window's transparent margins
    // work, the grab shows this colour around the window.
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(0xf2, 0xe8, 0xd5));
    backdrop.setPalette(palette);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();

    CJob job;
    job.JobId = QStringLiteral("J1");
    job.Camera = QStringLiteral("Camera001");
    // Each entry pairs a file name with a factory, so every skin gets freshly built windows.
    // "vrayprocess" copies job into its lambda.
    const QList<std::pair<QString, std::function<QWidget *()>>> windows{
        {QStringLiteral("message"),
         [] {
             return new MessageDialog(nullptr, QStringLiteral("提示"), QStringLiteral("确定要取消当前任务吗?"),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
         }},
        {QStringLiteral("releasenotes"), [] { return new UpdateDetailsDialog; }},
        {QStringLiteral("login"), [] { return new loginDialog; }},
        {QStringLiteral("accountbind"), [] { return new AccountBindDialog; }},
        {QStringLiteral("wxdialog"), [] { return new WxDialog; }},
        {QStringLiteral("pluginlist"), [] { return new PluginlistDialog; }},
        {QStringLiteral("errorhelp"), [] { return new ErrorDialog; }},
        {QStringLiteral("selectsharejob"), [] { return new SelectShareJob; }},
        {QStringLiteral("sharejob"), [] { return new ShareJob; }},
        {QStringLiteral("taskpreview"), [] { return new TaskPreviewDialog; }},
        {QStringLiteral("vrayprocess"), [job] { return new VrayProcessDialog(job); }},
        {QStringLiteral("menu"), [] { return menu(); }},
    };
    bool ok = true;
    // The skin is set before the windows are built from the factories.
    for (const QString skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);
        for (const auto &entry : windows) {
            // The unique_ptr owns the window. WA_DeleteOnClose is off, so a close cannot delete it
            // under the pointer.
            std::unique_ptr<QWidget> window(entry.second());
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->move(60, 40);
            window->show();
            // 700 ms lets the window be mapped and painted on the real display before the grab.
            wait(700);
            // The area is the frame grown by 30 px on every side, so the shadow margin and some
            // backdrop are included. For example, a 400x300 frame at (60, 40) gives a 460x360 grab
            // at (30, 10).
            const QRect area = window->frameGeometry().adjusted(-30, -30, 30, 30);
            // grabWindow with window id 0 reads the screen itself, so the PNG shows what the
            // display composited, not the widget's own rendering.
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                              area.height());
            const QString path = QStringLiteral("%1/%2_%3.png").arg(out, skin, entry.first);
            const bool saved = shot.save(path);
            ok = ok && saved;
            std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
            // Hidden before the unique_ptr deletes the window at the end of the iteration, so only
            // one window is ever shown over the backdrop.
            window->hide();
        }
    }
    return ok ? 0 : 1;
}
