#include "client/app/loginloop.h"

#include "client/core/jsonvalues.h"

namespace LoginLoop {
namespace {

enum class Next { Login, Installed, Leave, StoreFailed };

// Steps 3 to 5 of a pass: the dialogs until someone is logged in. A store
// opened behind the login dialog is open (or has failed, *error filled)
// before anything after that dialog runs.
Next logIn(const LoginLoopSteps &steps, bool behindLogin, QString *error)
{
    const int result = steps.passwordLogin ? steps.passwordLogin() : 0;
    if (behindLogin && !steps.finishOpening(error))
        return Next::StoreFailed;
    if (result == 1)
        return Next::Installed;
    if (result != 2 && result != 3)
        return Next::Leave;

    const int kind = result == 2 ? 0 : 1;
    QString json;
    // Without a WeChat/QQ dialog in this build, the user is back at the
    // password login, as when that dialog is closed.
    const int third = steps.thirdPartyLogin ? steps.thirdPartyLogin(kind, &json) : 0;
    switch (third) {
    case 0:
        return Next::Login;
    case 1: {
        const QString id = JsonValues::text(JsonValues::parseObject(json), "thirdLoginId");
        const bool bound = steps.bindAccount && steps.bindAccount(kind, id);
        return bound ? Next::Installed : Next::Login;
    }
    case 2:
        if (steps.completeThirdPartyLogin)
            steps.completeThirdPartyLogin(json);
        return Next::Installed;
    default:
        return Next::Leave;
    }
}

} // namespace

int run(const LoginLoopSteps &steps)
{
    const bool behindLogin = steps.beginOpening && steps.finishOpening;
    auto failed = [&steps](const QString &error) {
        if (steps.reportDatabaseFailure)
            steps.reportDatabaseFailure(error);
        return -1;
    };
    for (;;) {
        QString error;
        if (behindLogin) {
            steps.beginOpening();
        } else {
            if (!steps.openDatabase(&error))
                return failed(error);
            if (steps.upgradeDatabase)
                steps.upgradeDatabase();
        }

        const Next next = logIn(steps, behindLogin, &error);
        if (next == Next::StoreFailed)
            return failed(error);
        if (next == Next::Login)
            continue;
        if (next == Next::Leave)
            break;

        if (steps.installPlugins)
            steps.installPlugins();

        if (steps.beginSession)
            steps.beginSession();
        int code = kRebuildMainWindow;
        while (code == kRebuildMainWindow)
            code = steps.runMainWindow ? steps.runMainWindow() : 0;
        if (steps.endSession)
            steps.endSession();
        if (code != kBackToLogin)
            break;
    }
    if (steps.closeDatabase)
        steps.closeDatabase();
    return 0;
}

} // namespace LoginLoop
