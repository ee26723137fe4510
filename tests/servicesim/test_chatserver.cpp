// The simulator's chat server and its HTTP side, as the message page meets
// them: wss with the test CA, only the Origin "qrc:", the opening message
// checked against the link signature (4001 otherwise), the service's reply
// on channel 1, records queued live and offline, the offline request's
// token check and CORS answers.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

class TestChatServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void handshake_data();
    void handshake();
    void openingMessage_data();
    void openingMessage();
    void serviceReplyAndLiveRecords();
    void offlineRequest_data();
    void offlineRequest();

private:
    // Trusts only the simulator's CA and requires the peer certificate to verify against it.
    QSslConfiguration tls() const;
    QString signature(const QString &uid, const QString &t) const;
    // Sends any verb, with a JSON body when one is given, to the control port and waits up to 10
    // s. The result is an empty object when the reply is not a JSON object.
    QJsonObject control(const QByteArray &verb, const QString &path, const QJsonObject &body = {});
    // Opens a socket with the Origin; true when the handshake succeeded.
    bool connectSocket(QWebSocket &socket, const QByteArray &origin, const QString &path = QStringLiteral("/ws"));
    // Waits up to 10 s for the reply to finish; the caller owns the reply and must deleteLater it.
    QNetworkReply *get(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &origin);

    QTemporaryDir m_dir;
    QProcess m_sim;
    // The keys chat, static and control hold the three port numbers.
    QJsonObject m_ports;
    QList<QSslCertificate> m_ca;
    // The link secret read from client.ini, needed to build valid tokens.
    QString m_secret;
    QNetworkAccessManager m_nam;
};

void TestChatServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString program = qEnvironmentVariable("SKYREND_BIN_DIR") + QStringLiteral("/servicesim");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    m_sim.start(program, {QStringLiteral("--dir"), m_dir.path() + QStringLiteral("/sim")});
    QVERIFY(m_sim.waitForStarted(5000));
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // Reads output until "ready\n" arrives or 20 s pass, and fails at once with the stderr text if
    // the program stops.
    while (!out.contains("ready\n") && timer.elapsed() < 20000) {
        QVERIFY2(m_sim.state() == QProcess::Running, m_sim.readAllStandardError().constData());
        m_sim.waitForReadyRead(200);
        out += m_sim.readAllStandardOutput();
    }
    // The whole output must be exactly "ready\n", so nothing else may be printed before it.
    QCOMPARE(out, QByteArray("ready\n"));
    QFile ports(m_dir.path() + QStringLiteral("/sim/ports.json"));
    QVERIFY(ports.open(QIODevice::ReadOnly));
    m_ports = QJsonDocument::fromJson(ports.readAll()).object();
    m_ca = QSslCertificate::fromPath(m_dir.path() + QStringLiteral("/sim/ca.pem"));
    QCOMPARE(m_ca.size(), 1);
    QSettings ini(m_dir.path() + QStringLiteral("/sim/client.ini"), QSettings::IniFormat);
    m_secret = ini.value(QStringLiteral("security/linkSecret")).toString();
    QVERIFY(!m_secret.isEmpty());
    // The URLs in client.ini must use the ports that ports.json reports.
    QCOMPARE(ini.value(QStringLiteral("service/chatWsUrl")).toString(),
             QStringLiteral("wss://localhost:%1/ws").arg(m_ports.value(QLatin1String("chat")).toInt()));
    QCOMPARE(ini.value(QStringLiteral("service/chatHttpBase")).toString(),
             QStringLiteral("https://localhost:%1/chat/").arg(m_ports.value(QLatin1String("static")).toInt()));
}

void TestChatServer::cleanupTestCase()
{
    if (m_sim.state() == QProcess::Running) {
        ::kill(pid_t(m_sim.processId()), SIGTERM);
        QVERIFY(m_sim.waitForFinished(10000));
    }
}

QSslConfiguration TestChatServer::tls() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(m_ca);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

QString TestChatServer::signature(const QString &uid, const QString &t) const
{
    return QString::fromLatin1(
        QCryptographicHash::hash((uid + QLatin1Char('|') + t + QLatin1Char('|') + m_secret).toLatin1(),
                                 QCryptographicHash::Md5).toHex());
}

QJsonObject TestChatServer::control(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_ports.value(QLatin1String("control")).toInt()).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_nam.sendCustomRequest(request, verb, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10000);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

// Waits up to 20 s for either the connected or the error signal. An empty origin sends no Origin
// header at all.
bool TestChatServer::connectSocket(QWebSocket &socket, const QByteArray &origin, const QString &path)
{
    socket.setSslConfiguration(tls());
    QNetworkRequest request(QUrl(QStringLiteral("wss://localhost:%1%2").arg(m_ports.value(QLatin1String("chat")).toInt()).arg(path)));
    if (!origin.isEmpty())
        request.setRawHeader("Origin", origin);
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy failed(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
    socket.open(request);
    QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 20000);
    return !connected.isEmpty();
}

