#pragma once

#include <QSslConfiguration>
#include <QString>

class QNetworkRequest;
class QSslError;
class QSslSocket;
class QUrl;

// The one place where the client's TLS rules live, used by every request and
// socket that talks to the service, the storage or the push server:
// - the peer is always verified (nothing in the client ignores TLS errors);
// - the CA file named by the configuration (extraCaFile, PEM) is trusted in
//   addition to the system's CAs;
// - a request to the resolved API address is verified against the API host
//   name, since the resolver hands us a bare address and the certificate is
//   issued for the name.
// Thread-safe; the CA list is read once per configured CA file and cached.
namespace TlsSetup {

// The system CAs plus the configured extra CA, peer verification on.
QSslConfiguration configuration();

// Applies configuration() and, for the resolved API address, the peer
// verification name to a request. Plain http requests are left alone.
void prepare(QNetworkRequest &request);

// The same for a raw socket (push channel, storage client).
void prepare(QSslSocket &socket);

// The name a certificate must carry for this URL: the API host name when the
// URL points at the API address that start-up resolved, else empty (verify
// against the URL's own host, Qt's default).
QString peerVerifyName(const QUrl &url);

// One certificate error for a log line: "subject:<name>, issuer:<name>,
// reason:<Qt's text>" (names are the certificates' display names; an error
// without a certificate gives the reason alone). Certificates hold nothing
// secret.
QString describe(const QSslError &error);

} // namespace TlsSetup
