#pragma once

#include <QString>

// Where the client keeps its files on this platform.
namespace AppDirs {

// $APPDATA/Morvex/ZuravaDedede when APPDATA is set, else
// $XDG_DATA_HOME/Morvex/ZuravaDedede. No trailing separator.
QString appDataDir();
// Creates the data folder (mode 0700) when missing; an existing one of the
// current user is tightened to 0700. False, with a message for the user in
// `error`, when it cannot be made or belongs to someone else (it is then
// not used and not changed).
bool ensureAppDataDir(QString *error = nullptr);
// A file of the user's data (render.db, the key file): when it exists and
// belongs to the current user, access for group and others is removed;
// false with a message when it is another user's or not a plain file.
// A missing file is fine.
bool tightenOwnFile(const QString &path, QString *error = nullptr);

// $HOME/澜绘结果: the default result folder.
QString defaultResultDir();
// A stored result folder; a Windows drive path ("C:/澜绘结果") reads as the
// default folder.
QString resultDirFromStored(const QString &stored);

// The client's own private folder for locks, sockets and temporary files:
// "skyrend" below $XDG_RUNTIME_DIR when that folder is the user's and
// private, else "skyrend-runtime" below the cache folder. Created 0700; a
// folder of that name owned by someone else is never used. The runtime
// folder itself is never changed. Empty when no private folder can be had.
QString runtimeDir();
// A private temporary folder for the client (mode 0700) below runtimeDir(),
// never a predictable name in the shared /tmp. Empty on failure.
QString privateTempDir();

} // namespace AppDirs
