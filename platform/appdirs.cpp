#include "platform/appdirs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace AppDirs {
namespace {

bool makePrivateDir(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString dataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

} // namespace

QString appDataDir()
{
    const QString base = qEnvironmentVariable("APPDATA");
    return QDir::cleanPath((base.isEmpty() ? dataHome() : base) + QStringLiteral("/Morvex/ZuravaDedede"));
}

bool ensureAppDataDir()
{
    const QString dir = appDataDir();
    if (QDir(dir).exists())
        return true;
    return makePrivateDir(dir);
}

QString defaultResultDir()
{
    return QDir::homePath() + QStringLiteral("/澜绘结果");
}

QString resultDirFromStored(const QString &stored)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (stored.isEmpty() || drive.match(stored).hasMatch())
        return defaultResultDir();
    return stored;
}

QString runtimeDir()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
              + QStringLiteral("/skyrend-runtime");
    makePrivateDir(dir);
    return dir;
}

QString privateTempDir()
{
    const QString dir = runtimeDir() + QStringLiteral("/skyrend-tmp");
    makePrivateDir(dir);
    return dir;
}

} // namespace AppDirs
