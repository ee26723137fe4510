/*
 * Implements an HTTP/1.1 server on the loopback interface, plain or TLS, together with the
 * openssl-based certificate helpers used by the network tests. Each accepted connection keeps its
 * received bytes in a dynamic property. Once onData() has the headers and the announced body, it
 * records the request and asks the handler for a TestResponse. respond() then turns the response's
 * mode into bytes on the wire. TestCerts runs the openssl command to create a CA and certificates
 * in a folder. TlsRuleTable uses those certificates, writeTestConfig and a TestServer to set up
 * each row of a data-driven TLS test.
 */
#include "tests/support/testserver.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSslSocket>
#include <QTimer>
#include <QtTest>

TestServer::TestServer(QObject *parent)
    : QTcpServer(parent)
{
    // Until setHandler() is called, every request gets a default TestResponse: status 200 with an
    // empty body.
    m_handler = [](const TestRequest &) { return TestResponse{}; };
}

bool TestServer::start()
{
    // Port 0 lets the system pick a free port; base() reads the chosen port back through
    // serverPort().
    return listen(QHostAddress::LocalHost, 0);
}

bool TestServer::start(const QSslCertificate &certificate, const QSslKey &key)
{
    // The certificate is stored before listening, so connections accepted afterwards are wrapped
    // in TLS, and base() switches to https.
    m_certificate = certificate;
    m_key = key;
    return listen(QHostAddress::LocalHost, 0);
}

QString TestServer::base() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(serverPort());
}

void TestServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_certificate.isNull()) {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    } else {
        auto *ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(m_certificate);
        ssl->setPrivateKey(m_key);
        // VerifyNone means the server does not ask the client for a certificate.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(ssl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), ssl, [] {});
        ssl->startServerEncryption();
        socket = ssl;
    }
    // m_open counts connections from accept until disconnect; m_maxOpen keeps the peak, so two
    // overlapping connections still report 2 after both have closed.
    ++m_open;
    m_maxOpen = std::max(m_maxOpen, m_open);
    // The receive buffer lives on the socket as a dynamic property, so no separate per-socket map
    // is needed.
    socket->setProperty("buffer", QByteArray());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        --m_open;
        // Dropping the socket from m_hanging keeps releaseHanging() from writing to a socket that
        // is already queued for deletion.
        m_hanging.removeAll(socket);
        socket->deleteLater();
    });
}

void TestServer::onData(QTcpSocket *socket)
{
    // Bytes keep being appended even after the answer, but only the first request on a connection
    // is ever handled.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    if (socket->property("answered").toBool())
        return;
    // Nothing is parsed until the blank line that ends the header block has arrived.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    TestRequest request;
    // Lines are split on "\n" and trimmed, which strips the "\r"; "GET /a?b=1 HTTP/1.1" gives
    // method "GET" and target "/a?b=1".
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Lines without a name before the colon are skipped; names are lower-cased, and a repeated
        // header keeps its last value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing Content-Length gives 0. With the header end at 100 and a length of 10, at least
    // 114 bytes must be buffered before the request is handled.
    const int length = request.header("content-length").toInt();
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    // The flag is set before the handler runs, so later readyRead signals on this connection only
    // add to the buffer.
    socket->setProperty("answered", true);
    m_requests.append(request);

    TestResponse response = m_handler(request);
    // A hanging socket stays unanswered until releaseHanging() is called or the client
    // disconnects.
    if (response.hang) {
        m_hanging.append(socket);
        return;
    }
    if (response.delayMs > 0) {
        const int delay = response.delayMs;
        response.delayMs = 0;
        // Using the socket as the timer's context means the delayed answer is dropped if the
        // socket is destroyed first.
        QTimer::singleShot(delay, socket, [this, socket, response] { respond(socket, response); });
        return;
    }
    respond(socket, response);
}

