#pragma once

#include <QString>
#include <QUrl>

// The one way the client opens the system's browser and file browser.
// Tests capture what would be opened with QDesktopServices::setUrlHandler
// for the schemes "http", "https" and "file".
namespace Launcher {

// A link the client built itself (web site pages, hand-over links).
bool openUrl(const QUrl &url);
// A link that came from the network: opened only when it is http or https.
bool openNetworkUrl(const QUrl &url);
// A local folder or file in the file browser.
bool openFolder(const QString &path);

} // namespace Launcher
