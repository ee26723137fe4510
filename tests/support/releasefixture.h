#pragma once

// Release packages for the update tests: Ed25519 key pairs made by the test,
// detached signatures, and zip archives with exactly the given entries
// (hostile ones included). Header-only; links OpenSSL::Crypto and QuaZip.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>
#include <sys/stat.h>

namespace ReleaseFixture {

struct KeyPair
{
    std::shared_ptr<EVP_PKEY> key;
    QByteArray publicPem;
    // The PEM as the configuration file holds it: one line, "\n" escapes.
    QString configText() const
    {
        return QString::fromLatin1(publicPem).trimmed().replace(QLatin1String("\n"), QLatin1String("\\n"));
    }
};

// The pair of a private key the caller made (owned by the pair from here).
inline KeyPair keyPairOf(EVP_PKEY *raw)
{
    KeyPair pair;
    pair.key.reset(raw, EVP_PKEY_free);
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, raw);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    pair.publicPem = QByteArray(data, int(len));
    BIO_free(bio);
    return pair;
}

inline KeyPair makeKeyPair()
{
    return keyPairOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

inline QByteArray sign(const QByteArray &content, const KeyPair &pair)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    QByteArray sig(64, '\0');
    size_t sigLen = size_t(sig.size());
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pair.key.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &sigLen,
        reinterpret_cast<const unsigned char *>(content.constData()), size_t(content.size()));
    EVP_MD_CTX_free(ctx);
    sig.resize(int(sigLen));
    return sig;
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

struct Entry
{
    QString name;
    QByteArray data;
    bool symlink = false;
    quint32 mode = 0644;
};

// Exactly these entries, in order, as any packer (or attacker) could write.
inline bool writeArchive(const QString &path, const QList<Entry> &entries)
{
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry &e : entries) {
        QuaZipNewInfo info(e.name);
        info.externalAttr = quint32((e.symlink ? S_IFLNK | 0777 : S_IFREG | e.mode)) << 16;
        QuaZipFile f(&zip);
        if (!f.open(QIODevice::WriteOnly, info))
            return false;
        f.write(e.data);
        f.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

// A shell patcher that writes "<name>|<folder>" to <folder>patch.log and
// exits with `code`.
inline QByteArray patcherScript(int code = 0)
{
    return QByteArray("#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$2patch.log\"\nexit ") + QByteArray::number(code)
        + "\n";
}

// A release: the patcher, its signature by `signer` and one payload file.
inline QList<Entry> release(const KeyPair &signer, const QByteArray &patcher = patcherScript())
{
    return {{QStringLiteral("patch"), patcher, false, 0755}, {QStringLiteral("patch.sig"), sign(patcher, signer)},
        {QStringLiteral("files/readme.txt"), "new"}};
}

} // namespace ReleaseFixture
