// HttpAccess on the wire: form bodies, common headers, where the Bearer token
// goes, time-outs, quiet POSTs, downloads and their failure log lines.
#include "client/core/cconfig.h"
#include "client/core/loghandler.h"
#include "client/net/httpaccess.h"
#include "tests/support/testserver.h"

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Returns the whole log as UTF-8 text. If the file can't be opened it returns an empty string, and
// init() deletes the log before each test, so "nothing logged yet" reads as an empty log.
QString readLog()
{
    QFile f(LogHandler::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Returns the file's bytes, or an empty array if it can't be opened, so a missing file compares
// equal to an empty payload.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failing QVERIFY here only returns from this helper; the calling test goes on, but the failure
// is still recorded against it.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

// Three servers are started once and reset before every test: plain http as the upload base, https
// with the API host's certificate as the API base, and https for localhost as a host named only in
// answers. Each slot installs its own handler, makes HttpAccess calls, then checks what the
// servers recorded and what reached the log.
class TestHttpAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void formBody_data();
    void formBody();
    void commonHeaders();
    void bearerOnlyToServiceHosts_data();
    void bearerOnlyToServiceHosts();
    void redirects_data();
    void redirects();
    void onlyNetworkAddresses_data();
    void onlyNetworkAddresses();
    void answerLimits_data();
    void answerLimits();
    void getTimesOutAfterTenSeconds();
    void failureLogRedactsTokens();
    void postQuietNeverLogs();
    void downloadWithProgressSucceeds();
    void downloadWithProgressErrorStatus_data();
    void downloadWithProgressErrorStatus();
    void downloadFailureKeepsTarget();
    void stalledDownloadEnds();

private:
    // Gives the base URL for a row's server name. "foreign" is addressed through the name
    // localhost so that its certificate's name matches the URL; every other name uses the server's
    // own base.
    QString baseOf(const QString &which) const;
    // Any name other than "api" or "plain" falls through to m_foreign.
    TestServer *serverOf(const QString &which);

    // Issues both https certificates; its CA file is put into the configuration as
    // security/extraCaFile.
    std::unique_ptr<TestCerts> m_certs;
    TestServer m_plain;   // http://127.0.0.1 (the upload base)
    TestServer m_api;     // https, certificate for the API host name (the resolved API address)
    TestServer m_foreign; // https://localhost, a host named in an answer
    QString m_dir;
};

void TestHttpAccess::initTestCase()
{
    // SKYREND_TEST_TMP must name a directory; it becomes the current directory, so relative paths
    // resolve inside it.
    m_dir = qEnvironmentVariable("SKYREND_TEST_TMP");
    QVERIFY(!m_dir.isEmpty());
    QDir::setCurrent(m_dir);
    m_certs = std::make_unique<TestCerts>(m_dir + QStringLiteral("/certs"));
    QVERIFY(m_certs->ok());
    // The API certificate is issued for api.skyrend.test while m_api listens at a local address;
    // that name is also configured as apiHost below.
    const TestCert api = m_certs->issue(QStringLiteral("api.skyrend.test"), QStringLiteral("DNS:api.skyrend.test"));
    const TestCert foreign = m_certs->issue(QStringLiteral("localhost"), QStringLiteral("DNS:localhost"));
    QVERIFY(!api.key.isNull() && !foreign.key.isNull());
    QVERIFY(m_plain.start());
    QVERIFY(m_api.start(api.certificate, api.key));
    QVERIFY(m_foreign.start(foreign.certificate, foreign.key));

    // The config file is written first; then the API base is pointed at the https server and the
    // upload base at the plain one, and the token that tests expect as "Bearer tok-123" is set.
    writeTestConfig({{QStringLiteral("service/apiHost"), QStringLiteral("api.skyrend.test")},
                     {QStringLiteral("service/uploadHost"), QStringLiteral("upload.skyrend.test")},
                     {QStringLiteral("security/extraCaFile"), m_certs->caFile()}});
    CConfig::instance()->setApiBase(m_api.base());
    CConfig::instance()->setUploadBase(m_plain.base());
    CConfig::instance()->setToken(QStringLiteral("tok-123"));
    LogHandler::install();
}

void TestHttpAccess::init()
{
    // Every server forgets earlier requests and answers 200 "ok", so request indexes start at zero
    // and tests that set no handler of their own get "ok".
    for (TestServer *s : {&m_plain, &m_api, &m_foreign}) {
        s->clearRequests();
        s->setHandler([](const TestRequest &) { return TestResponse{200, "ok", {}}; });
    }
    // With the log removed, readLog() and QFile::exists see only what the current test writes.
    QFile::remove(LogHandler::logFilePath());
}

void TestHttpAccess::formBody_data()
{
    // Names and values alternate and are applied by addParam two at a time; a trailing name
    // without a value would be skipped by the loop in formBody.
    QTest::addColumn<QStringList>("pairs"); // name, value, name, value ... in insertion order
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QByteArray>("body");

    // Example: b=2 is added before a="x y", yet the body is "a=x%20y&b=2". Names are sorted, and a
    // blank becomes %20, not '+'.
    QTest::newRow("names sorted, blank as %20")
        << QStringList{"b", "2", "a", "x y"} << QString() << QByteArray("a=x%20y&b=2");
    QTest::newRow("UTF-8 percent-encoded") << QStringList{"n", "中"} << QString() << QByteArray("n=%E4%B8%AD");
    QTest::newRow("reserved characters encoded, unreserved kept")
        << QStringList{"v", "a+b&c=d/~._-*"} << QString() << QByteArray("v=a%2Bb%26c%3Dd%2F~._-%2A");
    // A second addParam with the same name replaces the first value rather than adding a second
    // pair.
    QTest::newRow("same name replaces") << QStringList{"a", "1", "a", "2"} << QString() << QByteArray("a=2");
    // The extra body goes out unencoded. When there are also parameters it follows them after '&',
    // as "a=1&x=[1, 2]" shows.
    QTest::newRow("extra body alone") << QStringList{} << QStringLiteral("raw=1&z") << QByteArray("raw=1&z");
    QTest::newRow("extra body appended")
        << QStringList{"a", "1"} << QStringLiteral("x=[1, 2]") << QByteArray("a=1&x=[1, 2]");
    QTest::newRow("nothing at all") << QStringList{} << QString() << QByteArray();
}

void TestHttpAccess::formBody()
{
    QFETCH(QStringList, pairs);
    QFETCH(QString, extra);
    QFETCH(QByteArray, body);

    HttpAccess http;
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        http.addParam(pairs[i], pairs[i + 1]);
    // A null QString means "no extra body": setExtraBody is not called at all, which differs from
    // calling it with an empty string.
    if (!extra.isNull())
        http.setExtraBody(extra);
    QCOMPARE(http.post(m_plain.base() + QStringLiteral("/form")), QStringLiteral("ok"));
    QCOMPARE(m_plain.requests().size(), 1);
    QCOMPARE(m_plain.requests()[0].method, QByteArray("POST"));
    QCOMPARE(m_plain.requests()[0].body, body);

    // Parameters and extra body belong to one request only.
    QCOMPARE(http.post(m_plain.base() + QStringLiteral("/form")), QStringLiteral("ok"));
    // The second POST sends an empty body, so parameters and the extra body are used up by a
    // single request.
    QCOMPARE(m_plain.requests()[1].body, QByteArray());
}

void TestHttpAccess::commonHeaders()
{
    HttpAccess http;
    // An int value is accepted; on a GET it arrives as the header X-Page: 3.
    http.addParam(QStringLiteral("X-Page"), 3);
    QCOMPARE(http.get(m_api.base() + QStringLiteral("/v2.0/thing")), QStringLiteral("ok"));
    http.addParam(QStringLiteral("field"), QStringLiteral("v"));
    QCOMPARE(http.post(m_api.base() + QStringLiteral("/v2.0/thing")), QStringLiteral("ok"));

    const QList<TestRequest> requests = m_api.requests();
    QCOMPARE(requests.size(), 2);
    // Both the GET and the POST carry the form content type, the configured Bearer token and the
    // appver header.
    for (const TestRequest &r : requests) {
        QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(r.header("appver"), QByteArray("2.3.1"));
    }
    // For a GET the parameters are headers; for a POST they are the form.
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].header("x-page"), QByteArray("3"));
    QCOMPARE(requests[1].method, QByteArray("POST"));
    QVERIFY(!requests[1].hasHeader("field"));
    QCOMPARE(requests[1].body, QByteArray("field=v"));
}

