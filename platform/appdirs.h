#pragma once

#include <QString>

// Where the client keeps its files on this platform.
namespace AppDirs {

// $APPDATA/Morvex/ZuravaDedede when APPDATA is set, else
// $XDG_DATA_HOME/Morvex/ZuravaDedede. No trailing separator. Created
// (mode 0700) on demand by ensureAppDataDir().
QString appDataDir();
bool ensureAppDataDir();

// $HOME/澜绘结果: the default result folder.
QString defaultResultDir();
// A stored result folder; a Windows drive path ("C:/澜绘结果") reads as the
// default folder.
QString resultDirFromStored(const QString &stored);

// The user's runtime folder ($XDG_RUNTIME_DIR, else a private folder in the
// cache location), mode 0700.
QString runtimeDir();
// A private temporary folder for the client (mode 0700), never a
// predictable name in the shared /tmp.
QString privateTempDir();

} // namespace AppDirs
