// The simulator's WeChat/QQ peer as a program over loopback: the QR page's
// parameter checks, one-time codes on the service's pages, the phone
// binding and registration codes, and the control routes' refusals.
#include "tests/support/simfixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Holds only the status and body; a transport failure shows up as status 0 with an empty body.
struct Answer
{
    int status = 0;
    QByteArray body;
    // Gives an empty object when the body is not a JSON object.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

} // namespace

// Drives the simulator through SimFixture, which starts it and supplies its folder, port numbers
// and control calls.
class TestThirdPartySim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void qrPageChecksParameters_data();
    void qrPageChecksParameters();
    void codeIsRedeemedOnce();
    void qqPagesRedirectToTheStandIn();
    void restCodes_data();
    void restCodes();
    void controlRefusesMalformed_data();
    void controlRefusesMalformed();

private:
    // Trusts only the simulator's CA, follows redirects unless they lower security, and labels
    // every request as a form post, GETs included. It waits at most 10 s; a reply that has not
    // finished by then reads as status 0.
    Answer request(const QByteArray &verb, const QUrl &url, const QByteArray &body = QByteArray())
    {
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(m_sim.dir() + QStringLiteral("/ca.pem")));
        request.setSslConfiguration(tls);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        QNetworkReply *reply = m_nam.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        reply->deleteLater();
        return a;
    }
    // Both origins use localhost so the certificate name matches the URL host.
    QString api() const { return QStringLiteral("https://localhost:%1").arg(m_sim.port("api")); }
    QString web() const { return QStringLiteral("https://localhost:%1").arg(m_sim.port("static")); }
    // Takes the last session the control route lists, so at least one session must exist when this
    // is called.
    QJsonObject lastSession()
    {
        return m_sim.control("GET", QStringLiteral("/thirdparty/sessions")).value(QLatin1String("sessions")).toArray().last().toObject();
    }

    SimFixture m_sim;
    QNetworkAccessManager m_nam;
};

