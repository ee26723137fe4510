/*
 * Handles the release package on disk: the fixed names, replacing the unpack folder with a fresh
 * extraction, and checking and enabling the patcher. refill() extracts into a hidden sibling
 * folder, moves any current folder aside under a second prefix, renames the fresh folder in and
 * deletes the old one. Leftovers with either prefix from a killed run are removed first. refill()
 * leaves the patcher without execute bits, and verifyPatcher() adds them only after the publisher
 * signature checks out, so the two must be called in that order.
 */
#include "client/update/releasepackage.h"

#include "client/core/constants.h"
#include "client/pipeline/czip.h"
#include "platform/publishersignature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ReleasePackage {
namespace {

const char *const FreshPrefix = ".mx_update-new-";
const char *const OldPrefix = ".mx_update-old-";

// Stores the reason when a slot is given and always returns false, so each failing step ends in
// one line.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Read-only folders and files of an earlier run must not keep it alive.
bool removeTree(const QString &path)
{
    // Nothing at the path and no link there counts as removed. A link or a plain file is removed
    // itself, so a link is never followed into its target.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
        return QFile::remove(path);
    QDirIterator it(
        path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    // Owner read, write and execute are added to the root and to every subfolder first, since a
    // folder without write permission cannot be emptied. NoSymLinks keeps the walk from changing
    // permissions through links.
    QFile::setPermissions(
        path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile::setPermissions(
            dir, QFile::permissions(dir) | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    }
    return QDir(path).removeRecursively();
}

// What a killed run left beside the folder.
void removeLeftovers(const QDir &parent)
{
    const QStringList names
        = parent.entryList({QLatin1String(FreshPrefix) + QLatin1Char('*'), QLatin1String(OldPrefix) + QLatin1Char('*')},
            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        removeTree(parent.filePath(name));
}

} // namespace

QString packageFileName()
{
    return QStringLiteral("Update.rar");
}

QString unpackFolderName()
{
    return QStringLiteral("mx_update");
}

bool installsInPlace(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

QString patcherName()
{
    return QStringLiteral("patch") + QLatin1String(SkyNames::exeSuffix);
}

bool refill(const QString &packagePath, const QString &folder, CZip *zip, QString *error)
{
    const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QDir parent = QFileInfo(target).dir();
    if (!QFileInfo(packagePath).isFile())
        return fail(error, QStringLiteral("升级包不存在"));
    removeLeftovers(parent);

    // QTemporaryDir replaces XXXXXX with a unique suffix. The folder sits in the target's own
    // parent, so the final rename stays within one directory.
    QTemporaryDir fresh(parent.filePath(QLatin1String(FreshPrefix) + QStringLiteral("XXXXXX")));
    if (!fresh.isValid())
        return fail(error, QStringLiteral("无法创建解压文件夹"));
    CZip own;
    CZip *unzip = zip ? zip : &own;
    if (!unzip->extract(packagePath, fresh.path()))
        return fail(error, QStringLiteral("升级包损坏或含有非法文件"));

    // Execute permission is for a patcher whose signature was checked.
    const QString patcher = fresh.path() + QLatin1Char('/') + patcherName();
    if (QFileInfo(patcher).isFile()) {
        QFile::setPermissions(patcher,
            QFile::permissions(patcher)
                & ~(QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    }

    QString old;
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
        // This QTemporaryDir only reserves a unique name: it is removed at once and the current
        // target is renamed onto it.
        QTemporaryDir name(parent.filePath(QLatin1String(OldPrefix) + QStringLiteral("XXXXXX")));
        if (!name.isValid())
            return fail(error, QStringLiteral("无法替换解压文件夹"));
        old = name.path();
        name.remove();
        if (!QDir().rename(target, old))
            return fail(error, QStringLiteral("无法替换解压文件夹"));
    }
    // If the fresh folder cannot take the target's place, the old folder is renamed back, so the
    // target is as it was.
    if (!QDir().rename(fresh.path(), target)) {
        if (!old.isEmpty())
            QDir().rename(old, target);
        return fail(error, QStringLiteral("无法替换解压文件夹"));
    }
    // From here on the fresh folder is the target and must survive the QTemporaryDir. On every
    // earlier return, the partial extraction is deleted with it.
    fresh.setAutoRemove(false);
    if (!old.isEmpty())
        removeTree(old);
    return true;
}

QString verifyPatcher(const QString &folder, QString *error)
{
    const QString path = QDir(folder).absoluteFilePath(patcherName());
    const QFileInfo info(path);
    // A link is refused even when it points at a file, so the signature check and the permission
    // change both apply to the file inside the folder.
    if (info.isSymLink() || !info.isFile()) {
        fail(error, QStringLiteral("升级包中没有升级程序"));
        return QString();
    }
    QString why;
    if (!PublisherSignature::verify(
            path, PublisherSignature::keyFromConfigText(Constants::get().publisherPublicKey), &why)) {
        fail(error, QStringLiteral("升级程序签名无效(%1)").arg(why));
        return QString();
    }
    if (!QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser)) {
        fail(error, QStringLiteral("无法设置升级程序权限"));
        return QString();
    }
    return path;
}

QStringList patcherArguments(const QString &executableName, const QString &clientFolder)
{
    // Separators become "/" and one trailing "/" is added when missing: "C:\app" gives "C:/app/".
    QString folder = QDir::fromNativeSeparators(clientFolder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return {executableName, folder};
}

} // namespace ReleasePackage