QNetworkReply *TestChatServer::get(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &origin)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://localhost:%1%2").arg(m_ports.value(QLatin1String("static")).toInt()).arg(pathAndQuery)));
    request.setSslConfiguration(tls());
    if (!origin.isEmpty())
        request.setRawHeader("Origin", origin);
    QNetworkReply *reply = m_nam.sendCustomRequest(request, verb);
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10000);
    return reply;
}

// Only the Origin "qrc:" on path /ws is accepted. Another origin, the opaque "null", a missing
// header and another path are all refused.
void TestChatServer::handshake_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("bundled page") << QByteArray("qrc:") << "/ws" << true;
    QTest::newRow("another origin") << QByteArray("https://evil.test") << "/ws" << false;
    QTest::newRow("opaque origin") << QByteArray("null") << "/ws" << false;
    QTest::newRow("no origin") << QByteArray() << "/ws" << false;
    QTest::newRow("another path") << QByteArray("qrc:") << "/other" << false;
}

void TestChatServer::handshake()
{
    QFETCH(QByteArray, origin);
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QWebSocket socket;
    QCOMPARE(connectSocket(socket, origin, path), accepted);
}

// The token always signs signedT, so the second row's token does not match its t. The third row
// signs its empty t correctly and is still refused, so an empty t is never valid.
void TestChatServer::openingMessage_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("t");
    QTest::addColumn<QString>("signedT"); // the t the token signs
    QTest::addColumn<bool>("valid");
    QTest::newRow("signed") << "20001" << "1765690000" << "1765690000" << true;
    QTest::newRow("token for another t") << "20001" << "1765690000" << "1765690001" << false;
    QTest::newRow("no t") << "20001" << "" << "" << false;
}

void TestChatServer::openingMessage()
{
    QFETCH(QString, uid);
    QFETCH(QString, t);
    QFETCH(QString, signedT);
    QFETCH(bool, valid);
    QWebSocket socket;
    QVERIFY(connectSocket(socket, "qrc:"));
    QSignalSpy closed(&socket, &QWebSocket::disconnected);
    // i_type 0 and c_type 0 mark the opening message.
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"uid", uid}, {"i_type", 0}, {"c_type", 0}, {"t", t},
                                                                       {"token", signature(uid, signedT)}}).toJson(QJsonDocument::Compact)));
    if (valid) {
        // Still open: a record goes through and is kept.
        socket.sendTextMessage(QStringLiteral("{\"c_type\":0,\"i_type\":2,\"uid\":\"%1\",\"touid\":\"\",\"info\":\"建议\"}").arg(uid));
        QTRY_COMPARE_WITH_TIMEOUT(control("GET", QStringLiteral("/chat/received?uid=") + uid).value(QLatin1String("records")).toArray().size(), 1, 20000);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 20000);
        QCOMPARE(int(socket.closeCode()), 4001);
    }
    // The server logs each opening with its validity; the last entry belongs to this row.
    const QJsonArray openings = control("GET", QStringLiteral("/chat/received?uid=") + uid).value(QLatin1String("openings")).toArray();
    QCOMPARE(openings.last().toObject().value(QLatin1String("valid")).toBool(), valid);
}

