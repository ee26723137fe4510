/*
 * Holds one process-wide Constants object, created under a mutex on the first get() and filled in
 * three layers: compiled-in defaults, then the machine's INI file (or the path set for tests),
 * then the file named by SKYREND_CONFIG. Each layer overrides only the keys it contains, so a file
 * may set a single value. reload() reruns the same layering on the existing object.
 */
#include "client/core/constants.h"

#include <QSettings>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace {
// Guards g_constants and g_systemConfigPath; get(), reload() and setSystemConfigPath() all take
// it.
QMutex g_mutex;
Constants *g_constants = nullptr;
// Empty means load() falls back to systemConfigPath().
QString g_systemConfigPath;

} // namespace

void Constants::loadDefaults()
{
    resolverUrl = QStringLiteral("http://dns.skyrend.example/d");
    geoUrl = QStringLiteral("http://ip.skyrend.example/location");
    apiHost = QStringLiteral("api.skyrend.example");
    uploadHost = QStringLiteral("upload.skyrend.example");
    pushHost = QStringLiteral("push.skyrend.example");
    pushPort = 9527;
    webBase = QStringLiteral("https://www.skyrend.example");
    staticBase = QStringLiteral("https://static.skyrend.example/");
    previewBase = QStringLiteral("https://preview.skyrend.example");
    chatHttpBase = QStringLiteral("https://chat.skyrend.example");
    chatWsUrl = QStringLiteral("wss://chat.skyrend.example/ws");
    userCentreBase = QStringLiteral("https://user.skyrend.example");
    // Left empty so that downloadPageUrl() derives the page from webBase.
    downloadPage.clear();
    wxAppId = QStringLiteral("wx0000000000000000");
    wxLoginScriptUrl = QStringLiteral("https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js");
    formerApiBases = QStringList{QStringLiteral("http://api.skyrend.example:8080"), QStringLiteral("http://api.skyrend.example")};
    north = {QStringLiteral("storage-north.skyrend.example"), QStringLiteral("skyrend-north")};
    east = {QStringLiteral("storage-east.skyrend.example"), QStringLiteral("skyrend-east")};
    south = {QStringLiteral("storage-south.skyrend.example"), QStringLiteral("skyrend-south")};
    storageScheme = QStringLiteral("https");
    linkSecret = QStringLiteral("Lh6i6NuAo4FfNw7b");
    // Loaded empty; in this code only an INI file sets these two.
    extraCaFile.clear();
    publisherPublicKey.clear();
}

void Constants::loadFile(const QString &path)
{
    // A missing file or empty path is skipped without a message, so the defaults and earlier
    // layers stand.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    // Copies a value only when the key exists: an absent key leaves the field as the previous
    // layer set it, while a key that is present but empty clears it.
    auto str = [&ini](const char *key, QString &field) {
        const QString k = QString::fromLatin1(key);
        if (ini.contains(k))
            field = ini.value(k).toString();
    };
    str("service/resolverUrl", resolverUrl);
    str("service/geoUrl", geoUrl);
    str("service/apiHost", apiHost);
    str("service/uploadHost", uploadHost);
    str("service/pushHost", pushHost);
    if (ini.contains(QStringLiteral("service/pushPort")))
        pushPort = ini.value(QStringLiteral("service/pushPort")).toInt();
    str("service/webBase", webBase);
    str("service/staticBase", staticBase);
    str("service/previewBase", previewBase);
    str("service/chatHttpBase", chatHttpBase);
    str("service/chatWsUrl", chatWsUrl);
    str("service/userCentreBase", userCentreBase);
    str("service/downloadPage", downloadPage);
    str("service/wxAppId", wxAppId);
    str("service/wxLoginScriptUrl", wxLoginScriptUrl);
    // QSettings reads an unquoted value with commas as a list already.
    if (ini.contains(QStringLiteral("service/formerApiBases"))) {
        const QVariant value = ini.value(QStringLiteral("service/formerApiBases"));
        const QStringList items = value.type() == QVariant::StringList ? value.toStringList()
                                                                        : value.toString().split(QLatin1Char(','));
        // A present key replaces the whole default list, even when every item in it is empty.
        formerApiBases.clear();
        for (const QString &item : items) {
            if (!item.trimmed().isEmpty())
                formerApiBases << item.trimmed();
        }
    }
    str("regions/northEndpoint", north.endpoint);
    str("regions/northBucket", north.bucket);
    str("regions/eastEndpoint", east.endpoint);
    str("regions/eastBucket", east.bucket);
    str("regions/southEndpoint", south.endpoint);
    str("regions/southBucket", south.bucket);
    str("regions/storageScheme", storageScheme);
    str("security/linkSecret", linkSecret);
    str("security/extraCaFile", extraCaFile);
    str("security/publisherPublicKey", publisherPublicKey);
}

// The machine's file first, then the one a run names: a package install
// reads its addresses from /etc, a test or `make run` points one run at the
// simulator without touching the machine's file.
void Constants::load()
{
    // Defaults are reset first, so a reload drops any value that a file no longer sets.
    loadDefaults();
    loadFile(g_systemConfigPath.isEmpty() ? systemConfigPath() : g_systemConfigPath);
    loadFile(qEnvironmentVariable("SKYREND_CONFIG"));
}

const Constants &Constants::get()
{
    QMutexLocker lock(&g_mutex);
    if (!g_constants) {
        g_constants = new Constants;
        g_constants->load();
    }
    return *g_constants;
}

void Constants::reload()
{
    QMutexLocker lock(&g_mutex);
    // Creates the object if get() never ran, then reloads it in place; references taken from
    // earlier get() calls see the new values.
    if (!g_constants)
        g_constants = new Constants;
    g_constants->load();
}

QString Constants::systemConfigPath()
{
    return QStringLiteral("/etc/skyrend/client.ini");
}

void Constants::setSystemConfigPath(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    g_systemConfigPath = path;
}

QString Constants::downloadPageUrl(const QString &version) const
{
    // The version comes from the service's answer: encoded, so that it can
    // only ever be this one parameter's value.
    const QString page = downloadPage.isEmpty() ? webBase + QStringLiteral("/download.html") : downloadPage;
    return page + (page.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + QStringLiteral("version=")
        + QString::fromLatin1(QUrl::toPercentEncoding(version));
}

QString Constants::hostName(const QString &hostWithPort)
{
    // The last colon is the one taken, so "api.example.test:18443" gives the host
    // "api.example.test" and the port ":18443"; a host without a colon has an empty port.
    const int colon = hostWithPort.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? hostWithPort : hostWithPort.left(colon);
}

QString Constants::hostPort(const QString &hostWithPort)
{
    const int colon = hostWithPort.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : hostWithPort.mid(colon);
}

QString Constants::apiHostName() const { return hostName(apiHost); }
QString Constants::apiHostPort() const { return hostPort(apiHost); }