void TestServer::respond(QTcpSocket *socket, const TestResponse &response)
{
    // The reason phrase is always "X"; only the status code varies.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    // Both endless modes send no Content-Length and mark the connection to close, so the body has
    // no length limit.
    if (response.endless || response.trickleMs > 0) {
        socket->write(out + "Connection: close\r\n\r\n");
        if (response.trickleMs > 0) {
            // The timer is a child of the socket, so it stops when the socket is deleted.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            timer->start(response.trickleMs);
            return;
        }
        // Keep a little in the socket's buffer at all times, as fast as the
        // reader takes it.
        const QByteArray chunk(64 * 1024, 'e');
        // Keeps at least four 64 KiB chunks queued. With 200 KiB pending, one chunk is written,
        // bringing the total to 264 KiB; every bytesWritten signal tops it up again.
        auto refill = [socket, chunk] {
            while (socket->bytesToWrite() < 4 * chunk.size())
                socket->write(chunk);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        refill();
        return;
    }
    if (response.stallAfterHeaders) {
        // The header announces 1000 bytes more than are sent and the connection stays open, so the
        // client waits for a remainder that never arrives.
        out += "Content-Length: " + QByteArray::number(response.body.size() + 1000) + "\r\n\r\n" + response.body;
        socket->write(out);
        return; // the rest never comes
    }
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    // The header announces the full length, but only the first truncateAfter bytes are sent; a
    // body of 100 bytes with truncateAfter 40 sends 40 bytes, then closes.
    out += response.truncateAfter >= 0 ? response.body.left(response.truncateAfter) : response.body;
    socket->write(out);
    socket->disconnectFromHost();
}

void TestServer::releaseHanging()
{
    // The copy is cleared first, so the disconnected handler's removeAll cannot change the list
    // while it is being iterated.
    const QList<QTcpSocket *> sockets = m_hanging;
    m_hanging.clear();
    for (QTcpSocket *socket : sockets) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }
}

TestCerts::TestCerts(const QString &dir)
    : m_dir(dir)
{
    QDir().mkpath(dir);
    // The CA is a self-signed certificate valid for 2 days and marked as a CA that may sign
    // certificates; m_ok reflects only this step.
    m_ok = run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), dir + QStringLiteral("/ca.key"),
                QStringLiteral("-out"), caFile(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Test CA"), QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

QString TestCerts::caFile() const
{
    return m_dir + QStringLiteral("/ca.pem");
}

bool TestCerts::run(const QStringList &args)
{
    QProcess p;
    // Merged channels put openssl's error text into the single output logged on failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // A failure to start, a run longer than 60 s or a nonzero exit all count as failure.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("openssl failed: %s", p.readAll().constData());
        return false;
    }
    return true;
}

// Missing or unreadable files leave a null certificate or key, which TlsRuleTable::ok() checks
// for.
TestCert TestCerts::load(const QString &name)
{
    TestCert cert;
    QFile c(m_dir + QLatin1Char('/') + name + QStringLiteral(".pem"));
    QFile k(m_dir + QLatin1Char('/') + name + QStringLiteral(".key"));
    if (c.open(QIODevice::ReadOnly))
        cert.certificate = QSslCertificate(c.readAll(), QSsl::Pem);
    if (k.open(QIODevice::ReadOnly))
        cert.key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    return cert;
}

// Runs three steps: an extension file carrying the SAN and serverAuth, then a key and signing
// request, then signing by the CA. The results of run() are ignored here; a failure shows up as
// null values from load().
TestCert TestCerts::issue(const QString &name, const QString &san)
{
    const QString base = m_dir + QLatin1Char('/') + name;
    QFile ext(base + QStringLiteral(".ext"));
    if (ext.open(QIODevice::WriteOnly))
        ext.write("subjectAltName=" + san.toUtf8() + "\nextendedKeyUsage=serverAuth\n");
    ext.close();
    run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"), base + QStringLiteral(".csr"),
         QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
    // -CAcreateserial creates the CA's serial file the first time a certificate is signed.
    run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), base + QStringLiteral(".csr"),
         QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"), m_dir + QStringLiteral("/ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
         ext.fileName(), QStringLiteral("-out"), base + QStringLiteral(".pem")});
    return load(name);
}