void TestThirdPartySim::initTestCase()
{
    const QString failure = m_sim.start();
    // The fixture reports a failed start as a non-empty message.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestThirdPartySim::qrPageChecksParameters_data()
{
    QTest::addColumn<QString>("appid");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("redirect"); // %1: the API origin
    QTest::addColumn<bool>("accepted");
    // Only the right appid, the snsapi_login scope and a redirect to the API origin by name are
    // accepted.
    QTest::newRow("right") << "wx-sim-appid" << "snsapi_login" << "%1/v2.0/unAuth/processWXLogin" << true;
    QTest::newRow("unknown appid") << "wx-other" << "snsapi_login" << "%1/v2.0/unAuth/processWXLogin" << false;
    QTest::newRow("other scope") << "wx-sim-appid" << "snsapi_userinfo" << "%1/v2.0/unAuth/processWXLogin" << false;
    QTest::newRow("address, not name") << "wx-sim-appid" << "snsapi_login" << "https://127.0.0.1:%2/v2.0/unAuth/processWXLogin" << false;
    // A host that merely starts with localhost is refused too.
    QTest::newRow("other host") << "wx-sim-appid" << "snsapi_login" << "https://localhost.evil.test/v2.0/unAuth/processWXLogin" << false;
}

void TestThirdPartySim::qrPageChecksParameters()
{
    QFETCH(QString, appid);
    QFETCH(QString, scope);
    QFETCH(QString, redirect);
    QFETCH(bool, accepted);
    redirect = redirect.replace(QLatin1String("%1"), api()).replace(QLatin1String("%2"), QString::number(m_sim.port("api")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("appid"), appid);
    query.addQueryItem(QStringLiteral("scope"), scope);
    // The redirect is percent-encoded first, so its ':', '/' and '?' stay inside the one
    // parameter.
    query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
    QUrl url(web() + QStringLiteral("/thirdparty/wx/qrconnect"));
    url.setQuery(query);
    const Answer a = request("GET", url);
    // Refusals still answer 200: the page shows the error text instead of the QR image.
    QCOMPARE(a.status, 200);
    QCOMPARE(a.body.contains("参数错误"), !accepted);
    QCOMPARE(a.body.contains("<svg"), accepted);
    // The session records the redirect decoded back to the string built above, for refused
    // requests as well.
    QCOMPARE(lastSession().value(QLatin1String("params")).toObject().value(QLatin1String("redirect_uri")).toString(), redirect);
}

void TestThirdPartySim::codeIsRedeemedOnce()
{
    // Registers the WeChat identity that the confirm action below names.
    m_sim.control("POST", QStringLiteral("/thirdparty/identities"), {{QStringLiteral("kind"), QStringLiteral("wx")}, {QStringLiteral("id"), QStringLiteral("wx-once")}});
    QUrl url(web() + QStringLiteral("/thirdparty/wx/qrconnect?appid=wx-sim-appid&scope=snsapi_login&redirect_uri=")
             + QString::fromLatin1(QUrl::toPercentEncoding(api() + QStringLiteral("/v2.0/unAuth/getWXUnionid"))));
    QCOMPARE(request("GET", url).status, 200);
    const QString sid = lastSession().value(QLatin1String("session")).toString();
    // Confirms the session as that identity through the control interface, standing in for a scan
    // on a phone.
    const QJsonObject acted = m_sim.control("POST", QStringLiteral("/thirdparty/act"),
        {{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("confirm")}, {QStringLiteral("id"), QStringLiteral("wx-once")}});
    QCOMPARE(acted.value(QLatin1String("errcode")).toInt(), 0);
    // Polling reports the confirmed state and a redirect that carries the one-time code.
    const Answer poll = request("GET", QUrl(web() + QStringLiteral("/thirdparty/poll?session=") + sid));
    QCOMPARE(poll.json().value(QLatin1String("state")).toString(), QStringLiteral("confirmed"));
    const QString redirect = poll.json().value(QLatin1String("redirect")).toString();
    QVERIFY2(redirect.startsWith(api() + QStringLiteral("/v2.0/unAuth/getWXUnionid?code=")), qPrintable(redirect));

    // The first use runs the accept call with the identity; a second use of the same redirect
    // still loads, but without it.
    const Answer first = request("GET", QUrl(redirect));
    QVERIFY(first.body.contains("content.Accept(1,"));
    QVERIFY(first.body.contains("wx-once"));
    const Answer again = request("GET", QUrl(redirect));
    QCOMPARE(again.status, 200);
    QVERIFY(!again.body.contains("Accept("));
    // A WeChat code does not open a QQ page.
    const QString code = QUrlQuery(QUrl(redirect)).queryItemValue(QStringLiteral("code"));
    // The same code is not accepted by the QQ callback either.
    QVERIFY(!request("GET", QUrl(api() + QStringLiteral("/v2.0/unAuth/qqBindCallback?code=") + code)).body.contains("Accept("));
}

void TestThirdPartySim::qqPagesRedirectToTheStandIn()
{
    for (const char *path : {"/v2.0/unAuth/ThirdLogin?method=1", "/v2.0/unAuth/getThirdLoginId?method=1",
                             "/v2.0/unAuth/unbindThirdLogin?method=1"}) {
        const Answer a = request("GET", QUrl(api() + QString::fromLatin1(path)));
        // QNetworkAccessManager follows the redirect: the stand-in's page.
        QCOMPARE(a.status, 200);
        QVERIFY(a.body.contains("QQ登录"));
        QCOMPARE(lastSession().value(QLatin1String("kind")).toString(), QStringLiteral("qq"));
    }
}

void TestThirdPartySim::restCodes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("errcode");
    // Rows share simulator state and run in order, so the "code" row must come before "code again
    // within 60 s".
    QTest::newRow("code, empty phone") << "/v2.0/unAuth/authCode" << "from=register&ip=1.2.3.4&phone=" << -1;
    QTest::newRow("code, 10 digits") << "/v2.0/unAuth/authCode" << "from=register&ip=1.2.3.4&phone=1390000000" << -5;
    QTest::newRow("code") << "/v2.0/unAuth/authCode" << "from=register&ip=1.2.3.4&phone=13900000555" << 0;
    QTest::newRow("code again within 60 s") << "/v2.0/unAuth/authCode" << "from=register&ip=1.2.3.4&phone=13900000555" << -4;
    QTest::newRow("bind, empty phone") << "/v2.0/unAuth/bindWithPhone" << "from=0&openid=w&password=x&phone=" << -1;
    QTest::newRow("bind, format") << "/v2.0/unAuth/bindWithPhone" << "from=0&openid=w&password=x&phone=139" << -2;
    QTest::newRow("bind, unknown phone") << "/v2.0/unAuth/bindWithPhone" << "from=0&openid=w&password=x&phone=13900000556" << -3;
    // The phone exists, being the demo account, but the password x is wrong.
    QTest::newRow("bind, wrong password") << "/v2.0/unAuth/bindWithPhone" << "from=0&openid=w&password=x&phone=13800138000" << -10;
    QTest::newRow("register, existing") << "/v2.0/unAuth/register" << "authcode=1&from=0&openid=w&password=x&phone=13800138000" << -3;
    QTest::newRow("register, no password") << "/v2.0/unAuth/register" << "authcode=1&from=0&openid=w&password=&phone=13900000555" << -4;
    QTest::newRow("register, no code") << "/v2.0/unAuth/register" << "authcode=&from=0&openid=w&password=x&phone=13900000555" << -5;
    QTest::newRow("register, wrong code") << "/v2.0/unAuth/register" << "authcode=0&from=0&openid=w&password=x&phone=13900000555" << -7;
    // This route lies outside unAuth, and without a token it answers 40100.
    QTest::newRow("bindWithPhone without login") << "/v2.0/bindWithPhone" << "from=0&openid=w&uid=10001" << 40100;
}

void TestThirdPartySim::restCodes()
{
    QFETCH(QString, path);
    QFETCH(QString, body);
    QFETCH(int, errcode);
    // The body is sent exactly as the row writes it, already form-encoded.
    const Answer a = request("POST", QUrl(api() + path), body.toUtf8());
    QCOMPARE(a.json().value(QLatin1String("errcode")).toInt(), errcode);
}

void TestThirdPartySim::controlRefusesMalformed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    // Each body is invalid in one way, and every one must get 400.
    QTest::newRow("act, no session") << "/thirdparty/act" << QByteArray("{\"action\":\"scan\"}");
    QTest::newRow("act, unknown action") << "/thirdparty/act" << QByteArray("{\"session\":\"latest\",\"action\":\"dance\"}");
    QTest::newRow("act, unknown session") << "/thirdparty/act" << QByteArray("{\"session\":\"nope\",\"action\":\"scan\"}");
    QTest::newRow("act, ret not a number") << "/thirdparty/act" << QByteArray("{\"session\":\"latest\",\"action\":\"confirm\",\"ret\":\"2\"}");
    QTest::newRow("act, not JSON") << "/thirdparty/act" << QByteArray("session=latest");
    QTest::newRow("identity, bad kind") << "/thirdparty/identities" << QByteArray("{\"kind\":\"mail\",\"id\":\"x\"}");
    QTest::newRow("identity, unknown uid") << "/thirdparty/identities" << QByteArray("{\"kind\":\"wx\",\"id\":\"x\",\"uid\":\"999999\"}");
    QTest::newRow("authcodes, no failNext") << "/authcodes" << QByteArray("{\"fail\":-3}");
}

void TestThirdPartySim::controlRefusesMalformed()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    // Plain http to the control port, by address.
    const Answer a = request("POST", QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_sim.port("control")).arg(path)), body);
    QCOMPARE(a.status, 400);
}

QTEST_MAIN(TestThirdPartySim)
#include "test_thirdpartysim.moc"
