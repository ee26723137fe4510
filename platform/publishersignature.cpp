/*
 * Checks a detached Ed25519 signature with OpenSSL in a fixed order: parse the PEM key and require
 * Ed25519, read exactly 64 signature bytes, read the whole file up to MaxSignedBytes, then verify
 * in one pass. Every early return goes through fail(), which fills the optional error text and
 * yields false.
 */
#include "platform/publishersignature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace PublisherSignature {
namespace {

constexpr int SignatureBytes = 64;

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct MdFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

QByteArray keyFromConfigText(const QString &text)
{
    QString pem = text.trimmed();
    // Turns the two characters backslash and n into a line break, so a key stored on one line as
    // header, body and footer becomes the lines PEM_read_bio_PUBKEY expects.
    pem.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return pem.toLatin1();
}

bool verify(const QString &file, const QByteArray &publicKeyPem, QString *error)
{
    if (publicKeyPem.trimmed().isEmpty())
        return fail(error, QStringLiteral("未配置发布者公钥"));
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    if (!bio)
        return fail(error, QStringLiteral("发布者公钥无效"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return fail(error, QStringLiteral("发布者公钥无效"));

    QFile sigFile(file + QStringLiteral(".sig"));
    if (!sigFile.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("缺少签名文件"));
    // One byte more than a signature, so a long file is told apart.
    const QByteArray signature = sigFile.read(SignatureBytes + 1);
    if (signature.size() != SignatureBytes)
        return fail(error, QStringLiteral("签名文件无效"));

    QFile data(file);
    if (!data.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("无法读取文件"));
    // The size is checked before readAll(), so an oversized file is never loaded.
    if (data.size() > MaxSignedBytes)
        return fail(error, QStringLiteral("文件过大"));
    const QByteArray content = data.readAll();
    // A short read, for example from a file truncated after size() was taken, counts as
    // unreadable.
    if (content.size() != data.size())
        return fail(error, QStringLiteral("无法读取文件"));

    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest argument is null and the whole content is
    // verified in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(error, QStringLiteral("签名校验失败"));
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
        size_t(signature.size()), reinterpret_cast<const unsigned char *>(content.constData()), size_t(content.size()));
    if (ok != 1)
        return fail(error, QStringLiteral("签名不符"));
    // The string is cleared on success, so a caller that reuses it sees no old reason.
    if (error)
        error->clear();
    return true;
}

} // namespace PublisherSignature
