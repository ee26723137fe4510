#include "client/app/sessionwindows.h"

#include "client/account/loginbookkeeping.h"
#include "client/account/logindialog.h"
#include "client/app/loginloop.h"
#include "client/app/session.h"
#include "client/app/sessionview.h"
#include "client/app/thirdpartysignin.h"
#include "client/settings/settingsactions.h"
#include "client/shell/mainwindow.h"
#include "client/shell/modalseam.h"
#include "installer/script.h"

#include <QApplication>
#include <QPointer>

#include <memory>

namespace SessionWindows {
namespace {

// The one session of the process, from login to log-out or quit.
std::unique_ptr<Session> &currentSession()
{
    static std::unique_ptr<Session> session;
    return session;
}

// The session's current window: the loop builds it, runs it and deletes it;
// the session never sees it.
QPointer<MainWindow> &currentWindow()
{
    static QPointer<MainWindow> window;
    return window;
}

int runWindow(Session *session)
{
    currentWindow() = (new SessionView(session))->window();
    currentWindow()->show();
    const int code = QApplication::exec();
    // Closed for good it has already been scheduled for deletion; delete it
    // now, so that the next window or the login dialog starts clean.
    delete currentWindow().data();
    return code;
}

} // namespace

void fill(LoginLoopSteps &steps, LoginReadiness *readiness)
{
    steps.passwordLogin = [readiness] {
        // The dialog deletes itself when it closes; its result is what the
        // modal run returns.
        return ModalSeam::run(new loginDialog(nullptr, readiness));
    };
    steps.completeThirdPartyLogin = [](const QString &json) { LoginBookkeeping::completeFromAnswer(json); };
    steps.thirdPartyLogin = [](int kind, QString *json) { return ThirdPartySignIn::login(kind, json); };
    steps.bindAccount = [](int kind, const QString &id) { return ThirdPartySignIn::bind(kind, id); };
    steps.beginSession = [] { currentSession() = std::make_unique<Session>(); };
    steps.runMainWindow = [] {
        if (!currentSession())
            currentSession() = std::make_unique<Session>();
        return runWindow(currentSession().get());
    };
    // Stops and waits for the session's workers before the login dialog
    // or the end of the process; a cache clearing asked for in the session
    // runs only then, when nothing writes to the files any more.
    steps.endSession = [] {
        const bool clear = currentSession() && currentSession()->cacheClearRequested();
        // A window still open goes first: its features use the session.
        delete currentWindow().data();
        currentSession().reset();
        if (clear)
            SettingsActions::clearLocalCache();
    };
    // The plug-in goes into every 3ds Max installation found.
    steps.installPlugins = [] { Script().installAll(); };
}

} // namespace SessionWindows
