/*
 * Derives where the user's avatar is cached and where it is fetched from.
 */
#include "client/account/avatarcache.h"

#include "client/net/api/serviceapi.h"
#include "platform/appdirs.h"

#include <QCryptographicHash>

namespace AvatarCache {

QString filePath(const QString &uid)
{
    // The file name is the hex MD5 of the uid's Latin-1 bytes: 32 characters, with no extension.
    const QByteArray md5 = QCryptographicHash::hash(uid.toLatin1(), QCryptographicHash::Md5).toHex();
    return AppDirs::appDataDir() + QLatin1Char('/') + QString::fromLatin1(md5);
}

QString pictureUrl(const QString &uid, const QString &thumb)
{
    // Returns empty when there is no thumb or uid, or when the data folder cannot be created, so
    // nothing is fetched that could not be stored.
    if (thumb.isEmpty() || uid.isEmpty() || !AppDirs::ensureAppDataDir())
        return QString();
    return ServiceApi::avatarUrl(thumb);
}

} // namespace AvatarCache