TestCert TestCerts::selfSigned(const QString &name, const QString &san)
{
    const QString base = m_dir + QLatin1Char('/') + name;
    // A single self-signed req run, not signed by the CA, so trusting ca.pem does not make it
    // valid.
    run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"), QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"),
         base + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + name, QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + san});
    return load(name);
}

void writeTestConfig(const QMap<QString, QString> &values)
{
    const QString path = qEnvironmentVariable("SKYREND_CONFIG");
    // The file is removed first so keys from an earlier write do not survive into this
    // configuration.
    QFile::remove(path);
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            ini.setValue(it.key(), it.value());
    }
    Constants::reload();
}

TlsRuleTable::TlsRuleTable(const QString &dir)
    : m_certs(dir)
{
    // If the CA could not be made, no certificates are issued and ok() reports false.
    if (!m_certs.ok())
        return;
    // These map keys are the values of the "cert" column in addRows().
    m_cert[QStringLiteral("api name")] = m_certs.issue(QStringLiteral("api"), QStringLiteral("DNS:api.skyrend.test"));
    m_cert[QStringLiteral("other name")] = m_certs.issue(QStringLiteral("other"), QStringLiteral("DNS:www.skyrend.test"));
    m_cert[QStringLiteral("address only")] = m_certs.issue(QStringLiteral("addr"), QStringLiteral("IP:127.0.0.1"));
    m_cert[QStringLiteral("self-signed api name")]
        = m_certs.selfSigned(QStringLiteral("self"), QStringLiteral("DNS:api.skyrend.test,IP:127.0.0.1"));
}

bool TlsRuleTable::ok() const
{
    if (!m_certs.ok() || m_cert.isEmpty())
        return false;
    // Every certificate and every key must have loaded.
    for (const TestCert &c : m_cert) {
        if (c.certificate.isNull() || c.key.isNull())
            return false;
    }
    return true;
}

void TlsRuleTable::addRows()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("resolvedApi");
    QTest::addColumn<bool>("accepted");

    // Each row gives an m_cert key, whether the CA file is configured, whether the API base points
    // at the server and the expected acceptance.
    QTest::newRow("resolved address, certificate for the API host name") << "api name" << true << true << true;
    QTest::newRow("resolved address, certificate for another name") << "other name" << true << true << false;
    QTest::newRow("resolved address, certificate for the address only") << "address only" << true << true << false;
    QTest::newRow("resolved address, CA not configured") << "api name" << false << true << false;
    QTest::newRow("self-signed certificate") << "self-signed api name" << true << true << false;
    QTest::newRow("other address, certificate for that address") << "address only" << true << false << true;
    QTest::newRow("other address, certificate for the API host name") << "api name" << true << false << false;
}

bool TlsRuleTable::startRow(TestServer &server, bool *started) const
{
    // qData fetches the current row's value by column name and type id; each cast must match the
    // type given in addRows().
    const QString cert = *static_cast<QString *>(QTest::qData("cert", qMetaTypeId<QString>()));
    const bool trustCa = *static_cast<bool *>(QTest::qData("trustCa", qMetaTypeId<bool>()));
    const bool resolvedApi = *static_cast<bool *>(QTest::qData("resolvedApi", qMetaTypeId<bool>()));
    // When trustCa is false, extraCaFile is written as an empty value.
    writeTestConfig({{QStringLiteral("service/apiHost"), QStringLiteral("api.skyrend.test")},
                     {QStringLiteral("security/extraCaFile"), trustCa ? m_certs.caFile() : QString()}});
    *started = server.start(m_cert[cert].certificate, m_cert[cert].key);
    // When resolvedApi is false, the API base points at port 1 on the loopback address, not at
    // this server, which still runs with the row's certificate.
    CConfig::instance()->setApiBase(resolvedApi ? server.base() : QStringLiteral("https://127.0.0.1:1"));
    return *static_cast<bool *>(QTest::qData("accepted", qMetaTypeId<bool>()));
}
