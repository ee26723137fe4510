// The start-up lookups' answers, through the code that takes each answer
// once fetched: the HTTP DNS resolver's answer for the API and upload hosts
// (StartupLookups::applyApiAnswer and applyUploadAnswer, which
// resolveServiceHosts and lookUpBehind call) and the geolocation answer
// (StartupLookups::applyRegion). The answer is the body read as UTF-8, as
// HttpAccess hands it on.
//
// The input: byte 0 picks whether the answer came (a failed request hands
// on no text), the rest is the answer.
//
// Invariants: each base names either the configured host or a usable
// address (not unspecified, multicast or broadcast), keeps the configured
// port and scheme, and carries no path, user or query; the storage region
// is always one of the three configured ones, its bucket host built from
// the same region.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/net/startuplookups.h"

#include <QHostAddress>
#include <QUrl>

namespace {

void checkBase(const QString &base, const QString &scheme, const QString &configuredHost)
{
    const QUrl url(base);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.scheme() == scheme);
    FUZZ_CHECK(url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment());
    FUZZ_CHECK(url.path().isEmpty() || url.path() == QLatin1String("/"));
    const QString configuredName = Constants::hostName(configuredHost);
    const QString configuredPort = Constants::hostPort(configuredHost).mid(1); // ":8443"
    FUZZ_CHECK(url.port() == (configuredPort.isEmpty() ? -1 : configuredPort.toInt()));
    if (url.host() == configuredName)
        return;
    QHostAddress address;
    FUZZ_CHECK(address.setAddress(url.host()));
    FUZZ_CHECK(!address.isNull() && address != QHostAddress::AnyIPv4 && address != QHostAddress::AnyIPv6);
    FUZZ_CHECK(!address.isMulticast() && address != QHostAddress::Broadcast);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static const bool configured = [] {
        Fuzz::configure({{QStringLiteral("service/apiHost"), QStringLiteral("api.fuzz.example:8443")},
                         {QStringLiteral("service/uploadHost"), QStringLiteral("upload.fuzz.example")}});
        Constants::reload();
        return true;
    }();
    Q_UNUSED(configured);

    Fuzz::Input input(data, size);
    const bool failed = (input.byte() & 7) == 7;
    const QString answer = failed ? QString() : QString::fromUtf8(input.rest());

    const Constants &c = Constants::get();
    StartupLookups::applyApiAnswer(answer);
    StartupLookups::applyUploadAnswer(answer);
    CConfig *config = CConfig::instance();
    checkBase(config->apiBase(), QStringLiteral("https"), c.apiHost);
    checkBase(config->uploadBase(), QStringLiteral("http"), c.uploadHost);
    if (answer.trimmed().isEmpty()) {
        FUZZ_CHECK(QUrl(config->apiBase()).host() == Constants::hostName(c.apiHost));
        FUZZ_CHECK(QUrl(config->uploadBase()).host() == Constants::hostName(c.uploadHost));
    }

    StartupLookups::applyRegion(answer);
    bool known = false;
    for (const StorageRegion &region : {c.north, c.east, c.south}) {
        if (config->storageEndpoint() == QStringLiteral("http://") + region.endpoint
            && config->storageBucket() == region.bucket) {
            known = true;
            FUZZ_CHECK(config->storageBucketHost()
                       == QStringLiteral("http://") + region.bucket + QLatin1Char('.') + region.endpoint);
        }
    }
    FUZZ_CHECK(known);
    return 0;
}