void TestHttpAccess::bearerOnlyToServiceHosts_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("sent");
    // "api" is https to the configured API host, so the token is sent. "plain" is the configured
    // upload base but uses plain http, so it is not. "foreign" is https to a host that isn't
    // configured, so it is not.
    QTest::newRow("service over https (resolved address)") << "api" << true;
    QTest::newRow("service host over plain http") << "plain" << false;
    QTest::newRow("foreign host over https") << "foreign" << false;
}

void TestHttpAccess::bearerOnlyToServiceHosts()
{
    QFETCH(QString, which);
    QFETCH(bool, sent);
    TestServer *server = which == QLatin1String("api") ? &m_api : which == QLatin1String("plain") ? &m_plain : &m_foreign;
    const QString base = server == &m_foreign ? QStringLiteral("https://localhost:%1").arg(m_foreign.serverPort())
                                              : server->base();
    HttpAccess http;
    QCOMPARE(http.get(base + QStringLiteral("/x")), QStringLiteral("ok"));
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests()[0].hasHeader("authorization"), sent);
    // appver still goes out even where authorization is withheld.
    QCOMPARE(server->requests()[0].header("appver"), QByteArray("2.3.1"));
}

QString TestHttpAccess::baseOf(const QString &which) const
{
    if (which == QLatin1String("foreign"))
        return QStringLiteral("https://localhost:%1").arg(m_foreign.serverPort());
    return which == QLatin1String("api") ? m_api.base() : m_plain.base();
}

