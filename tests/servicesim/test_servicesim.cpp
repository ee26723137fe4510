// Starts the service simulator as a program in a temporary folder and
// talks to it over loopback the way the client will: https verified against
// the generated CA and the API host name, the service's form posts and
// envelope, and the control interface tests rely on.
#include <QDateTime>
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
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>

namespace {

// Holds the result of one request as plain values, so a test can compare it after the reply object
// has been deleted.
struct Answer
{
    // Stays NoError on a clean answer; send sets TimeoutError itself when the 10-second wait runs
    // out.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // HTTP status from the reply attribute; it is 0 when no HTTP answer arrived, as with a dropped
    // connection or a failed handshake.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // Parses on each call. A body that is not a JSON object gives an empty object, so value()
    // lookups fall back to their defaults, which is why the tests pass -99 to toInt.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Kept apart from json() because an empty object cannot show whether parsing failed;
    // faultInjection uses this to tell an HTML body from the service's envelope.
    bool isJson() const
    {
        QJsonParseError e;
        QJsonDocument::fromJson(body, &e);
        return e.error == QJsonParseError::NoError;
    }
};

// Builds an application/x-www-form-urlencoded body with the fields in the given order. Keys go in
// as UTF-8 unescaped and values are percent-encoded, so {{"username","a b"},{"password","x&y"}}
// gives "username=a%20b&password=x%26y". An empty list gives an empty body.
QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &f : fields) {
        // The separator goes only between fields, so there is never a leading or trailing '&'.
        if (!out.isEmpty())
            out += '&';
        // toPercentEncoding leaves only unreserved characters bare, so '+', '&', '=', '%' and
        // non-ASCII characters in a value reach the server as data rather than as syntax.
        out += f.first.toUtf8() + '=' + f.second.toUtf8().toPercentEncoding();
    }
    return out;
}

} // namespace

// Runs one simulator process for the whole class. init resets faults and the clock between cases,
// but accounts, tasks and reports made by earlier cases stay, which is why each case creates its
// accounts with a phone number of its own.
class TestServiceSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writesClientConfiguration();
    void tlsVerifiesAgainstHostName_data();
    void tlsVerifiesAgainstHostName();
    void login_data();
    void login();
    void userRecordNeedsOwnToken();
    void avatarOnStaticHost();
    void placeholderPageEscapesTheAddress();
    void credentialsExpireOnSimulatedClock();
    void signInOncePerDay();
    void balanceAndPaymentCheck();
    void taskCancel();
    void faultInjection_data();
    void faultInjection();
    void requestLogRecordsRequests();
    void resolverAndGeolocation();
    void updateCheck();
    void feedbackReportIsStored();
    void largeFormBodies_data();
    void largeFormBodies();
    void stopsCleanlyOnSigterm();

private:
    // Performs one request synchronously. For https it trusts the generated CA and checks the
    // certificate against verifyName rather than the URL's host.
    Answer send(const QByteArray &verb, const QUrl &url, const QByteArray &body = QByteArray(),
                const QString &token = QString(), const QString &verifyName = QStringLiteral("localhost"),
                bool trustCa = true);
    // Sends to the API port by address with the form body and optional bearer token; the
    // certificate is verified as localhost.
    Answer api(const QByteArray &verb, const QString &pathAndQuery,
               const QList<QPair<QString, QString>> &form = {}, const QString &token = QString());
    // Talks plain http to the control port with a JSON body and returns the parsed answer. The
    // result is an empty object on any failure, so a failed control call only shows up in later
    // assertions.
    QJsonObject control(const QByteArray &verb, const QString &path,
                        const QJsonObject &body = QJsonObject());
    // Logs in through the public API and returns an empty token when the login fails; when uid is
    // given, the uid is written there as well.
    QString loginToken(const QString &phone, const QString &password, QString *uid = nullptr);
    // Creates an account through the control interface with the password "secret-1", which callers
    // then pass to loginToken, and returns its uid.
    QString newAccount(const QString &phone, qint64 balance = 0);

    // Holds the simulator's --dir folder; removing it takes ports.json, ca.pem, client.ini and
    // requests.log with it.
    QTemporaryDir m_dir;
    QProcess m_sim;
    // Port numbers keyed by server name, as read from ports.json; every URL the helpers build
    // takes its port from here.
    QJsonObject m_ports;
    // The simulator's CA, which replaces the trust list of each https request sent with trustCa.
    QList<QSslCertificate> m_ca;
    // Shared by send and control, so connections are reused across requests until init clears the
    // cache.
    QNetworkAccessManager m_nam;
};

