/*
 * Gates in front of QDesktopServices::openUrl. Each returns false without opening anything when
 * the input is invalid, empty or, for network links, not http or https; otherwise it returns what
 * the desktop service reports.
 */
#include "platform/launcher.h"

#include <QDesktopServices>

namespace Launcher {

bool openUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

bool openNetworkUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return openUrl(url);
}

bool openFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace Launcher
