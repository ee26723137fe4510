/*
 * Creates a throwaway certificate authority and one server certificate signed by it, both on P-256
 * EC keys, and writes them as PEM files. generate fills the members in order and stops at the
 * first failure, leaving the rest null; the destructor frees whatever was made. makeCert builds
 * either a self-signed CA or a leaf for a host, and writeFile creates each file with its final
 * permissions.
 */
#include "servicesim/framework/testca.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <memory>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace {

std::string opensslError(const char *step)
{
    char buf[256] = {0};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return std::string(step) + ": " + buf;
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both set so that "hash" and "keyid:always" can be computed from their
    // keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so the extension built here is freed either way.
    X509_EXTENSION_free(ext);
    return ok;
}

X509 *makeCert(EVP_PKEY *subjectKey, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey)
{
    X509 *cert = X509_new();
    if (!cert)
        return nullptr;
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f; // positive
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Version value 2 means X.509 v3, which extensions need; validity starts an hour in the past
    // to allow for clock differences and lasts 30 days.
    ok = ok && X509_set_version(cert, 2) == 1;
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    ok = ok && X509_set_pubkey(cert, subjectKey) == 1;
    X509_NAME *name = X509_get_subject_name(cert);
    ok = ok
         && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>("servicesim"), -1,
                                       -1, 0)
         && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>(commonName), -1,
                                       -1, 0);
    // Without an issuer the certificate signs itself: its issuer name is its own subject, and
    // issuerKey must be its own key.
    X509 *issuerCert = issuer ? issuer : cert;
    ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1;
    ok = ok && addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    if (!issuer) {
        ok = ok && addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // The common name also becomes the DNS subject alternative name, which clients match the
        // host against, so hostName must be a DNS name.
        const std::string san = std::string("DNS:") + commonName;
        ok = ok && addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
        ok = ok && addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
        ok = ok && addExtension(cert, issuer, NID_subject_alt_name, san.c_str());
        // keyid:always needs the issuer's subject key identifier, which the CA certificate carries
        // from the branch above.
        ok = ok && addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
    }
    ok = ok && X509_sign(cert, issuerKey, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

bool writeFile(const std::string &path, mode_t mode, const std::function<bool(FILE *)> &write)
{
    // Created with its final mode, so the key is never readable by others,
    // not even for a moment.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);
    // On success the FILE owns fd, so fclose closes it; fclose's result is checked because
    // buffered data is only written out there.
    FILE *f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return false;
    }
    const bool ok = write(f);
    return std::fclose(f) == 0 && ok;
}

} // namespace

TestCa::~TestCa()
{
    X509_free(m_serverCert);
    EVP_PKEY_free(m_serverKey);
    X509_free(m_caCert);
    EVP_PKEY_free(m_caKey);
}

bool TestCa::generate(const std::string &hostName, std::string *error)
{
    m_caKey = EVP_EC_gen("P-256");
    m_serverKey = EVP_EC_gen("P-256");
    if (!m_caKey || !m_serverKey) {
        *error = opensslError("EC key generation");
        return false;
    }
    m_caCert = makeCert(m_caKey, "servicesim test CA", nullptr, m_caKey);
    if (!m_caCert) {
        *error = opensslError("CA certificate");
        return false;
    }
    m_serverCert = makeCert(m_serverKey, hostName.c_str(), m_caCert, m_caKey);
    if (!m_serverCert) {
        *error = opensslError("server certificate");
        return false;
    }
    return true;
}

bool TestCa::writePem(const std::string &dir, std::string *error) const
{
    // Files are written in order and the first failure stops the rest, so earlier files may
    // remain; dir must already exist. The certificates are world-readable, the private key
    // readable only by its owner.
    const bool ok =
        writeFile(dir + "/ca.pem", 0644, [this](FILE *f) { return PEM_write_X509(f, m_caCert) == 1; })
        && writeFile(dir + "/server.pem", 0644,
                     [this](FILE *f) { return PEM_write_X509(f, m_serverCert) == 1; })
        && writeFile(dir + "/server-key.pem", 0600, [this](FILE *f) {
               return PEM_write_PrivateKey(f, m_serverKey, nullptr, nullptr, 0, nullptr, nullptr)
                      == 1;
           });
    if (!ok)
        *error = "cannot write the certificates into " + dir;
    return ok;
}