TestServer *TestHttpAccess::serverOf(const QString &which)
{
    return which == QLatin1String("api") ? &m_api : which == QLatin1String("plain") ? &m_plain : &m_foreign;
}

void TestHttpAccess::redirects_data()
{
    QTest::addColumn<QString>("from");    // server of the first request
    QTest::addColumn<QString>("method");  // GET or POST (with a form body)
    QTest::addColumn<int>("status");      // the redirect's status
    QTest::addColumn<QString>("to");      // server the redirect names
    QTest::addColumn<bool>("followed");
    QTest::addColumn<QByteArray>("method2"); // how the second request went out
    QTest::addColumn<QByteArray>("body2");

    // Columns: start server, method, redirect status, target server, whether the redirect is
    // followed, and the method and body of the followed request. Refused cases are https to http,
    // a token-bearing GET to another host, and a form POST to another host with either 307 or 302.
    // Followed cases are a credential-free GET across hosts, and same-host 307 or 308, which keep
    // the method and body, or 303, which turns the request into a bodiless GET.
    QTest::newRow("https to http, GET refused") << "foreign" << "GET" << 302 << "plain" << false << QByteArray() << QByteArray();
    QTest::newRow("https to http, POST refused") << "foreign" << "POST" << 307 << "plain" << false << QByteArray() << QByteArray();
    QTest::newRow("GET with the token to another host refused")
        << "api" << "GET" << 302 << "foreign" << false << QByteArray() << QByteArray();
    QTest::newRow("GET without credentials to another host followed")
        << "foreign" << "GET" << 302 << "api" << true << QByteArray("GET") << QByteArray();
    QTest::newRow("307 with a body to another host refused")
        << "plain" << "POST" << 307 << "foreign" << false << QByteArray() << QByteArray();
    QTest::newRow("302 after POST to another host refused")
        << "plain" << "POST" << 302 << "foreign" << false << QByteArray() << QByteArray();
    QTest::newRow("307 on the same host re-sends the body")
        << "plain" << "POST" << 307 << "plain" << true << QByteArray("POST") << QByteArray("a=1");
    QTest::newRow("308 on the same host with the token re-sends the body")
        << "api" << "POST" << 308 << "api" << true << QByteArray("POST") << QByteArray("a=1");
    QTest::newRow("303 on the same host continues as GET")
        << "plain" << "POST" << 303 << "plain" << true << QByteArray("GET") << QByteArray();
}