// Starts the simulator and waits for its "ready" line. ports.json and ca.pem are read right after
// that line, so they must exist by the time it is printed.
void TestServiceSim::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // SKYREND_BIN_DIR must name the folder holding the built binary. If it is unset, the path
    // becomes "/servicesim" and the check below fails with that path as its message.
    const QString program = qEnvironmentVariable("SKYREND_BIN_DIR") + QStringLiteral("/servicesim");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    // Separate channels keep stdout for the ready line alone and leave stderr for the failure
    // message below.
    m_sim.setProcessChannelMode(QProcess::SeparateChannels);
    m_sim.start(program, {QStringLiteral("--dir"), m_dir.path() + QStringLiteral("/sim")});
    QVERIFY(m_sim.waitForStarted(5000));
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // Polls in 200 ms steps for up to 15 s. Each step first checks that the process is still
    // running, so a crash reports its stderr at once instead of waiting out the timeout.
    while (!out.contains("ready\n") && timer.elapsed() < 15000) {
        QVERIFY2(m_sim.state() == QProcess::Running, m_sim.readAllStandardError().constData());
        m_sim.waitForReadyRead(200);
        out += m_sim.readAllStandardOutput();
    }
    // An exact comparison, so any other stdout output before the ready line fails the start, as
    // does a timeout.
    QCOMPARE(out, QByteArray("ready\n"));

    QFile ports(m_dir.path() + QStringLiteral("/sim/ports.json"));
    QVERIFY(ports.open(QIODevice::ReadOnly));
    m_ports = QJsonDocument::fromJson(ports.readAll()).object();
    m_ca = QSslCertificate::fromPath(m_dir.path() + QStringLiteral("/sim/ca.pem"));
    // Exactly one certificate is expected; send passes this list as the whole CA set.
    QCOMPARE(m_ca.size(), 1);
}

// Resets shared simulator state before each case by removing injected faults and putting the clock
// back on real time, so a frozen or advanced clock does not leak into the next case.
void TestServiceSim::init()
{
    // Once stopsCleanlyOnSigterm has ended the process, control calls could only time out, so they
    // are skipped.
    if (m_sim.state() != QProcess::Running)
        return;
    control("DELETE", QStringLiteral("/faults"));
    control("POST", QStringLiteral("/clock"), {{"real", true}});
    // Each case on fresh connections: a kept-alive connection would carry
    // the previous case's TLS settings and verification.
    m_nam.clearConnectionCache();
}

// Waits in a local event loop until the reply finishes or 10 s pass. On timeout the reply is
// aborted and reported as TimeoutError.
Answer TestServiceSim::send(const QByteArray &verb, const QUrl &url, const QByteArray &body,
                            const QString &token, const QString &verifyName, bool trustCa)
{
    QNetworkRequest req(url);
    if (url.scheme() == QLatin1String("https")) {
        // Starts from the default configuration. With trustCa the list is replaced by m_ca alone;
        // without it the self-signed CA stays unknown and the handshake fails.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (trustCa)
            ssl.setCaCertificates(m_ca);
        req.setSslConfiguration(ssl);
        if (!verifyName.isEmpty())
            req.setPeerVerifyName(verifyName);
    }
    // Every POST carries the form content type even with an empty body.
    if (!body.isEmpty() || verb == "POST")
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("application/x-www-form-urlencoded"));
    // The check uses isNull, not isEmpty: an empty but non-null token still sends "Bearer " with
    // nothing after it, as feedbackReportIsStored does to act like a client that has not logged
    // in.
    if (!token.isNull())
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = m_nam.sendCustomRequest(req, verb, body);
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a;
    // The timeout is set here explicitly, because abort would otherwise leave
    // OperationCanceledError as the error.
    if (!reply->isFinished()) {
        reply->abort();
        a.error = QNetworkReply::TimeoutError;
    } else {
        a.error = reply->error();
    }
    // Read in both branches; for transport-level failures the status is 0 and the body is empty.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // deleteLater rather than delete, because the reply was just emitting finished into the loop
    // that quit; it is freed on a later event-loop pass.
    reply->deleteLater();
    return a;
}

// The client connects to the resolved address and verifies the name.
Answer TestServiceSim::api(const QByteArray &verb, const QString &pathAndQuery,
                           const QList<QPair<QString, QString>> &form, const QString &token)
{
    // Connects by address, while send verifies the certificate as localhost, the host name
    // client.ini gives the client.
    const QUrl url(QStringLiteral("https://127.0.0.1:%1%2").arg(m_ports.value("api").toInt()).arg(pathAndQuery));
    return send(verb, url, formBody(form), token);
}

