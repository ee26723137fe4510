#include "client/app/sessionwindows.h"

#include "client/account/loginbookkeeping.h"
#include "client/account/logindialog.h"
#include "client/app/loginloop.h"
#include "client/app/session.h"
#include "client/app/thirdpartysignin.h"
#include "client/settings/settingsactions.h"
#include "client/shell/modalseam.h"
#include "installer/script.h"

#include <memory>

namespace SessionWindows {
namespace {

// The one session of the process, from login to log-out or quit.
std::unique_ptr<Session> &currentSession()
{
    static std::unique_ptr<Session> session;
    return session;
}

} // namespace

void fill(LoginLoopSteps &steps)
{
    steps.passwordLogin = [] {
        // The dialog deletes itself when it closes; its result is what the
        // modal run returns.
        return ModalSeam::run(new loginDialog);
    };
    steps.completeThirdPartyLogin = [](const QString &json) { LoginBookkeeping::completeFromAnswer(json); };
    steps.thirdPartyLogin = [](int kind, QString *json) { return ThirdPartySignIn::login(kind, json); };
    steps.bindAccount = [](int kind, const QString &id) { return ThirdPartySignIn::bind(kind, id); };
    steps.beginSession = [] { currentSession() = std::make_unique<Session>(); };
    steps.runMainWindow = [] {
        if (!currentSession())
            currentSession() = std::make_unique<Session>();
        return currentSession()->runWindow();
    };
    // Stops and waits for the session's workers before the login dialog
    // or the end of the process; a cache clearing asked for in the session
    // runs only then, when nothing writes to the files any more.
    steps.endSession = [] {
        const bool clear = currentSession() && currentSession()->cacheClearRequested();
        currentSession().reset();
        if (clear)
            SettingsActions::clearLocalCache();
    };
    // The plug-in goes into every 3ds Max installation found.
    steps.installPlugins = [] { Script().installAll(); };
}

} // namespace SessionWindows
