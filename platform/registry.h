#pragma once

#include <QString>
#include <QVariant>

// The machine-wide values that the Windows design keeps in the registry
// (uninstall entry, LastVersion, MaxInstallPath, 3ds Max install keys), in
// one INI file shared by skyrend, update and plugfix. Keys are spelled as the
// registry paths ("Software/Morvex/ZuravaDedede/LastVersion"). The file is
// $SKYREND_REGISTRY, default $XDG_CONFIG_HOME/Morvex/ZuravaDedede/registry.ini.
namespace Registry {

QString path();
QVariant value(const QString &key, const QVariant &fallback = QVariant());
// Returns false when the file cannot be written. The file is written only
// when the value changes, and then only the value's own line: other keys,
// comments and blank lines stay as they are (the file is shared and may be
// edited by hand). Written through a temporary file and a rename.
bool setValue(const QString &key, const QVariant &value);
bool remove(const QString &key);
// The names of the sub-keys directly below key.
QStringList childKeys(const QString &key);
QStringList childGroups(const QString &key);

} // namespace Registry