void TestHttpAccess::redirects()
{
    QFETCH(QString, from);
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(QString, to);
    QFETCH(bool, followed);
    QFETCH(QByteArray, method2);
    QFETCH(QByteArray, body2);

    // The redirect points at /target on the destination server. On same-host rows the first server
    // answers /target itself.
    const QByteArray target = (baseOf(to) + QStringLiteral("/target")).toUtf8();
    TestServer *first = serverOf(from);
    TestServer *second = serverOf(to);
    // Every path except /target is redirected with the row's status; /target answers "arrived".
    first->setHandler([status, target](const TestRequest &r) {
        if (r.target == "/target")
            return TestResponse{200, "arrived", {}};
        return TestResponse{status, "moved", {{"Location", target}}};
    });
    // On cross-host rows the second server answers everything with "arrived". On same-host rows
    // this is skipped so the redirecting handler set just above stays in place.
    if (second != first)
        second->setHandler([](const TestRequest &) { return TestResponse{200, "arrived", {}}; });

    HttpAccess http;
    QString answer;
    if (method == QLatin1String("POST")) {
        http.addParam(QStringLiteral("a"), 1);
        answer = http.post(baseOf(from) + QStringLiteral("/start"));
    } else {
        answer = http.get(baseOf(from) + QStringLiteral("/start"));
    }
    // A followed redirect hands back "arrived"; a refused one hands back an empty string.
    QCOMPARE(answer, followed ? QStringLiteral("arrived") : QString());
    const QList<TestRequest> arrived = second->requests();
    // Only requests for /target count, since on same-host rows the second server also recorded
    // /start.
    const QList<TestRequest> atTarget = [&] {
        QList<TestRequest> out;
        for (const TestRequest &r : arrived)
            if (r.target == "/target")
                out << r;
        return out;
    }();
    if (!followed) {
        // Nothing at all reached the address the redirect named.
        QCOMPARE(atTarget.size(), 0);
        // A refusal must leave its marker in the log and a non-empty lastError.
        QVERIFY2(readLog().contains(QStringLiteral("拒绝")), qPrintable(readLog()));
        QVERIFY(!http.lastError().isEmpty());
        return;
    }
    QCOMPARE(atTarget.size(), 1);
    QCOMPARE(atTarget[0].method, method2);
    QCOMPARE(atTarget[0].body, body2);
    // The token goes only where it belongs.
    QCOMPARE(atTarget[0].hasHeader("authorization"), to == QLatin1String("api"));
}

void TestHttpAccess::onlyNetworkAddresses_data()
{
    QTest::addColumn<QString>("url");
    // Three non-network schemes and an http URL without a host. Each must be refused by both get()
    // and download().
    QTest::newRow("file") << "file:///etc/hostname";
    QTest::newRow("qrc") << "qrc:/Resource/render.db";
    QTest::newRow("data") << "data:text/plain,hello";
    QTest::newRow("no host") << "http:///x";
}

void TestHttpAccess::onlyNetworkAddresses()
{
    QFETCH(QString, url);
    HttpAccess http;
    QCOMPARE(http.get(url), QString());
    QVERIFY(!http.lastError().isEmpty());
    const QString target = m_dir + QStringLiteral("/scheme.bin");
    QVERIFY(!http.download(url, target));
    // The refused download must not even create the target file.
    QVERIFY(!QFile::exists(target));

    // Nor through a redirect.
    m_plain.setHandler([url](const TestRequest &) { return TestResponse{302, "", {{"Location", url.toUtf8()}}}; });
    QCOMPARE(http.get(m_plain.base() + QStringLiteral("/go")), QString());
    QVERIFY(readLog().contains(QStringLiteral("拒绝重定向到不支持的网址")));
}

