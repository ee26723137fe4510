// The release package check: ReleasePackage::refill over arbitrary package
// bytes (the patcher, its signature file and the rest come out of it), then
// ReleasePackage::verifyPatcher on what was unpacked, with a publisher key
// made for the fuzz run (a fixed Ed25519 seed, so that seeds signed with it
// stay valid between runs).
//
// The input: the first byte picks whether the patcher and its signature
// come from the archive alone or whether the signature file is overwritten
// with the rest of the input's tail (a signature file of any bytes beside
// a genuine patcher).
//
// Invariants: nothing is written outside the parent of "mx_update"; a
// failed refill leaves the folder as it was; a patcher is accepted only when
// its bytes are the one the key signed, and only an accepted patcher is
// executable.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/constants.h"
#include "client/update/releasepackage.h"
#include "tests/support/releasefixture.h"

#include <QTemporaryDir>

#include <openssl/evp.h>

namespace {

const QByteArray genuinePatcher = ReleaseFixture::patcherScript();

ReleaseFixture::KeyPair fixedKey()
{
    // Shared with makeseeds.py, which signs the seeds' patcher with it.
    static const char seed[] = "fuzz-release-key-not-a-secret-01";
    static_assert(sizeof seed == 33, "an Ed25519 seed is 32 bytes");
    EVP_PKEY *raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(seed), 32);
    FUZZ_CHECK(raw);
    return ReleaseFixture::keyPairOf(raw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static QTemporaryDir above(Fuzz::scratchTemplate());
    static const ReleaseFixture::KeyPair key = [] {
        ReleaseFixture::KeyPair pair = fixedKey();
        Fuzz::configure({{QStringLiteral("security/publisherPublicKey"), pair.configText()}});
        Constants::reload();
        FUZZ_CHECK(!Constants::get().publisherPublicKey.isEmpty());
        return pair;
    }();
    FUZZ_CHECK(above.isValid());

    Fuzz::Input input(data, size);
    const quint8 mode = input.byte();
    const QByteArray rest = input.rest();
    QByteArray package = rest;
    QByteArray signature;
    if (mode & 1) {
        // A genuine patcher packed beside a signature file of the input's bytes.
        package.clear();
        signature = rest;
    }

    const QString root = above.filePath(QStringLiteral("client"));
    QDir(root).removeRecursively();
    const QString folder = root + QStringLiteral("/") + ReleasePackage::unpackFolderName();
    FUZZ_CHECK(QDir().mkpath(folder));
    FUZZ_CHECK(ReleaseFixture::writeFile(folder + QStringLiteral("/earlier.txt"), "left by an earlier run"));
    const QString packagePath = root + QStringLiteral("/") + ReleasePackage::packageFileName();
    if (mode & 1) {
        FUZZ_CHECK(ReleaseFixture::writeArchive(packagePath, {{ReleasePackage::patcherName(), genuinePatcher, false, 0755},
                                                              {ReleasePackage::patcherName() + QStringLiteral(".sig"), signature}}));
    } else {
        FUZZ_CHECK(ReleaseFixture::writeFile(packagePath, package));
    }
    const QStringList before = Fuzz::listing(above.path(), QString());
    const QStringList outsideBefore = Fuzz::listing(above.path(), folder);

    QString error;
    const bool refilled = ReleasePackage::refill(packagePath, folder, nullptr, &error);
    FUZZ_CHECK(Fuzz::listing(above.path(), folder) == outsideBefore);
    if (!refilled) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(Fuzz::listing(above.path(), QString()) == before);
        return 0;
    }
    FUZZ_CHECK(!QFileInfo::exists(folder + QStringLiteral("/earlier.txt")));

    const QString patcher = ReleasePackage::verifyPatcher(folder, &error);
    const QString patcherPath = QDir(folder).absoluteFilePath(ReleasePackage::patcherName());
    if (!patcher.isEmpty()) {
        QFile file(patcher);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        FUZZ_CHECK(file.readAll() == genuinePatcher);
        FUZZ_CHECK(QFileInfo(patcher).isExecutable());
    } else {
        FUZZ_CHECK(!error.isEmpty());
        const QFileInfo info(patcherPath);
        FUZZ_CHECK(info.isSymLink() || !info.isFile() || !(info.permissions() & QFileDevice::ExeOwner));
    }
    return 0;
}