QJsonObject TestServiceSim::control(const QByteArray &verb, const QString &path,
                                    const QJsonObject &body)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(m_ports.value("control").toInt()).arg(path));
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // A GET or DELETE with an empty object sends no body at all rather than "{}".
    QNetworkReply *reply = m_nam.sendCustomRequest(
        req, verb, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Neither error nor status is checked, so a refused or failed control call yields an empty
    // object.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

QString TestServiceSim::loginToken(const QString &phone, const QString &password, QString *uid)
{
    // The body lists username before password; requestLogRecordsRequests compares the logged body
    // against exactly this order.
    const QJsonObject j = api("POST", QStringLiteral("/v2.0/unAuth/login"),
                              {{QStringLiteral("username"), phone}, {QStringLiteral("password"), password}})
                              .json();
    if (uid)
        *uid = j.value("uid").toString();
    return j.value("token").toString();
}

QString TestServiceSim::newAccount(const QString &phone, qint64 balance)
{
    const QJsonObject j = control("POST", QStringLiteral("/accounts"),
                                  {{"phone", phone}, {"password", "secret-1"}, {"balance", balance}});
    return j.value("uid").toString();
}

// Checks that ports.json names every server and that client.ini points the client at them by the
// name localhost, except the resolver, which is reached by address over http.
void TestServiceSim::writesClientConfiguration()
{
    for (const char *name : {"api", "static", "resolver", "upload", "preview", "storage", "push", "chat", "control"})
        QVERIFY2(m_ports.value(QLatin1String(name)).toInt() > 0, name);

    const QString dir = m_dir.path() + QStringLiteral("/sim");
    QVERIFY(QFile::exists(dir + QStringLiteral("/client.ini")));
    QSettings ini(dir + QStringLiteral("/client.ini"), QSettings::IniFormat);
    auto port = [this](const char *name) { return QString::number(m_ports.value(QLatin1String(name)).toInt()); };
    QCOMPARE(ini.value("service/apiHost").toString(), QStringLiteral("localhost:") + port("api"));
    QCOMPARE(ini.value("service/uploadHost").toString(), QStringLiteral("localhost:") + port("upload"));
    QCOMPARE(ini.value("service/resolverUrl").toString(),
             QStringLiteral("http://127.0.0.1:%1/d").arg(port("resolver")));
    QCOMPARE(ini.value("service/pushPort").toString(), port("push"));
    QCOMPARE(ini.value("service/staticBase").toString(),
             QStringLiteral("https://localhost:%1/static/").arg(port("static")));
    QCOMPARE(ini.value("service/webBase").toString(),
             QStringLiteral("https://localhost:%1/web").arg(port("static")));
    QCOMPARE(ini.value("regions/eastEndpoint").toString(), QStringLiteral("localhost:") + port("storage"));
    QCOMPARE(ini.value("regions/storageScheme").toString(), QStringLiteral("https"));
    // Only the length of the link secret is checked, not its content.
    QCOMPARE(ini.value("security/linkSecret").toString().size(), 16);
    QCOMPARE(ini.value("security/extraCaFile").toString(), dir + QStringLiteral("/ca.pem"));
    // The private key must not be readable by group or others, so the masked permissions must come
    // out empty.
    QCOMPARE(QFile::permissions(dir + QStringLiteral("/server-key.pem"))
                 & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());
}

// Only the first row's handshake succeeds; the others cover a missing IP name, an untrusted CA and
// a wrong host name.
void TestServiceSim::tlsVerifiesAgainstHostName_data()
{
    QTest::addColumn<QString>("verifyName");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("address verified as localhost") << QStringLiteral("localhost") << true << true;
    // No IP subjectAltName: verifying the bare address must fail.
    QTest::newRow("address verified as itself") << QString() << true << false;
    QTest::newRow("without the test CA") << QStringLiteral("localhost") << false << false;
    QTest::newRow("another host name") << QStringLiteral("api.example.test") << true << false;
}

void TestServiceSim::tlsVerifiesAgainstHostName()
{
    QFETCH(QString, verifyName);
    QFETCH(bool, trustCa);
    QFETCH(bool, succeeds);
    // currentTime needs no token, so only TLS decides the outcome.
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/v2.0/currentTime").arg(m_ports.value("api").toInt()));
    const Answer a = send("GET", url, QByteArray(), QString(), verifyName, trustCa);
    if (succeeds) {
        QCOMPARE(a.error, QNetworkReply::NoError);
        QCOMPARE(a.json().value("errcode").toInt(-99), 0);
    } else {
        QCOMPARE(a.error, QNetworkReply::SslHandshakeFailedError);
    }
}

// Expected errcode per row: 0 for success, 40001 for bad credentials (a wrong password and an
// unknown phone alike), and 40006 or 40007 for each empty field.
void TestServiceSim::login_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("errcode");
    QTest::newRow("demo account") << QStringLiteral("13800138000") << QStringLiteral("render123") << 0;
    QTest::newRow("wrong password") << QStringLiteral("13800138000") << QStringLiteral("render124") << 40001;
    QTest::newRow("unknown phone") << QStringLiteral("13900000000") << QStringLiteral("render123") << 40001;
    // A null QString is sent as "username=", present but empty.
    QTest::newRow("empty user name") << QString() << QStringLiteral("render123") << 40006;
    QTest::newRow("empty password") << QStringLiteral("13800138000") << QString() << 40007;
    // The password mixes spaces, form separators, a plus, a percent sign and CJK characters. It
    // only matches if formBody encodes each one and the server decodes it back, since the account
    // is created over JSON with the raw string.
    QTest::newRow("password needing encoding") << QStringLiteral("13700000001")
                                                << QStringLiteral("a b&c=d+e%中文") << 0;
}