void TestHttpAccess::answerLimits_data()
{
    QTest::addColumn<int>("size");
    // -1 means setBodyLimit is not called on the first HttpAccess.
    QTest::addColumn<qint64>("limit"); // -1: the default
    QTest::addColumn<bool>("accepted");
    // 1 MiB passes and 9 MiB fails under the default, so DefaultBodyLimit lies between the two. An
    // explicit 16 MiB limit lets 9 MiB through, and PictureBodyLimit is below 5 MiB.
    QTest::newRow("1 MiB under the default") << 1024 * 1024 << qint64(-1) << true;
    QTest::newRow("9 MiB over the default") << 9 * 1024 * 1024 << qint64(-1) << false;
    QTest::newRow("9 MiB with a 16 MiB limit") << 9 * 1024 * 1024 << qint64(16 * 1024 * 1024) << true;
    QTest::newRow("5 MiB over the picture limit") << 5 * 1024 * 1024 << HttpAccess::PictureBodyLimit << false;
}

void TestHttpAccess::answerLimits()
{
    QFETCH(int, size);
    QFETCH(qint64, limit);
    QFETCH(bool, accepted);
    const QByteArray body(size, 'j');
    m_plain.setHandler([body](const TestRequest &) { return TestResponse{200, body, {}}; });
    HttpAccess http;
    if (limit >= 0)
        http.setBodyLimit(limit);
    // The body is ASCII 'j' bytes, so the QString's length equals the byte count: the full size
    // when accepted, 0 when refused.
    QCOMPARE(http.get(m_plain.base() + QStringLiteral("/big")).size(), accepted ? size : 0);
    if (!accepted) {
        QVERIFY2(http.lastError().contains(QStringLiteral("上限")), qPrintable(http.lastError()));
        QVERIFY(readLog().contains(QStringLiteral("上限")));
    }
    // A download with the same limit stops there and leaves nothing behind.
    const QString target = m_dir + QStringLiteral("/limited/file.bin");
    QDir().mkpath(m_dir + QStringLiteral("/limited"));
    HttpAccess download;
    // The download gets an explicit limit in every row, which is DefaultBodyLimit where the first
    // call used the default.
    download.setBodyLimit(limit >= 0 ? limit : HttpAccess::DefaultBodyLimit);
    QCOMPARE(download.download(m_plain.base() + QStringLiteral("/big"), target), accepted);
    QCOMPARE(QFile::exists(target), accepted);
    // Hidden files are counted too, so a refused download must leave no partial or temporary file;
    // an accepted one leaves only the target. The removal below keeps the folder empty for the
    // next row.
    QCOMPARE(QDir(m_dir + QStringLiteral("/limited")).entryList(QDir::Files | QDir::Hidden).size(), accepted ? 1 : 0);
    QFile::remove(target);
}

void TestHttpAccess::getTimesOutAfterTenSeconds()
{
    // A hanging response never answers, so only HttpAccess's own time-out can end the call.
    m_plain.setHandler([](const TestRequest &) {
        TestResponse r;
        r.hang = true;
        return r;
    });
    // access_token sits among other query items to check redaction in the time-out log line.
    const QString url = m_plain.base() + QStringLiteral("/slow?access_token=abc123&page=1");
    HttpAccess http;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(http.get(url), QString());
    // The call must end between 9.5 and 14 seconds: the ten-second time-out plus slack for
    // scheduling.
    QVERIFY2(clock.elapsed() >= 9500 && clock.elapsed() < 14000, qPrintable(QString::number(clock.elapsed())));

    const QString log = readLog();
    // The log must begin with the time-out line, with the access_token value masked as *** and
    // page=1 kept.
    QVERIFY2(log.startsWith(QStringLiteral("异常信息: 请求网址出现超时：") + m_plain.base()
                            + QStringLiteral("/slow?access_token=***&page=1 (")),
             qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("abc123")));
    // Frees the held connection so it does not linger into later tests.
    m_plain.releaseHanging();
}

