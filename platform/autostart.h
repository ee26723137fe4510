#pragma once

#include <QString>

// "Start with the system": an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/skyrend.desktop whose Exec is the program path.
namespace AutoStart {
QString entryPath();
bool setEnabled(bool enabled, const QString &programPath);
bool isEnabled();
}