void TestChatServer::serviceReplyAndLiveRecords()
{
    const QString uid = QStringLiteral("20002");
    const QString t = QStringLiteral("1765690000");
    // Queued before the page connects: sent right after its opening.
    control("POST", QStringLiteral("/chat/messages"),
            {{"uid", uid}, {"records", QJsonArray{QJsonObject{{"c_type", 1}, {"i_type", 3}, {"info", "早到的"}, {"infoid", "e1"}, {"sendtime", 1}}}}});
    QWebSocket socket;
    QVERIFY(connectSocket(socket, "qrc:"));
    QStringList frames;
    connect(&socket, &QWebSocket::textMessageReceived, this, [&frames](const QString &text) { frames << text; });
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"uid", uid}, {"i_type", 0}, {"c_type", 0}, {"t", t},
                                                                       {"token", signature(uid, t)}}).toJson(QJsonDocument::Compact)));
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 1, 20000);
    QCOMPARE(QJsonDocument::fromJson(frames.first().toUtf8()).object().value(QLatin1String("infoid")).toString(), QStringLiteral("e1"));

    // The clock is read before the channel 1 message, so the reply's sendtime must be at or after
    // it.
    const qint64 clock = control("GET", QStringLiteral("/clock")).value(QLatin1String("now")).toVariant().toLongLong();
    socket.sendTextMessage(QStringLiteral("{\"c_type\":0,\"i_type\":1,\"uid\":\"%1\",\"touid\":\"\",\"info\":\"在吗\"}").arg(uid));
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 2, 20000);
    const QJsonObject reply = QJsonDocument::fromJson(frames.at(1).toUtf8()).object();
    QCOMPARE(reply.value(QLatin1String("i_type")).toInt(), 1);
    QCOMPARE(reply.value(QLatin1String("c_type")).toInt(), 1);
    QVERIFY(reply.value(QLatin1String("info")).toString().contains(QStringLiteral("在吗")));
    QVERIFY(!reply.value(QLatin1String("infoid")).toString().isEmpty());
    QVERIFY(reply.value(QLatin1String("sendtime")).toVariant().toLongLong() >= clock);
    // A field of the wrong type is kept, not fatal.
    socket.sendTextMessage(QStringLiteral("{\"c_type\":0,\"i_type\":\"1\",\"info\":7}"));
    // Channel 2 gets no reply; a live record goes out at once.
    socket.sendTextMessage(QStringLiteral("{\"c_type\":0,\"i_type\":2,\"uid\":\"%1\",\"touid\":\"\",\"info\":\"建议\"}").arg(uid));
    // The live record is sent as a JSON string, and a live count of 1 means it went to this open
    // socket.
    const QJsonObject live = control("POST", QStringLiteral("/chat/messages"),
                                     {{"uid", uid}, {"records", QJsonArray{QStringLiteral("{\"c_type\":1,\"i_type\":3,\"info\":\"现场\",\"infoid\":\"l1\",\"sendtime\":2}")}}});
    QCOMPARE(live.value(QLatin1String("live")).toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 3, 20000);
    QCOMPARE(QJsonDocument::fromJson(frames.at(2).toUtf8()).object().value(QLatin1String("infoid")).toString(), QStringLiteral("l1"));
    // The three records are the channel 1 message, the wrongly typed message and the channel 2
    // record.
    QCOMPARE(control("GET", QStringLiteral("/chat/received?uid=") + uid).value(QLatin1String("records")).toArray().size(), 3);

    // The control closes it with the code asked for.
    QSignalSpy closed(&socket, &QWebSocket::disconnected);
    QCOMPARE(control("POST", QStringLiteral("/chat/close"), {{"uid", uid}, {"code", 4000}}).value(QLatin1String("closed")).toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 20000);
    QCOMPARE(int(socket.closeCode()), 4000);
}

// A signed request from the page gets 200 with its origin echoed. A bad token gets 403, still with
// the CORS header. Another origin with a valid token gets 200 but no Access-Control-Allow-Origin
// header. Every reply has Vary: Origin.
void TestChatServer::offlineRequest_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("signedRequest");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allowOrigin");
    QTest::newRow("page, signed") << "20003" << QByteArray("qrc:") << true << 200 << QByteArray("qrc:");
    QTest::newRow("page, bad token") << "20004" << QByteArray("qrc:") << false << 403 << QByteArray("qrc:");
    QTest::newRow("other origin, signed") << "20005" << QByteArray("https://evil.test") << true << 200 << QByteArray();
}

void TestChatServer::offlineRequest()
{
    QFETCH(QString, uid);
    QFETCH(QByteArray, origin);
    QFETCH(bool, signedRequest);
    QFETCH(int, status);
    QFETCH(QByteArray, allowOrigin);
    control("POST", QStringLiteral("/chat/messages"),
            {{"uid", uid}, {"offline", true}, {"records", QJsonArray{QStringLiteral("{\"infoid\":\"o1\"}"), QStringLiteral("{\"infoid\":\"o2\"}")}}});
    const QString t = QStringLiteral("1765690000");
    // A token of "0" never matches, which gives the unsigned case.
    const QString query = QStringLiteral("/chat/offline?uid=%1&t=%2&token=%3").arg(uid, t, signedRequest ? signature(uid, t) : QStringLiteral("0"));

    QNetworkReply *reply = get("GET", query, origin);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reply->rawHeader("Access-Control-Allow-Origin"), allowOrigin);
    QCOMPARE(reply->rawHeader("Vary"), QByteArray("Origin"));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    if (status == 200) {
        QCOMPARE(answer.value(QLatin1String("err")).toInt(-1), 0);
        // The records come back as the strings that were queued, in the same order.
        QCOMPARE(answer.value(QLatin1String("infos")).toArray(), (QJsonArray{QStringLiteral("{\"infoid\":\"o1\"}"), QStringLiteral("{\"infoid\":\"o2\"}")}));
        // Handed out once.
        QNetworkReply *again = get("GET", query, origin);
        QCOMPARE(QJsonDocument::fromJson(again->readAll()).object().value(QLatin1String("infos")).toArray().size(), 0);
        again->deleteLater();
    }
    // The preflight gets 204 and follows the same Access-Control-Allow-Origin rule as the GET.
    QNetworkReply *options = get("OPTIONS", QStringLiteral("/chat/offline"), origin);
    QCOMPARE(options->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
    QCOMPARE(options->rawHeader("Access-Control-Allow-Origin"), allowOrigin);
    options->deleteLater();
}

QTEST_GUILESS_MAIN(TestChatServer)
#include "test_chatserver.moc"
