#pragma once

#include <QList>
#include <QString>

// Process presence by executable name, read from /proc. Only processes of
// the current user count: the checks and the ending below are about the
// user's own client, updater and 3ds Max, never another account's.
namespace ProcessCheck {

// The ids of the current user's processes whose executable name is exactly
// `name` (the name as started, e.g. "skyrend" or "3dsmax.exe").
QList<qint64> processIds(const QString &name);
// Sends SIGTERM, waits up to waitMs, then SIGKILL to whatever is left.
// Never ends the calling process. Returns how many processes were found.
int endProcesses(const QString &name, int waitMs = 3000);

} // namespace ProcessCheck

// True when a process of the current user with exactly this executable
// name runs.
bool isProcessRunning(const QString &imageName);
