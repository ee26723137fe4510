#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>

// A tiny HTTP/1.1 server on 127.0.0.1 for the network tests: plain or TLS,
// one request per connection ("Connection: close"), answers built by a
// handler, every request recorded with its headers and body.
struct TestRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool hasHeader(const char *name) const { return headers.contains(QByteArray(name)); }
    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

struct TestResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hang = false;        // never answer (time-out tests)
    bool stallAfterHeaders = false; // send the headers and part of the body, then nothing
    bool endless = false;     // a body without length that never ends
    int trickleMs = 0;        // a body without length: one byte every trickleMs, for ever
    int delayMs = 0;          // answer only after this long
    int truncateAfter = -1;   // announce the whole body, send this many bytes, close
};

class TestServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<TestResponse(const TestRequest &)>;

    explicit TestServer(QObject *parent = nullptr);
    // Plain http when no certificate is given.
    bool start();
    bool start(const QSslCertificate &certificate, const QSslKey &key);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers from a list the test fills: served in order, the last one
    // repeated; an empty list gives the default response.
    void serveInOrder(QList<TestResponse> *answers)
    {
        setHandler([answers](const TestRequest &) {
            if (answers->size() > 1)
                return answers->takeFirst();
            return answers->isEmpty() ? TestResponse() : answers->first();
        });
    }

    QString base() const; // "http://127.0.0.1:port" or "https://..."
    quint16 serverPort() const { return QTcpServer::serverPort(); }
    QList<TestRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int openConnections() const { return m_open; }
    int maxOpenConnections() const { return m_maxOpen; }
    // Answers every request held by a hanging handler with 200 and empty body.
    void releaseHanging();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onData(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const TestResponse &response);

    Handler m_handler;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QList<TestRequest> m_requests;
    QList<QTcpSocket *> m_hanging;
    int m_open = 0;
    int m_maxOpen = 0;
};

// Certificates made with the openssl command in a test's temporary folder.
struct TestCert
{
    QSslCertificate certificate;
    QSslKey key;
};

class TestCerts
{
public:
    // Creates a CA in dir (dir/ca.pem is the file to trust).
    explicit TestCerts(const QString &dir);
    bool ok() const { return m_ok; }
    QString caFile() const;
    // A server certificate signed by the CA; san like "DNS:api.test" or "IP:127.0.0.1".
    TestCert issue(const QString &name, const QString &san);
    // A self-signed certificate no one trusts.
    TestCert selfSigned(const QString &name, const QString &san);

private:
    bool run(const QStringList &args);
    TestCert load(const QString &name);

    QString m_dir;
    bool m_ok = false;
};

// Writes the SKYREND_CONFIG file with the given "group/key" values and reloads it.
void writeTestConfig(const QMap<QString, QString> &values);

// The TLS rules every transport of the client keeps, as one table for the
// tests of each: the certificate the server shows, whether the configuration
// names the CA, whether the API base is this server's address (so the API
// host name is what gets verified) and whether the connection is accepted.
class TlsRuleTable
{
public:
    // Issues the table's certificates under dir.
    explicit TlsRuleTable(const QString &dir);
    bool ok() const;
    // The columns "cert", "trustCa", "resolvedApi", "accepted" and the rows.
    static void addRows();
    // For the current row: writes the configuration, starts the server with
    // the row's certificate and points the API base at it or elsewhere.
    // Returns whether the row expects the connection accepted; false in
    // *started when the server did not start.
    bool startRow(TestServer &server, bool *started) const;
    // The CA and the certificates (by the names in the table's rows) for
    // tests of their own.
    QString caFile() const { return m_certs.caFile(); }
    TestCert cert(const QString &name) const { return m_cert.value(name); }

private:
    TestCerts m_certs;
    QMap<QString, TestCert> m_cert;
};
