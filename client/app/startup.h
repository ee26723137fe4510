#pragma once

#include <functional>
#include <optional>

class LoginReadiness;
class SingleInstance;
class StoreOpening;
struct LoginLoopSteps;
namespace StartupLookups {
struct Answers;
}
namespace StartupUpdate {
struct Context;
}

// The program `skyrend` from its first line to its exit code: single
// instance, process preparation, diagnostic log, host resolution, update
// check, storage region, then the login loop. Runs on the main thread.
//
// Nothing that waits on the disk or the network stands before the first
// window: the login dialog shows at once, while the start-up lookups (hosts,
// update step, region) and the opening of render.db run behind it; a login
// waits for what it needs (LoginReadiness). A failed opening still ends the
// program with its dialog and -1, and an update hand-over closes the login
// dialog and ends it with the hand-over's code.
namespace Startup {

// The whole program; main() returns its result.
int run(int argc, char **argv);

// The single-instance step. Returns no value when this is the first
// instance (the lock is held and the activation channel listens), else the
// exit code: a running client with a window is activated silently; one
// without a window yet makes alreadyRunning() show its notice.
std::optional<int> claimSingleInstance(SingleInstance &instance, const std::function<void()> &alreadyRunning);

// The end of the lookups behind the login dialog: the update step (its
// questions go in front of context.dialogParent), then the storage region,
// and a login may go ahead. When an update takes over, the login dialog is
// asked to close and the exit code is returned. Once the dialog is closing
// (the store failed) nothing is done.
std::optional<int> afterLookups(
    const StartupLookups::Answers &looked, LoginReadiness *readiness, const StartupUpdate::Context &context);

// The steps of the login loop as the program runs them. With an opening,
// render.db is opened behind the login dialog, which waits on `readiness`;
// without, before it.
LoginLoopSteps loginSteps(LoginReadiness *readiness = nullptr, StoreOpening *opening = nullptr);

} // namespace Startup
