#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The one way the client and the updater start other programs (the
// updater, a release's patcher, the client again). Tests install a hook that
// sees every start and answers for it; without a hook the program really
// starts. Thread-safe.
namespace ProcessStarter {

enum class Mode {
    Detached, // started and left running; the result is 0 when it started
    Wait, // started and waited for; the result is its exit code
};

// What a start came to: the exit code (Wait) or 0 (Detached); no value
// when the program could not be started, or (Wait) crashed.
using Result = std::optional<int>;
using Hook = std::function<Result(Mode mode, const QString &program, const QStringList &arguments)>;

void setHook(Hook hook);
void clearHook();

// Starts program with the arguments in its own folder. A detached program
// outlives this process and holds none of its locks or sockets.
Result startDetached(const QString &program, const QStringList &arguments);
// Starts program and waits until it ends (no time limit: the patcher may
// take as long as the copy takes).
Result execute(const QString &program, const QStringList &arguments);

} // namespace ProcessStarter
