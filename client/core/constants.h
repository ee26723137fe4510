#pragma once

#include <QString>
#include <QStringList>

// The service's addresses, the storage regions and the few secrets the client
// is built with. Every value has a compiled-in default; the machine's INI file
// /etc/skyrend/client.ini overrides any of them ([service], [regions],
// [security]), and the INI file named by the environment variable
// SKYREND_CONFIG overrides both. Loaded once, on first use, and read-only
// after that; safe to read from any thread.
struct StorageRegion
{
    QString endpoint; // endpoint host, e.g. "storage-north.skyrend.example"
    QString bucket;
};

class Constants
{
public:
    static const Constants &get();
    // Re-reads the machine's file and SKYREND_CONFIG. Only for start-up and
    // tests, before other threads read the values.
    static void reload();
    // "/etc/skyrend/client.ini": what a package install reads.
    static QString systemConfigPath();
    // For tests: read the machine's file from elsewhere (empty: the default).
    static void setSystemConfigPath(const QString &path);

    // [service]
    QString resolverUrl;    // public HTTP DNS resolver, asked with ?dn=<host>
    QString geoUrl;         // IP geolocation service
    QString apiHost;        // may carry a port: "api.example.test:18443"
    QString uploadHost;
    QString pushHost;
    int pushPort = 9527;
    QString webBase;        // "https://" + web host, no trailing slash
    QString staticBase;     // "https://" + static host, trailing slash
    QString previewBase;    // "http://" + preview host, no trailing slash
    QString chatHttpBase;
    QString chatWsUrl;
    QString userCentreBase;
    // The web page that offers the release packages, for installs that
    // cannot replace their own files ([service] downloadPage; default
    // webBase + "/download.html").
    QString downloadPage;
    // The WeChat open-platform application id and the address of WeChat's
    // website-login script, handed to the local sign-in pages.
    QString wxAppId;
    QString wxLoginScriptUrl;
    // The service's previous API base URLs ("https://old.example:8443"): a
    // job's result address on one of them is moved to the current API base.
    // INI: a comma list.
    QStringList formerApiBases;

    // [regions]
    StorageRegion north, east, south;
    QString storageScheme = QStringLiteral("https");

    // [security]
    QString linkSecret;         // 16 ASCII characters shared with the web site
    QString extraCaFile;        // extra trusted CA (PEM), besides the system's
    QString publisherPublicKey; // PEM of the release publisher's Ed25519 key

    // Derived pages of the web site.
    QString registerPageUrl() const { return webBase + QStringLiteral("/account/register.html"); }
    // "%1/account/client_login.html?r=%1&auth=%2&timestamp=%3&token=%4"
    QString clientLoginPageUrl() const
    {
        return webBase + QStringLiteral("/account/client_login.html?r=%1&auth=%2&timestamp=%3&token=%4");
    }
    // The download page for one offered version: downloadPage with
    // "version=<version>" in its query.
    QString downloadPageUrl(const QString &version) const;
    // The host part of apiHost, without a port.
    QString apiHostName() const;
    // ":18443" when apiHost carries a port, else empty.
    QString apiHostPort() const;
    static QString hostName(const QString &hostWithPort);
    static QString hostPort(const QString &hostWithPort);

private:
    void loadDefaults();
    void loadFile(const QString &path);
    void load();
};

// Fixed names shared by several modules.
namespace SkyNames {
inline const char *const windowTitle = "澜绘客户端";
inline const char *const appDataSubfolder = "Morvex/ZuravaDedede";
inline const char *const registryUninstallKey = "Software/Microsoft/Windows/CurrentVersion/Uninstall/Skyrend";
inline const char *const pluginScriptFile = "RenderMaxscript.txt";
inline const char *const pluginStartupDir = "scripts/Startup";
inline const char *const pluginMorvexDir = "scripts/Morvex";
inline const char *const pluginScriptsDir = "scripts/";
inline const char *const pluginSourceDir = "Morvex/Maxscript/";
// Program-name suffix: ".exe" on Windows, nothing here. "3dsmax.exe" keeps
// its literal name wherever it appears.
inline const char *const exeSuffix = "";
} // namespace SkyNames
