#include "platform/autostart.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>

namespace AutoStart {

QString entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/skyrend.desktop");
}

bool setEnabled(bool enabled, const QString &programPath)
{
    if (!enabled) {
        QFile::remove(entryPath());
        return !QFile::exists(entryPath());
    }
    QDir().mkpath(QFileInfo(entryPath()).absolutePath());
    // Exec quoting of the desktop entry spec: the path in double quotes with
    // '"', '`', '$' and '\' escaped.
    QString quoted = programPath;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('`'), QStringLiteral("\\`"))
        .replace(QLatin1Char('$'), QStringLiteral("\\$"));
    // The icon is the one the menu entry names (installed into the icon
    // theme by the package and by a per-user install).
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=澜绘客户端\n"
                                        "Exec=\"%1\"\nIcon=skyrend\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
                             .arg(quoted);
    QSaveFile f(entryPath());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text.toUtf8());
    return f.commit();
}

bool isEnabled()
{
    return QFile::exists(entryPath());
}

} // namespace AutoStart
