#pragma once

#include <QString>

// The logged-in user's avatar picture, cached in the application-data
// folder under the MD5 of the uid, fetched from the static host (never with
// the session's token). Engine side; the fetch blocks in a local event loop.
namespace AvatarCache {

QString filePath(const QString &uid);
// The address of the user's picture (the profile's thumb); empty when
// there is none to fetch.
QString pictureUrl(const QString &uid, const QString &thumb);

} // namespace AvatarCache
