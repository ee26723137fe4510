#pragma once

#include <QByteArray>

// Protects small secrets (the remembered password) for the current user:
// AES-256-GCM with a random key kept in a 0600 file in the application-data
// folder. Only this user on this machine can read the value back.
namespace DataProtection {

// An opaque blob (version, nonce, ciphertext, tag); empty on failure.
QByteArray protect(const QByteArray &plain);
// The plain bytes; ok is false (and the result empty) when the blob is
// damaged, foreign or the key is missing.
QByteArray unprotect(const QByteArray &blob, bool *ok = nullptr);

// The key file's path (created on first protect()).
QString keyFilePath();

} // namespace DataProtection
