#pragma once

#include <QString>
#include <functional>

// The login loop of the client: open the database, log in (password,
// WeChat or QQ, with an optional binding), install the 3ds Max plug-in, run
// main windows until one ends with a code that leaves. The steps are
// functions so that the loop's decisions can be tested without windows.
struct LoginLoopSteps
{
    // Opens render.db; on failure fills the driver's error text.
    std::function<bool(QString *error)> openDatabase;
    std::function<void()> upgradeDatabase;
    // When set, render.db is opened behind the login dialog instead, so the
    // dialog shows at once: beginOpening starts the opening (and upgrade)
    // and returns at once; the dialog waits for it before a login, and
    // closes when it fails. finishOpening, once the dialog has ended, waits
    // for an opening still under way and returns whether it succeeded (else
    // the error text). openDatabase and upgradeDatabase are not used then.
    std::function<void()> beginOpening;
    std::function<bool(QString *error)> finishOpening;
    // Shows the database failure dialog (critical log, "系统提示").
    std::function<void(const QString &error)> reportDatabaseFailure;
    // 1 logged in, 2 WeChat, 3 QQ, anything else leaves.
    std::function<int()> passwordLogin;
    // kind 0 WeChat, 1 QQ. 0 back to the login dialog, 1 not yet bound
    // (json carries "thirdLoginId"), 2 logged in (json is the login answer).
    std::function<int(int kind, QString *json)> thirdPartyLogin;
    // The binding dialog; true when accepted (logged in).
    std::function<bool(int kind, const QString &thirdLoginId)> bindAccount;
    // The login bookkeeping for a WeChat/QQ login answer.
    std::function<void(const QString &json)> completeThirdPartyLogin;
    std::function<void()> installPlugins;
    // The logged-in session's engine objects: created once after a login,
    // ended after its last window (log-out, quit). A skin change keeps them.
    std::function<void()> beginSession;
    // Creates, shows and runs one main window of the session; returns its
    // exit code.
    std::function<int()> runMainWindow;
    std::function<void()> endSession;
    std::function<void()> closeDatabase;
};

namespace LoginLoop {

// Main-window exit codes.
constexpr int kRebuildMainWindow = -987654321; // skin change: same user, new window
constexpr int kBackToLogin = -123456789;       // log-out, user change, cache cleared

// Runs the loop; returns the process exit code (0, or -1 when the database
// cannot be opened).
int run(const LoginLoopSteps &steps);

} // namespace LoginLoop