void TestHttpAccess::failureLogRedactsTokens()
{
    // A 404 is a failed answer rather than a time-out, so a different log prefix is expected.
    m_plain.setHandler([](const TestRequest &) { return TestResponse{404, "missing", {}}; });
    const QString url = m_plain.base() + QStringLiteral("/v2.0/user?token=s3cret&uid=7");
    HttpAccess http;
    QCOMPARE(http.get(url), QString());
    const QString log = readLog();
    // The token= value is masked the same way, and the configured Bearer token must not appear in
    // the log either.
    QVERIFY2(log.startsWith(QStringLiteral("异常信息: 请求网址出现异常：") + m_plain.base()
                            + QStringLiteral("/v2.0/user?token=***&uid=7[错误信息：")),
             qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("s3cret")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("tok-123")));
}

void TestHttpAccess::postQuietNeverLogs()
{
    m_plain.setHandler([](const TestRequest &) { return TestResponse{500, "boom", {}}; });
    HttpAccess http;
    http.addParam(QStringLiteral("report"), QStringLiteral("x"));
    // The POST still reached the server once; only the logging is suppressed.
    QCOMPARE(http.postQuiet(m_plain.base() + QStringLiteral("/v2.0/feedback/report")), QString());
    QCOMPARE(m_plain.requests().size(), 1);

    // A server that is started and then closed leaves a local address with nothing listening, so
    // the request is refused at connect time.
    TestServer closed;
    QVERIFY(closed.start());
    const QString refused = closed.base();
    closed.close();
    QCOMPARE(http.postQuiet(refused + QStringLiteral("/v2.0/feedback/report")), QString());

    // Neither the 500 nor the refused connection created a log file, since init() removed it.
    QVERIFY(!QFile::exists(LogHandler::logFilePath()));

    // The same failure through post() is logged.
    QCOMPARE(http.post(refused + QStringLiteral("/v2.0/feedback/report")), QString());
    QVERIFY(readLog().contains(QStringLiteral("请求网址出现异常：")));
}