void TestServiceSim::login()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(int, errcode);
    // This runs for every data row and its answer is not checked, so repeating the creation in
    // later rows does not fail the test.
    control("POST", QStringLiteral("/accounts"),
            {{"phone", "13700000001"}, {"password", QStringLiteral("a b&c=d+e%中文")}});
    // Read before the login so currentTime can be compared. init put the clock on real time, so a
    // drift of up to 2 s is allowed below.
    const qint64 clock = control("GET", QStringLiteral("/clock")).value("now").toVariant().toLongLong();

    const Answer a = api("POST", QStringLiteral("/v2.0/unAuth/login"),
                         {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    QCOMPARE(a.error, QNetworkReply::NoError);
    const QJsonObject j = a.json();
    QCOMPARE(j.value("errcode").toInt(-99), errcode);
    if (errcode != 0) {
        // A failed login must carry no token field at all, not even an empty one.
        QVERIFY(!j.contains("token"));
        return;
    }
    QVERIFY(j.value("token").toString().size() >= 32);
    QVERIFY(!j.value("uid").toString().isEmpty());
    QVERIFY(!j.value("syncid").toString().isEmpty());
    QVERIFY(qAbs(j.value("currentTime").toVariant().toLongLong() - clock) <= 2);
}

// Checks the user record fields and the access rules: a missing or forged token gives 40100, and
// another user's record with a valid token gives 40300.
void TestServiceSim::userRecordNeedsOwnToken()
{
    QString uid;
    const QString token = loginToken(QStringLiteral("13800138000"), QStringLiteral("render123"), &uid);
    QVERIFY(!token.isEmpty());

    const QJsonObject user = api("GET", QStringLiteral("/v2.0/user/") + uid, {}, token).json();
    QCOMPARE(user.value("errcode").toInt(-99), 0);
    // Only the presence of each key is checked; values are checked below for phone, balance and
    // regdate only.
    for (const char *key : {"nickname", "phone", "status", "grade", "balance", "coupon", "lastLogin",
                            "regdate", "email", "emailPass", "thumb", "pcode", "wxopenid", "wxunionid",
                            "qqopenid", "isSignIn", "jPoints", "clientJobWarn", "weixinJobWarn",
                            "jobWarnInterval"})
        QVERIFY2(user.contains(QLatin1String(key)), key);
    QCOMPARE(user.value("phone").toString(), QStringLiteral("13800138000"));
    QVERIFY(user.value("balance").toDouble() > 0);
    QVERIFY(QDateTime::fromString(user.value("regdate").toString(), Qt::ISODate).isValid());

    // No token argument means a null QString, so the Authorization header is left out entirely.
    QCOMPARE(api("GET", QStringLiteral("/v2.0/user/") + uid).json().value("errcode").toInt(), 40100);
    QCOMPARE(api("GET", QStringLiteral("/v2.0/user/") + uid, {}, QStringLiteral("forged"))
                 .json().value("errcode").toInt(), 40100);
    const QString other = newAccount(QStringLiteral("13700000002"));
    QCOMPARE(api("GET", QStringLiteral("/v2.0/user/") + other, {}, token).json().value("errcode").toInt(),
             40300);
}

void TestServiceSim::avatarOnStaticHost()
{
    QString uid;
    const QString token = loginToken(QStringLiteral("13800138000"), QStringLiteral("render123"), &uid);
    const QString thumb = api("GET", QStringLiteral("/v2.0/user/") + uid, {}, token).json().value("thumb").toString();
    QSettings ini(m_dir.path() + QStringLiteral("/sim/client.ini"), QSettings::IniFormat);
    const QString staticBase = ini.value("service/staticBase").toString();
    // As the client asks for it: base + thumb + the big-avatar style, by
    // address, verified as the host name.
    QUrl url(staticBase + thumb + QStringLiteral("@!avatar_big"));
    // The host is swapped for the address after the URL is built; send still verifies the
    // certificate as localhost.
    url.setHost(QStringLiteral("127.0.0.1"));
    const Answer a = send("GET", url);
    QCOMPARE(a.error, QNetworkReply::NoError);
    QCOMPARE(a.contentType, QByteArray("image/png"));
    // Checks both the PNG signature and the IEND chunk name, so a whole image arrived and not just
    // its header.
    QVERIFY(a.body.startsWith("\x89PNG\r\n\x1a\n"));
    QVERIFY(a.body.contains("IEND"));
}

void TestServiceSim::placeholderPageEscapesTheAddress()
{
    // The address the page repeats is markup-escaped, quotes of both kinds
    // included.
    QSettings ini(m_dir.path() + QStringLiteral("/sim/client.ini"), QSettings::IniFormat);
    QUrl url(ini.value("service/staticBase").toString());
    url.setPath(QStringLiteral("/web/it's"));
    // StrictMode keeps the already-encoded query as given, so the server receives %22%3Cb%3E and a
    // literal '&' between the items.
    url.setQuery(QStringLiteral("a=%22%3Cb%3E&b=1"), QUrl::StrictMode);
    url.setHost(QStringLiteral("127.0.0.1"));
    const Answer a = send("GET", url);
    QCOMPARE(a.error, QNetworkReply::NoError);
    // The apostrophe must come back as &#39; and the '&' between query items as &amp;, while the
    // percent escapes stay as they were sent.
    QVERIFY2(a.body.contains("<p>/web/it&#39;s?a=%22%3Cb%3E&amp;b=1</p>"), a.body.constData());
    QVERIFY(!a.body.contains("it's"));
}

void TestServiceSim::credentialsExpireOnSimulatedClock()
{
    QString uid;
    const QString token = loginToken(QStringLiteral("13800138000"), QStringLiteral("render123"), &uid);
    // Frozen, so the expiry is exact.
    control("POST", QStringLiteral("/clock"), {{"set", 1700000000}, {"freeze", true}});

    // The token route takes the uid in the query and the login token as bearer.
    QJsonObject j = api("GET", QStringLiteral("/v2.0/token?uid=") + uid, {}, token).json();
    QCOMPARE(j.value("errcode").toInt(-99), 0);
    QVERIFY(j.value("AccessKeyId").toString().startsWith(QLatin1String("STS.")));
    QVERIFY(!j.value("KeySecret").toString().isEmpty());
    QVERIFY(!j.value("Token").toString().isEmpty());
    // Expire equals the frozen clock plus one hour, the 3600-second validity that this case
    // restores at its end.
    QCOMPARE(j.value("Expire").toString(), QStringLiteral("2023-11-14T23:13:20Z"));

    // With validity cut to 600 s and the clock moved 60 s, Expire moves to 660 s after the set
    // time: 22:24:20 against 23:13:20 before.
    control("POST", QStringLiteral("/credentials"), {{"validity", 600}});
    control("POST", QStringLiteral("/clock"), {{"advance", 60}});
    j = api("GET", QStringLiteral("/v2.0/token?uid=") + uid, {}, token).json();
    QCOMPARE(j.value("Expire").toString(), QStringLiteral("2023-11-14T22:24:20Z"));
    // Restored for later cases; init resets the clock but not this setting.
    control("POST", QStringLiteral("/credentials"), {{"validity", 3600}});

    // Someone else's credentials are not handed out.
    const QString other = newAccount(QStringLiteral("13700000003"));
    QCOMPARE(api("GET", QStringLiteral("/v2.0/token?uid=") + other, {}, token).json().value("errcode").toInt(),
             40300);
}

void TestServiceSim::signInOncePerDay()
{
    const QString uid = newAccount(QStringLiteral("13700000004"));
    const QString token = loginToken(QStringLiteral("13700000004"), QStringLiteral("secret-1"));
    // Noon in the simulator's time zone, so one day later is the next day.
    control("POST", QStringLiteral("/clock"), {{"set", 1700020800}});
    const QList<QPair<QString, QString>> form = {{QStringLiteral("from"), QStringLiteral("client")},
                                                 {QStringLiteral("uid"), uid}};

    // The first sign-in of the day gives one point and a streak of 1, and turns the user's
    // isSignIn flag on.
    QJsonObject j = api("POST", QStringLiteral("/v2.0/signin"), form, token).json();
    QCOMPARE(j.value("errcode").toInt(-99), 0);
    QCOMPARE(j.value("jpoint").toInt(), 1);
    QCOMPARE(j.value("consecutiveDays").toInt(), 1);
    QCOMPARE(api("GET", QStringLiteral("/v2.0/user/") + uid, {}, token).json().value("isSignIn").toInt(), 1);

    j = api("POST", QStringLiteral("/v2.0/signin"), form, token).json();
    // A second sign-in on the same simulated day answers -3.
    QCOMPARE(j.value("errcode").toInt(-99), -3);

    // One simulated day later the flag reads 0 again, the sign-in succeeds, and both the streak
    // and the points reach 2.
    control("POST", QStringLiteral("/clock"), {{"advance", 86400}});
    QCOMPARE(api("GET", QStringLiteral("/v2.0/user/") + uid, {}, token).json().value("isSignIn").toInt(), 0);
    j = api("POST", QStringLiteral("/v2.0/signin"), form, token).json();
    QCOMPARE(j.value("errcode").toInt(-99), 0);
    QCOMPARE(j.value("consecutiveDays").toInt(), 2);
    QCOMPARE(api("GET", QStringLiteral("/v2.0/user/") + uid, {}, token).json().value("jPoints").toInt(), 2);
}

void TestServiceSim::balanceAndPaymentCheck()
{
    const QString uid = newAccount(QStringLiteral("13700000005"), 0);
    const QString token = loginToken(QStringLiteral("13700000005"), QStringLiteral("secret-1"));
    QJsonObject j = api("GET", QStringLiteral("/v2.0/money/") + uid, {}, token).json();
    QCOMPARE(j.value("errcode").toInt(-99), 0);
    // ok is 0 for this zero-balance account and 1 for the demo account below.
    QCOMPARE(j.value("ok").toInt(-99), 0);

    QString demoUid;
    const QString demoToken = loginToken(QStringLiteral("13800138000"), QStringLiteral("render123"), &demoUid);
    j = api("GET", QStringLiteral("/v2.0/money/") + demoUid, {}, demoToken).json();
    QCOMPARE(j.value("ok").toInt(-99), 1);
    QCOMPARE(j.value("balance").toInt(), 39404);

    // Creates two finished tasks (status 2) for the new user, one of them marked unpaid; the
    // control answer lists the created ids.
    const QString paid = control("POST", QStringLiteral("/tasks"), {{"uid", uid}, {"status", 2}})
                             .value("taskIds").toArray().at(0).toString();
    const QString owing = control("POST", QStringLiteral("/tasks"), {{"uid", uid}, {"status", 2}, {"unpaid", true}})
                              .value("taskIds").toArray().at(0).toString();
    QVERIFY(!paid.isEmpty() && !owing.isEmpty());
    // IsOwnMoney receives the access token both in the query and as bearer.
    auto check = [&](const QString &taskId, const QString &accessToken) {
        return api("GET", QStringLiteral("/v2.0/task/IsOwnMoney?taskid=%1&access_token=%2").arg(taskId, accessToken), {},
                   accessToken).json();
    };
    // -1 is "paid" in the service's convention.
    QCOMPARE(check(paid, token).value("errcode").toInt(-99), -1);
    QCOMPARE(check(owing, token).value("errcode").toInt(-99), 0);
    // An unknown task and another user's task both answer 40400.
    QCOMPARE(check(QStringLiteral("nope"), token).value("errcode").toInt(-99), 40400);
    QCOMPARE(check(paid, demoToken).value("errcode").toInt(-99), 40400); // not the demo user's task
}

void TestServiceSim::taskCancel()
{
    const QString uid = newAccount(QStringLiteral("13700000006"), 100);
    const QString token = loginToken(QStringLiteral("13700000006"), QStringLiteral("secret-1"));
    // ids.at(1) is the task under way and ids.at(2) the finished one.
    const QJsonArray ids = control("POST", QStringLiteral("/tasks"), {{"uid", uid}, {"count", 3}, {"jobs", 3}})
                               .value("taskIds").toArray(); // statuses 0, 1, 2
    QCOMPARE(ids.size(), 3);
    auto cancel = [&](const QString &taskId, const QString &save) {
        return api("POST", QStringLiteral("/v2.0/task/cancel"),
                   {{QStringLiteral("IsCancelSave"), save}, {QStringLiteral("taskid"), taskId}}, token)
            .json().value("errcode").toInt(-99);
    };
    // The first cancel of the running task answers 0 and a repeat answers 1.
    QCOMPARE(cancel(ids.at(1).toString(), QStringLiteral("0")), 0);
    QCOMPARE(cancel(ids.at(1).toString(), QStringLiteral("0")), 1);  // already under way
    QCOMPARE(cancel(ids.at(2).toString(), QStringLiteral("1")), 40020); // finished long ago
    QCOMPARE(cancel(QStringLiteral("nope"), QStringLiteral("1")), 40400);

    // Looks up the cancelled task in the control listing; if it is absent, cancelled stays empty
    // and the Status check fails.
    const QJsonArray tasks = control("GET", QStringLiteral("/tasks?uid=") + uid).value("tasks").toArray();
    QJsonObject cancelled;
    for (const QJsonValue &t : tasks) {
        if (t.toObject().value("TaskId") == ids.at(1))
            cancelled = t.toObject();
    }
    // After a cancel without save, the task reads as finished (2) and cancelSave records the "0"
    // that was sent.
    QCOMPARE(cancelled.value("Status").toInt(), 2);
    QCOMPARE(cancelled.value("cancelSave").toInt(), 0);
    int finishedJobs = 0;
    // Each job must have ended at 2 or 4, and FinishNum must count only the jobs at 2.
    for (const QJsonValue &job : cancelled.value("jobs").toArray()) {
        const int s = job.toObject().value("Status").toInt();
        QVERIFY2(s == 2 || s == 4, qPrintable(QString::number(s)));
        finishedJobs += s == 2;
    }
    QCOMPARE(cancelled.value("FinishNum").toInt(), finishedJobs);
}

// Each row gives the fault posted to /faults, then the status, JSON-ness, network error and
// minimum delay the client must see.
void TestServiceSim::faultInjection_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<int>("minMs");
    // A wrong body under status 200 is no network error, but the JSON check fails.
    QTest::newRow("not JSON") << QJsonObject{{"body", "<html>502 Bad Gateway</html>"}, {"times", 1}}
                              << 200 << false << false << 0;
    // A 502 with an empty body shows up as both the status and a reply error.
    QTest::newRow("status 502") << QJsonObject{{"status", 502}, {"body", ""}, {"times", 1}}
                                << 502 << false << true << 0;
    // Qt quietly resends a request whose connection closed without an
    // answer, so a client sees a drop only when every attempt is dropped.
    QTest::newRow("dropped") << QJsonObject{{"drop", true}} << 0 << false << true << 0;
    // Only delays the answer: it is still 200 and JSON, but at least 400 ms later.
    QTest::newRow("delayed") << QJsonObject{{"delayMs", 400}, {"times", 1}} << 200 << true << false << 400;
}

