#include "client/account/avatarcache.h"

#include "client/net/api/serviceapi.h"
#include "client/net/httpaccess.h"
#include "platform/appdirs.h"

#include <QCryptographicHash>

namespace AvatarCache {

QString filePath(const QString &uid)
{
    const QByteArray md5 = QCryptographicHash::hash(uid.toLatin1(), QCryptographicHash::Md5).toHex();
    return AppDirs::appDataDir() + QLatin1Char('/') + QString::fromLatin1(md5);
}

bool refresh(const QString &uid, const QString &thumb)
{
    if (thumb.isEmpty() || uid.isEmpty() || !AppDirs::ensureAppDataDir())
        return false;
    HttpAccess http;
    return http.download(ServiceApi::avatarUrl(thumb), filePath(uid));
}

} // namespace AvatarCache
