// wxshots OUTDIR: pictures of the WeChat/QQ sign-in window, the binding
// form's pages, the account binding dialog and the WeChat notice in both
// skins. SKYREND_CONFIG must point at a running servicesim (shoot.sh).

#include "client/account/accountbinddialog.h"
#include "client/account/reguser.h"
#include "client/account/wxdialog.h"
#include "client/account/wxlogin.h"
#include "client/browser/browserparts.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/net/api/serviceapi.h"
#include "client/net/startuplookups.h"
#include "client/resources/resources.h"
#include "client/shell/qlineeditex.h"
#include "client/shell/skin.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

// Runs a nested event loop for ms milliseconds, so timers, network replies and painting go on
// while main waits without calling app.exec().
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// From the screen, so the browser's own drawing is in the picture.
bool save(QWidget *widget, const QString &path, int settleMs = 300)
{
    // The widget is placed at (40,40), shown, raised and given settleMs to draw. Then that
    // rectangle of the whole screen (window 0) is grabbed, so anything lying over it at that
    // moment is in the picture too. One "wrote" or "FAILED" line is printed per picture.
    widget->move(40, 40);
    widget->show();
    widget->raise();
    wait(settleMs);
    const QPixmap shot = widget->screen()->grabWindow(0, widget->x(), widget->y(), widget->width(), widget->height());
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: wxshots OUTDIR (SKYREND_CONFIG pointing at servicesim)\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Resources, the skin and the service hosts are set up once before the loop and serve both
    // skins.
    initResources();
    Skin::ensureReady();
    StartupLookups::resolveServiceHosts();

    bool ok = true;
    for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);
        {
            WxLogin window(BrowserParts::signInPage(QStringLiteral("login")));
            window.setWindowTitle(QStringLiteral("微信登录"));
            // The sign-in windows get 4000 ms to settle instead of the default 300. Using &= keeps
            // every later picture running after a failure.
            ok &= save(&window, QStringLiteral("%1/wxlogin-%2.png").arg(out, skin), 4000);
        }
        {
            WxLogin window(QUrl(ServiceApi::servicePageBase() + QStringLiteral("/v2.0/unAuth/ThirdLogin?method=1")));
            window.setWindowTitle(QStringLiteral("QQ登录"));
            ok &= save(&window, QStringLiteral("%1/qqlogin-%2.png").arg(out, skin), 4000);
        }
        for (const QString &page : {QStringLiteral("Phone"), QStringLiteral("Register"), QStringLiteral("Confirm"),
                                    QStringLiteral("success")}) {
            // The form gets 1 for the Register page and 0 for the others. Before the shot, the
            // Phone page is given a number in its field, and the Register page gets a disabled
            // code button showing countdown text.
            RegUser form(page == QLatin1String("Register") ? 1 : 0);
            form.setPage(page);
            if (page == QLatin1String("Phone"))
                form.findChild<QLineEditEx *>(QStringLiteral("edtphone"))->setText(QStringLiteral("1380013800"));
            if (page == QLatin1String("Register")) {
                form.findChild<QPushButton *>(QStringLiteral("btnauthcode"))->setText(QStringLiteral("重新获取(118S)"));
                form.findChild<QPushButton *>(QStringLiteral("btnauthcode"))->setEnabled(false);
            }
            // The page name is lower-cased in the file name, so the Phone page in the default skin
            // becomes reguser-phone-default.png.
            ok &= save(&form, QStringLiteral("%1/reguser-%2-%3.png").arg(out, page.toLower(), skin));
        }
        {
            // The user fields are set before the dialog is constructed, so the picture shows that
            // pair of account states.
            CUser::instance()->setWxunionid(QStringLiteral("wx-bound"));
            CUser::instance()->setQqopenid(QString());
            auto *dialog = new AccountBindDialog;
            // With delete-on-close off, the explicit delete below is the only place the dialog is
            // freed.
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            ok &= save(dialog, QStringLiteral("%1/accountbind-%2.png").arg(out, skin));
            delete dialog;
        }
        {
            auto *dialog = new WxDialog;
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            ok &= save(dialog, QStringLiteral("%1/wxdialog-%2.png").arg(out, skin));
            delete dialog;
        }
    }
    // The exit code is 1 if any picture failed to save.
    return ok ? 0 : 1;
}