void TestServiceSim::faultInjection()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, status);
    QFETCH(bool, json);
    QFETCH(bool, networkError);
    QFETCH(int, minMs);
    // Every row targets currentTime, which needs no token, so only the fault decides the answer.
    fault.insert("path", "/v2.0/currentTime");
    QCOMPARE(control("POST", QStringLiteral("/faults"), fault).value("errcode").toInt(-99), 0);

    QElapsedTimer timer;
    timer.start();
    const Answer faulty = api("GET", QStringLiteral("/v2.0/currentTime"));
    QVERIFY(timer.elapsed() >= minMs);
    QCOMPARE(faulty.status, status);
    QCOMPARE(faulty.isJson(), json);
    QCOMPARE(faulty.error != QNetworkReply::NoError, networkError);

    // A counted fault is used up by then; an uncounted one lasts until cleared.
    if (!fault.contains("times"))
        control("DELETE", QStringLiteral("/faults"));
    // The next call must get the normal envelope again.
    const Answer next = api("GET", QStringLiteral("/v2.0/currentTime"));
    QCOMPARE(next.error, QNetworkReply::NoError);
    QCOMPARE(next.json().value("errcode").toInt(-99), 0);
}

void TestServiceSim::requestLogRecordsRequests()
{
    // Clears the log so the login and the check below are the only entries that match.
    control("DELETE", QStringLiteral("/requests"));
    QString uid;
    const QString token = loginToken(QStringLiteral("13800138000"), QStringLiteral("render123"), &uid);
    // The token goes both in the query and in the header, so the JSON log can be checked for the
    // header and the file for the redacted query.
    api("GET", QStringLiteral("/v2.0/task/IsOwnMoney?taskid=800001&access_token=") + token, {}, token);

    // path= matches one exact path; prefix= below matches any path that starts with the given
    // text.
    const QJsonArray logins = control("GET", QStringLiteral("/requests?path=/v2.0/unAuth/login"))
                                  .value("requests").toArray();
    QCOMPARE(logins.size(), 1);
    const QJsonObject login = logins.at(0).toObject();
    QCOMPARE(login.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(login.value("server").toString(), QStringLiteral("api"));
    QCOMPARE(login.value("status").toInt(), 200);
    // The logged body is the raw form text, in the field order loginToken sends.
    QCOMPARE(login.value("body").toString(), QStringLiteral("username=13800138000&password=render123"));
    QCOMPARE(login.value("headers").toObject().value("Content-Type").toString(),
             QStringLiteral("application/x-www-form-urlencoded"));

    const QJsonArray checks = control("GET", QStringLiteral("/requests?prefix=/v2.0/task/")).value("requests").toArray();
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.at(0).toObject().value("headers").toObject().value("Authorization").toString(),
             QStringLiteral("Bearer ") + token);

    // The file is for people: no bodies, and the token in the query redacted.
    QFile file(m_dir.path() + QStringLiteral("/sim/requests.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("[api] POST /v2.0/unAuth/login -> 200"));
    QVERIFY(text.contains("IsOwnMoney?taskid=800001&access_token=*** -> 200"));
    // Neither the token nor the password may appear anywhere in requests.log.
    QVERIFY(!text.contains(token.toUtf8()));
    QVERIFY(!text.contains("render123"));
}

void TestServiceSim::resolverAndGeolocation()
{
    const int port = m_ports.value("resolver").toInt();
    auto get = [&](const QString &path) {
        return send("GET", QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    };
    // The resolver answers localhost with the loopback address and an unknown name with an empty
    // body.
    QCOMPARE(get(QStringLiteral("/d?dn=localhost")).body, QByteArray("127.0.0.1"));
    QCOMPARE(get(QStringLiteral("/d?dn=api.example.test")).body, QByteArray());
    // Sets the answer to two ';'-separated addresses, then puts the single address back so later
    // cases resolve as before.
    control("POST", QStringLiteral("/resolver"), {{"answer", "127.0.0.1;127.0.0.2"}});
    QCOMPARE(get(QStringLiteral("/d?dn=localhost")).body, QByteArray("127.0.0.1;127.0.0.2"));
    control("POST", QStringLiteral("/resolver"), {{"answer", "127.0.0.1"}});

    // By default geolocation gives ret 1 and a province; with ret 0 the province reads back as an
    // empty string.
    QJsonObject geo = get(QStringLiteral("/geo")).json();
    QCOMPARE(geo.value("ret").toInt(), 1);
    QCOMPARE(geo.value("province").toString(), QStringLiteral("北京"));
    control("POST", QStringLiteral("/geo"), {{"province", QStringLiteral("广东")}});
    QCOMPARE(get(QStringLiteral("/geo")).json().value("province").toString(), QStringLiteral("广东"));
    control("POST", QStringLiteral("/geo"), {{"ret", 0}});
    geo = get(QStringLiteral("/geo")).json();
    QCOMPARE(geo.value("ret").toInt(), 0);
    QCOMPARE(geo.value("province").toString(), QString());
    // Restores the defaults, since init resets neither geolocation nor the resolver.
    control("POST", QStringLiteral("/geo"), {{"ret", 1}, {"province", QStringLiteral("北京")}});
}

void TestServiceSim::updateCheck()
{
    const QString path = QStringLiteral("/v2.0/unAuth/appUpdate/qt?appVer=2.3.1");
    QJsonObject j = api("GET", path).json();
    // With no update published, errcode is non-zero and there is no updateinfo field; the default
    // of 0 makes a missing errcode count as a failure.
    QVERIFY(j.value("errcode").toInt(0) != 0);
    QVERIFY(!j.contains("updateinfo"));

    // Publishes 2.4.0; a client on 2.3.1 is offered it, while one already on 2.4.0 is not.
    control("POST", QStringLiteral("/update"), {{"version", "2.4.0"}, {"app", "https://localhost/release/2.4.0.zip"}});
    j = api("GET", path).json();
    QCOMPARE(j.value("errcode").toInt(-99), 0);
    QCOMPARE(j.value("updateinfo").toObject().value("version").toString(), QStringLiteral("2.4.0"));
    QCOMPARE(j.value("updateinfo").toObject().value("app").toString(), QStringLiteral("https://localhost/release/2.4.0.zip"));
    QVERIFY(api("GET", QStringLiteral("/v2.0/unAuth/appUpdate/qt?appVer=2.4.0")).json().value("errcode").toInt(0) != 0);
    // Deleting the published update means the older client is offered nothing again.
    control("DELETE", QStringLiteral("/update"));
    QVERIFY(api("GET", path).json().value("errcode").toInt(0) != 0);
}

void TestServiceSim::feedbackReportIsStored()
{
    // Sent before any login: empty uid, empty token.
    const Answer a = api("POST", QStringLiteral("/v2.0/feedback/report"),
                         {{QStringLiteral("report"), QStringLiteral("异常信息 (2024-01-01 10:00:00 周一)")},
                          {QStringLiteral("type"), QStringLiteral("2")},
                          {QStringLiteral("uid"), QString()}},
                         QStringLiteral(""));
    QCOMPARE(a.json().value("errcode").toInt(-99), 0);
    const QJsonArray reports = control("GET", QStringLiteral("/feedback")).value("reports").toArray();
    QVERIFY(!reports.isEmpty());
    // The last entry is taken because reports from earlier cases stay in the list.
    const QJsonObject last = reports.last().toObject();
    QCOMPARE(last.value("report").toString(), QStringLiteral("异常信息 (2024-01-01 10:00:00 周一)"));
    QCOMPARE(last.value("type").toString(), QStringLiteral("2"));
    QCOMPARE(last.value("uid").toString(), QString());
}

void TestServiceSim::largeFormBodies_data()
{
    QTest::addColumn<int>("reportBytes");
    QTest::addColumn<int>("status");
    // Rows straddle the size limit: 9000 bytes and 1 MiB are accepted, while 9 MiB is refused with
    // 413.
    QTest::newRow("just over the old 8 KB") << 9000 << 200;
    QTest::newRow("a 1 MB report") << 1024 * 1024 << 200;
    QTest::newRow("over 8 MiB") << 9 * 1024 * 1024 << 413;
}

void TestServiceSim::largeFormBodies()
{
    QFETCH(int, reportBytes);
    QFETCH(int, status);
    control("DELETE", QStringLiteral("/requests"));
    // A string of exactly reportBytes 'r' characters; being ASCII, it needs no percent-encoding.
    const QString report(reportBytes, QLatin1Char('r'));
    const Answer a = api("POST", QStringLiteral("/v2.0/feedback/report"),
                         {{QStringLiteral("report"), report}, {QStringLiteral("type"), QStringLiteral("1")},
                          {QStringLiteral("uid"), QString()}},
                         QStringLiteral(""));
    QCOMPARE(a.status, status);
    // A refused request is logged too, with the status it got.
    const QJsonArray logged = control("GET", QStringLiteral("/requests?path=/v2.0/feedback/report")).value("requests").toArray();
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.at(0).toObject().value("status").toInt(), status);
    if (status != 200)
        return;
    QCOMPARE(a.json().value("errcode").toInt(-99), 0);
    const QJsonArray reports = control("GET", QStringLiteral("/feedback")).value("reports").toArray();
    // The stored report has the length that was sent, so the body was not cut short.
    QCOMPARE(reports.last().toObject().value("report").toString().size(), reportBytes);
    // Recorded with its body like every other request.
    QVERIFY(logged.at(0).toObject().value("body").toString().startsWith(QStringLiteral("report=rrr")));
}

// Must stay the last slot, since Qt Test runs slots in declaration order: it ends the shared
// process, and init would skip its resets for any case after it.
void TestServiceSim::stopsCleanlyOnSigterm()
{
    QCOMPARE(m_sim.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(m_sim.processId()), SIGTERM);
    QVERIFY(m_sim.waitForFinished(5000));
    // A normal exit with code 0 means the simulator handled the signal instead of being killed by
    // it.
    QCOMPARE(m_sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServiceSim)
#include "test_servicesim.moc"
