#include "client/net/startuplookups.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/hostchoice.h"
#include "client/net/httpaccess.h"

#include <QUrl>

namespace StartupLookups {
namespace {

QString resolve(const QString &configuredHost)
{
    const QString name = Constants::hostName(configuredHost);
    HttpAccess http;
    const QString answer = http.get(Constants::get().resolverUrl + QStringLiteral("?dn=")
                                    + QString::fromLatin1(QUrl::toPercentEncoding(name)));
    return HostChoice::firstAddress(answer);
}

} // namespace

void resolveServiceHosts()
{
    const Constants &c = Constants::get();
    CConfig *config = CConfig::instance();

    const QString apiAddress = resolve(c.apiHost);
    config->setApiBase(HostChoice::baseUrl(QStringLiteral("https"), apiAddress, c.apiHost));
    config->setPreviewBase(apiAddress.isEmpty() ? c.previewBase
                                                : HostChoice::baseUrl(QStringLiteral("http"), apiAddress, c.apiHost));

    const QString uploadAddress = resolve(c.uploadHost);
    config->setUploadBase(HostChoice::baseUrl(QStringLiteral("http"), uploadAddress, c.uploadHost));
}

void chooseStorageRegion()
{
    HttpAccess http;
    const QString answer = http.get(Constants::get().geoUrl);
    const StorageRegion region = HostChoice::regionSettings(HostChoice::regionForAnswer(answer));
    CConfig *config = CConfig::instance();
    config->setStorageEndpoint(QStringLiteral("http://") + region.endpoint);
    config->setStorageBucket(region.bucket);
    config->setStorageBucketHost(QStringLiteral("http://") + region.bucket + QLatin1Char('.') + region.endpoint);
}

} // namespace StartupLookups
