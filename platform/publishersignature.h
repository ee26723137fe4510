#pragma once

#include <QByteArray>
#include <QString>

// The publisher's signature on a release's patcher, the stand-in for the
// code-signing check of the Windows design: an Ed25519 detached signature
// "<file>.sig" (the 64 raw signature bytes) over the whole file, checked
// with OpenSSL against the publisher's public key (PEM). Shared by the
// client and the updater; stateless and thread-safe.
//
// Every doubt is a failed check: no key configured, a key that does not
// parse or is not Ed25519, a missing, short or long .sig, a file that cannot
// be read or is larger than MaxSignedBytes.
namespace PublisherSignature {

// Ed25519 cannot be checked in pieces; a patcher is small.
constexpr qint64 MaxSignedBytes = 256 * 1024 * 1024;

// The key as the configuration file holds it: a PEM on one line with "\n"
// escapes (a real PEM with line breaks is taken as it is).
QByteArray keyFromConfigText(const QString &text);

// True only when `file` + ".sig" is a valid signature of `file` by the key.
// error (when given) says why a check failed.
bool verify(const QString &file, const QByteArray &publicKeyPem, QString *error = nullptr);

} // namespace PublisherSignature
