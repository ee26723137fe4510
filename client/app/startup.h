#pragma once

#include <functional>
#include <optional>

class SingleInstance;
struct LoginLoopSteps;

// The program `skyrend` from its first line to its exit code: single
// instance, process preparation, diagnostic log, host resolution, update
// check, storage region, then the login loop. Runs on the main thread.
namespace Startup {

// The whole program; main() returns its result.
int run(int argc, char **argv);

// The single-instance step. Returns no value when this is the first
// instance (the lock is held and the activation channel listens), else the
// exit code: a running client with a window is activated silently; one
// without a window yet makes alreadyRunning() show its notice.
std::optional<int> claimSingleInstance(SingleInstance &instance, const std::function<void()> &alreadyRunning);

// The steps of the login loop as the program runs them.
LoginLoopSteps loginSteps();

} // namespace Startup
