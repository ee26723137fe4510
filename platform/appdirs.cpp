#include "platform/appdirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace AppDirs {
namespace {

constexpr mode_t kGroupOther = S_IRWXG | S_IRWXO;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString describeOwner(const QString &path)
{
    return QStringLiteral("%1 不属于当前用户，不予使用").arg(QDir::toNativeSeparators(path));
}

// A folder of the client's own (its subfolder of the runtime or cache folder,
// the data folder): created 0700 when missing; when present it must be a real
// folder of the current user, and is tightened to 0700. A folder of another
// user, or a symbolic link, is refused and left alone.
bool ownPrivateDir(const QString &path, QString *error)
{
    const QByteArray p = native(path);
    struct stat st{};
    if (::lstat(p.constData(), &st) != 0) {
        if (errno != ENOENT) {
            if (error)
                *error = QStringLiteral("无法读取文件夹 %1").arg(QDir::toNativeSeparators(path));
            return false;
        }
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent) || (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)) {
            if (error)
                *error = QStringLiteral("无法创建文件夹: %1").arg(QDir::toNativeSeparators(path));
            return false;
        }
        if (::lstat(p.constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (error)
            *error = describeOwner(path);
        return false;
    }
    if ((st.st_mode & kGroupOther) != 0 && ::chmod(p.constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("无法设置文件夹权限: %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

// A runtime folder we may put our own subfolder in: a real folder of the
// current user that no one else can enter. Never changed by us.
bool usableRuntimeBase(const QString &path)
{
    struct stat st{};
    if (path.isEmpty() || ::lstat(native(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & kGroupOther) == 0;
}

QString dataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString cacheHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.cache");
}

} // namespace

QString appDataDir()
{
    const QString base = qEnvironmentVariable("APPDATA");
    return QDir::cleanPath((base.isEmpty() ? dataHome() : base) + QStringLiteral("/Morvex/ZuravaDedede"));
}

bool ensureAppDataDir(QString *error)
{
    return ownPrivateDir(appDataDir(), error);
}

bool tightenOwnFile(const QString &path, QString *error)
{
    struct stat st{};
    const QByteArray p = native(path);
    if (::lstat(p.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        if (error)
            *error = describeOwner(path);
        return false;
    }
    if ((st.st_mode & kGroupOther) != 0 && ::chmod(p.constData(), st.st_mode & 0700) != 0) {
        if (error)
            *error = QStringLiteral("无法设置文件权限: %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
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
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A shared or foreign runtime folder (XDG_RUNTIME_DIR=/tmp) is not ours
    // to use, and never ours to chmod.
    if (usableRuntimeBase(runtime))
        candidates << runtime + QStringLiteral("/skyrend");
    candidates << cacheHome() + QStringLiteral("/skyrend-runtime")
               << QDir::homePath() + QStringLiteral("/.cache/skyrend-runtime");
    for (const QString &dir : qAsConst(candidates)) {
        if (ownPrivateDir(QDir::cleanPath(dir), nullptr))
            return QDir::cleanPath(dir);
    }
    return QString();
}

QString privateTempDir()
{
    const QString base = runtimeDir();
    if (base.isEmpty())
        return QString();
    const QString dir = base + QStringLiteral("/skyrend-tmp");
    return ownPrivateDir(dir, nullptr) ? dir : QString();
}

} // namespace AppDirs
