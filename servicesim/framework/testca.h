#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

// A throw-away certificate authority made at start-up, and a server
// certificate it signs for one host name (EC P-256, SHA-256, valid from an
// hour ago for 30 days). The certificate names the host only as a DNS
// subjectAltName - deliberately no IP address - so a client that connects
// to 127.0.0.1 succeeds only when it verifies against the host name.
// Owns its keys and certificates; the servers borrow them.
class TestCa
{
public:
    TestCa() = default;
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    // False (with *error set) when OpenSSL refuses any step.
    bool generate(const std::string &hostName, std::string *error);
    // Writes ca.pem and server.pem (certificates) and server-key.pem (mode
    // 0600) into dir. The CA's own key never leaves the process.
    bool writePem(const std::string &dir, std::string *error) const;

    X509 *serverCert() const { return m_serverCert; }
    EVP_PKEY *serverKey() const { return m_serverKey; }

private:
    EVP_PKEY *m_caKey = nullptr;
    X509 *m_caCert = nullptr;
    EVP_PKEY *m_serverKey = nullptr;
    X509 *m_serverCert = nullptr;
};
