/*
 * Builds one QSslConfiguration with peer verification, the system CAs and an optional PEM file. It
 * is cached under a mutex and rebuilt only when the configured file name changes. prepare()
 * applies it to https requests and to sockets. For an https URL whose host is a literal address
 * matching apiBase's address and port, peerVerifyName supplies the API host name so the
 * certificate is checked against the name.
 */
#include "client/net/tlssetup.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QUrl>

namespace TlsSetup {
namespace {

struct Cache
{
    QMutex mutex;
    bool ready = false;
    QString caFile;
    QSslConfiguration config;
};

Cache &cache()
{
    static Cache c;
    return c;
}

QSslConfiguration build(const QString &caFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    if (!caFile.isEmpty())
        cas += QSslCertificate::fromPath(caFile, QSsl::Pem);
    // Setting the list explicitly turns off Qt's on-demand loading of root
    // certificates, which is why the system list is included here.
    config.setCaCertificates(cas);
    return config;
}

} // namespace

QSslConfiguration configuration()
{
    const QString caFile = Constants::get().extraCaFile;
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    // The first call, or a change of extraCaFile, rebuilds the configuration; later calls with the
    // same name reuse it.
    if (!c.ready || c.caFile != caFile) {
        c.config = build(caFile);
        c.caFile = caFile;
        c.ready = true;
    }
    return c.config;
}

QString peerVerifyName(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QString();
    // A host name, not an address, gives a null QHostAddress and thus no substitute name.
    const QHostAddress address(url.host());
    if (address.isNull())
        return QString();
    // Without a configuration object (the updater) nothing was resolved.
    const CConfig *config = CConfig::existing();
    if (!config)
        return QString();
    const QUrl api(config->apiBase());
    // port(443) as the default makes an address without a port equal to one with :443; any other
    // port difference yields no name.
    if (api.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || QHostAddress(api.host()) != address || api.port(443) != url.port(443))
        return QString();
    return Constants::get().apiHostName();
}

void prepare(QNetworkRequest &request)
{
    // Plain http requests keep their own configuration and get no verify name.
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return;
    request.setSslConfiguration(configuration());
    const QString name = peerVerifyName(request.url());
    if (!name.isEmpty())
        request.setPeerVerifyName(name);
}

void prepare(QSslSocket &socket)
{
    socket.setSslConfiguration(configuration());
}

QString describe(const QSslError &error)
{
    // An error without a certificate gives a null certificate, so only the reason is logged.
    const QSslCertificate certificate = error.certificate();
    const QString reason = QStringLiteral("reason:") + error.errorString();
    if (certificate.isNull())
        return reason;
    return QStringLiteral("subject:%1, issuer:%2, ")
               .arg(certificate.subjectDisplayName(), certificate.issuerDisplayName())
           + reason;
}

} // namespace TlsSetup