void TestHttpAccess::downloadWithProgressSucceeds()
{
    // Each byte is (i*7) truncated to char, so dropped, repeated or shifted bytes change the
    // content that is compared at the end.
    QByteArray payload(300 * 1024, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    // /moved redirects with a relative Location to /file.bin, which sends the payload; "redirect
    // body" must not end up in the file.
    m_plain.setHandler([payload](const TestRequest &r) {
        if (r.target == "/moved")
            return TestResponse{302, "redirect body", {{"Location", "/file.bin"}}};
        return TestResponse{200, payload, {}};
    });
    const QString target = m_dir + QStringLiteral("/dl/file.bin");
    QDir().mkpath(m_dir + QStringLiteral("/dl"));
    // An existing file at the target must be fully replaced, not appended to.
    writeFile(target, "old content");

    HttpAccess http;
    // For downloads, parameters are sent as headers, here Range on both requests.
    http.addParam(QStringLiteral("Range"), QStringLiteral("bytes=0-"));
    QSignalSpy progress(&http, &HttpAccess::downloadProgress);
    QSignalSpy finished(&http, &HttpAccess::downfinished);
    QSignalSpy errors(&http, &HttpAccess::OnError);
    QVERIFY(http.downloadWithProgress(m_plain.base() + QStringLiteral("/moved"), target));

    QCOMPARE(readFile(target), payload);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(errors.size(), 0);
    QVERIFY(!progress.isEmpty());
    // The last progress signal reports received and total, both equal to the full 300 KiB.
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(payload.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(payload.size()));
    // Parameters are request headers, on the redirect's target too.
    QCOMPARE(m_plain.requests().size(), 2);
    QCOMPARE(m_plain.requests()[1].target, QByteArray("/file.bin"));
    QCOMPARE(m_plain.requests()[1].header("range"), QByteArray("bytes=0-"));
    // No token went to the plain-http server, even on the redirect's target.
    QVERIFY(!m_plain.requests()[1].hasHeader("authorization"));
    // Only file.bin remains in the folder after the download.
    QCOMPARE(QDir(m_dir + QStringLiteral("/dl")).entryList(QDir::Files), QStringList{"file.bin"});
    // The debug line names the URL first asked for, /moved, together with the final status 200.
    QVERIFY(readLog().contains(QStringLiteral("调试信息: Url:%1/moved,status_code:200").arg(m_plain.base())));
}

void TestHttpAccess::downloadWithProgressErrorStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TestHttpAccess::downloadWithProgressErrorStatus()
{
    QFETCH(int, status);
    m_plain.setHandler([status](const TestRequest &) { return TestResponse{status, "<html>error page</html>", {}}; });
    const QString dir = m_dir + QStringLiteral("/dl404");
    // The folder is emptied for each row so the file count below reflects this row alone.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString url = m_plain.base() + QStringLiteral("/result.zip");

    HttpAccess http;
    QSignalSpy errors(&http, &HttpAccess::OnError);
    QSignalSpy finished(&http, &HttpAccess::downfinished);
    // Expected: a failure, exactly one OnError carrying the status and the requested URL, no
    // downfinished, and no file; the error page must not be saved.
    QVERIFY(!http.downloadWithProgress(url, dir + QStringLiteral("/result.zip")));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].at(0).toInt(), status);
    QCOMPARE(errors[0].at(1).toString(), url);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestHttpAccess::downloadFailureKeepsTarget()
{
    m_plain.setHandler([](const TestRequest &) { return TestResponse{404, "<html>error page</html>", {}}; });
    const QString target = m_dir + QStringLiteral("/keep.bin");
    // A good file already sits at the target; a failed download must leave its contents as they
    // were.
    writeFile(target, "good old file");

    HttpAccess http;
    QVERIFY(!http.download(m_plain.base() + QStringLiteral("/Update.rar"), target));
    QCOMPARE(readFile(target), QByteArray("good old file"));
    // The blocking download logs its own failure line, naming the URL.
    QVERIFY(readLog().contains(QStringLiteral("异常信息: 下载任务出现异常：%1/Update.rar[错误信息：").arg(m_plain.base())));

    QVERIFY(!http.downloadWithProgress(m_plain.base() + QStringLiteral("/Update.rar"), target));
    QCOMPARE(readFile(target), QByteArray("good old file"));
}

void TestHttpAccess::stalledDownloadEnds()
{
    m_plain.setHandler([](const TestRequest &) {
        // The server sends the 200 headers and "first bytes", then nothing more.
        TestResponse r{200, "first bytes", {}};
        r.stallAfterHeaders = true;
        return r;
    });
    const QString target = m_dir + QStringLiteral("/stall/file.bin");
    QDir().mkpath(m_dir + QStringLiteral("/stall"));

    HttpAccess http;
    // The stall limit defaults to 60000 ms; lowering it to 700 lets the download end well within
    // the 5-second bound.
    QCOMPARE(http.stallLimit(), 60000);
    http.setStallLimit(700);
    QSignalSpy errors(&http, &HttpAccess::OnError);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!http.downloadWithProgress(m_plain.base() + QStringLiteral("/big"), target));
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(errors.size(), 1);
    // OnError must not report 200, even though a 200 status arrived before the stall.
    QVERIFY(errors[0].at(0).toInt() != 200);
    QVERIFY(readLog().contains(QStringLiteral("异常信息: 异步下载任务出现异常：%1/big[错误信息：").arg(m_plain.base())));
    // Neither the target nor any hidden partial file is left behind.
    QCOMPARE(QDir(m_dir + QStringLiteral("/stall")).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The plain download has the same limit.
    QVERIFY(!http.download(m_plain.base() + QStringLiteral("/big"), target));
    QVERIFY(!QFile::exists(target));
}

QTEST_GUILESS_MAIN(TestHttpAccess)
#include "test_httpaccess.moc"
