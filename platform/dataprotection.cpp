/*
 * Seals small byte strings with AES-256-GCM through OpenSSL, under a 32-byte key kept in the data
 * folder. Both protect() and unprotect() hold one process-wide mutex across key access and cipher
 * work, so concurrent callers cannot race on creating the key. Only protect() may create the key;
 * unprotect() fails without one. A blob is a version byte, a 12-byte random nonce, the ciphertext
 * and a 16-byte tag.
 */
#include "platform/dataprotection.h"

#include "platform/appdirs.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>

namespace DataProtection {
namespace {

constexpr int kKeyLen = 32;
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;
const char kVersion = '\x01';

QMutex &mutex()
{
    static QMutex m;
    return m;
}

// False when the key file is there but is not the user's own plain file:
// it is then neither read nor replaced.
bool keyFileUsable()
{
    QString error;
    if (AppDirs::tightenOwnFile(keyFilePath(), &error))
        return true;
    qCritical("%s", qUtf8Printable(QStringLiteral("密钥文件无法使用：") + error));
    return false;
}

QByteArray readKey()
{
    if (!keyFileUsable())
        return QByteArray();
    QFile f(keyFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray key = f.readAll();
    // A key file of any length other than 32 bytes counts as no key.
    return key.size() == kKeyLen ? key : QByteArray();
}

QByteArray readOrCreateKey()
{
    if (!keyFileUsable())
        return QByteArray();
    QByteArray key = readKey();
    if (!key.isEmpty())
        return key;
    key.resize(kKeyLen);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyLen) != 1)
        return QByteArray();
    if (!AppDirs::ensureAppDataDir())
        return QByteArray();
    // umask 077 keeps group and others from any access to files created while the key is written;
    // the old mask is restored whatever the outcome.
    const mode_t old = ::umask(077);
    QSaveFile f(keyFilePath());
    bool ok = f.open(QIODevice::WriteOnly);
    ok = ok && f.write(key) == kKeyLen;
    ok = ok && f.commit();
    ::umask(old);
    if (!ok)
        return QByteArray();
    // Sets owner read and write explicitly after the commit as well, independent of how the save
    // file was created.
    QFile::setPermissions(keyFilePath(), QFile::ReadOwner | QFile::WriteOwner);
    return key;
}

} // namespace

QString keyFilePath()
{
    return AppDirs::appDataDir() + QStringLiteral("/protect.key");
}

QByteArray protect(const QByteArray &plain)
{
    QMutexLocker lock(&mutex());
    const QByteArray key = readOrCreateKey();
    if (key.isEmpty())
        return QByteArray();
    // Each call draws a fresh random nonce, so the same plain text protected twice gives different
    // blobs.
    QByteArray nonce(kNonceLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceLen) != 1)
        return QByteArray();

    // GCM output is as long as its input; the 16 spare bytes only give room, and the buffer is cut
    // to the reported total afterwards.
    QByteArray cipher(plain.size() + 16, '\0');
    QByteArray tag(kTagLen, '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    bool ok = ctx
              && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
              && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1
              && EVP_EncryptInit_ex(ctx, nullptr, nullptr,
                                    reinterpret_cast<const unsigned char *>(key.constData()),
                                    reinterpret_cast<const unsigned char *>(nonce.constData())) == 1
              && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &len,
                                   reinterpret_cast<const unsigned char *>(plain.constData()),
                                   plain.size()) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(cipher.data()) + total, &len) == 1;
    total += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return QByteArray();
    cipher.resize(total);
    // Example: 10 plain bytes give a blob of 1 + 12 + 10 + 16 = 39 bytes.
    return QByteArray(1, kVersion) + nonce + cipher + tag;
}

QByteArray unprotect(const QByteArray &blob, bool *okOut)
{
    if (okOut)
        *okOut = false;
    // Below 29 bytes (version, nonce and tag of an empty plain text) or with another first byte
    // the blob cannot be one of ours, and it is refused before the key is read.
    if (blob.size() < 1 + kNonceLen + kTagLen || blob.at(0) != kVersion)
        return QByteArray();
    QMutexLocker lock(&mutex());
    const QByteArray key = readKey();
    if (key.isEmpty())
        return QByteArray();
    const QByteArray nonce = blob.mid(1, kNonceLen);
    // The ciphertext is everything between nonce and tag; a 39-byte blob yields 39 - 1 - 12 - 16 =
    // 10 bytes.
    const QByteArray cipher = blob.mid(1 + kNonceLen, blob.size() - 1 - kNonceLen - kTagLen);
    QByteArray tag = blob.right(kTagLen);
    QByteArray plain(cipher.size() + 16, '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    bool ok = ctx
              && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
              && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1
              && EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                                    reinterpret_cast<const unsigned char *>(key.constData()),
                                    reinterpret_cast<const unsigned char *>(nonce.constData())) == 1
              && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &len,
                                   reinterpret_cast<const unsigned char *>(cipher.constData()),
                                   cipher.size()) == 1;
    total = len;
    // The expected tag must be set before the final call, which fails when the key, nonce,
    // ciphertext or tag do not match.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + total, &len) == 1;
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return QByteArray();
    plain.resize(total);
    if (okOut)
        *okOut = true;
    return plain;
}

} // namespace DataProtection
