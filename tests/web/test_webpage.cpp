// The client's browser page: outside links go to the system browser only
// when they are http or https and the page never follows them itself; the
// page's console stays out of the log; TLS errors are overridden only for a
// chain the client trusts, issued for the URL's host name; scripts run
// before a page has loaded wait for it.
#include "client/core/constants.h"
#include "client/web/webpage.h"
#include "client/web/webview.h"
#include "tests/support/testserver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QWebEngineProfile>
#include <QtTest>

namespace {

// Receives the URLs that QDesktopServices::openUrl would pass to the system browser and only
// records them; the handler is looked up by slot name, so open must stay a slot.
class UrlCapture : public QObject
{
    Q_OBJECT
public:
    // Cleared by each test just before the action it checks.
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// Each message text seen while recordMessage is installed.
QStringList g_log;
// The handler in place before recordMessage, put back once the test is done.
QtMessageHandler g_previous = nullptr;

// Records the text, then passes the message on so it still reaches the usual output.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log << message;
    if (g_previous)
        g_previous(type, context, message);
}

// Runs script and waits for its result.
QVariant evaluate(QWebEnginePage &page, const QString &script)
{
    // runJavaScript answers asynchronously, so the result is caught in the callback while the
    // event loop spins for up to 30 seconds; on timeout a warning names the script and the result
    // stays an invalid QVariant.
    QVariant result;
    bool done = false;
    page.runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        qWarning("script did not answer: %s", qPrintable(script));
    return result;
}

bool loadHtml(QWebEnginePage &page, const QString &html)
{
    // The spy exists before setHtml so a quick load is not missed; the base URL given is the one
    // linkClicks later compares page.url() to.
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.setHtml(html, QUrl(QStringLiteral("qrc:/test/page.html")));
    // True only when loadFinished came within 60 seconds and reported success.
    return loaded.wait(60000) && loaded.first().first().toBool();
}

} // namespace

class TestWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loggableUrl_data();
    void loggableUrl();
    void linkClicks_data();
    void linkClicks();
    void linksStayInsideWithTheFlagOff();
    void consoleStaysOutOfTheLog();
    void chainTrust_data();
    void chainTrust();
    void certificateErrorOverriddenOnlyForTrustedName_data();
    void certificateErrorOverriddenOnlyForTrustedName();
    void scriptsWaitForTheLoad();

private:
    // Registered as the handler for http, https and file in initTestCase.
    UrlCapture m_urls;
    // Owned here and deleted in cleanupTestCase.
    TestCerts *m_certs = nullptr;
    // Certificates by label, the names the _data rows use.
    QMap<QString, TestCert> m_cert;
};

void TestWebPage::initTestCase()
{
    // file is registered too, so a file link passed outside would be captured and fail the rows
    // expecting nothing opened.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
    // Certificate files go under the test temp directory named by the environment; issue signs
    // with the CA whose file caFile gives, and selfSigned does not.
    m_certs = new TestCerts(qEnvironmentVariable("SKYREND_TEST_TMP") + QStringLiteral("/certs"));
    QVERIFY(m_certs->ok());
    m_cert[QStringLiteral("localhost")] = m_certs->issue(QStringLiteral("localhost"), QStringLiteral("DNS:localhost"));
    m_cert[QStringLiteral("other name")] = m_certs->issue(QStringLiteral("other"), QStringLiteral("DNS:www.skyrend.test"));
    // This certificate lists the loopback address as well as localhost, so chainTrust can show an
    // address host is refused even when the certificate carries it.
    m_cert[QStringLiteral("address")] = m_certs->issue(QStringLiteral("addr"), QStringLiteral("IP:127.0.0.1,DNS:localhost"));
    m_cert[QStringLiteral("self-signed")] = m_certs->selfSigned(QStringLiteral("self"), QStringLiteral("DNS:localhost"));
    for (const TestCert &c : qAsConst(m_cert))
        QVERIFY(!c.certificate.isNull());
}

void TestWebPage::cleanupTestCase()
{
    delete m_certs;
}

void TestWebPage::loggableUrl_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("logged");
    // Query values are blanked but their keys kept, and the fragment is dropped: uid=7, t and
    // token=abc log as uid=&t=&token=.
    QTest::newRow("signature") << QUrl(QStringLiteral("qrc:/Resource/IM/black/client.html?uid=7&t=1700000000&token=abc#/list"))
                               << "qrc:/Resource/IM/black/client.html?uid=&t=&token=";
    // User name and password are dropped as well.
    QTest::newRow("user info") << QUrl(QStringLiteral("https://u:p@localhost:8443/web/a?x=1"))
                               << "https://localhost:8443/web/a?x=";
    QTest::newRow("no query") << QUrl(QStringLiteral("https://localhost/web/a")) << "https://localhost/web/a";
}

void TestWebPage::loggableUrl()
{
    QFETCH(QUrl, url);
    QFETCH(QString, logged);
    QCOMPARE(WebPage::loggableUrl(url), logged);
}

void TestWebPage::linkClicks_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("opened"); // empty: nothing opened

    // Rows with an empty opened column, file and javascript links in the same or a new window and
    // a window.open pop-up, must reach neither the handler nor the page.
    QTest::newRow("http link") << "<a id=x href='http://www.skyrend.test/a?b=1'>x</a>" << "http://www.skyrend.test/a?b=1";
    QTest::newRow("https link") << "<a id=x href='https://www.skyrend.test/'>x</a>" << "https://www.skyrend.test/";
    QTest::newRow("new window") << "<a id=x target=_blank href='https://www.skyrend.test/n'>x</a>" << "https://www.skyrend.test/n";
    QTest::newRow("file link") << "<a id=x href='file:///etc/passwd'>x</a>" << "";
    QTest::newRow("file link, new window") << "<a id=x target=_blank href='file:///etc/passwd'>x</a>" << "";
    QTest::newRow("javascript link") << "<a id=x href='javascript:location.href=\"https://www.skyrend.test/j\"'>x</a>" << "";
    QTest::newRow("javascript link, new window") << "<a id=x target=_blank href='javascript:1'>x</a>" << "";
    QTest::newRow("pop-up window refused") << "<a id=x href='#' onclick=\"window.open('https://www.skyrend.test/p', 'p', 'width=300,height=200'); return false;\">x</a>" << "";
}

void TestWebPage::linkClicks()
{
    QFETCH(QString, element);
    QFETCH(QString, opened);

    WebPage page;
    // Already the default, as linksStayInsideWithTheFlagOff checks, but set here so these rows do
    // not depend on it.
    page.setOpenLinksOutside(true);
    QVERIFY(loadHtml(page, QStringLiteral("<html><body>%1<p id=mark>page</p></body></html>").arg(element)));
    // Cleared after loading so only the click's URL counts.
    m_urls.urls.clear();
    evaluate(page, QStringLiteral("document.getElementById('x').click(); 1"));
    // For rows expecting nothing, a probe link clicked afterwards must be the only URL captured;
    // if the first click had opened anything, it would have been captured first.
    if (opened.isEmpty()) {
        // An http link clicked afterwards shows the click above had its turn.
        evaluate(page, QStringLiteral("var a = document.createElement('a'); a.id = 'probe'; a.href = 'https://probe.skyrend.test/';"
                                      "document.body.appendChild(a); a.click(); 1"));
        QTRY_COMPARE_WITH_TIMEOUT(m_urls.urls.size(), 1, 30000);
        QCOMPARE(m_urls.urls.first(), QUrl(QStringLiteral("https://probe.skyrend.test/")));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_urls.urls.size(), 1, 30000);
        QCOMPARE(m_urls.urls.first(), QUrl(opened));
    }
    // The page itself followed nothing.
    QCOMPARE(evaluate(page, QStringLiteral("document.getElementById('mark') ? 'here' : 'gone'")).toString(), QStringLiteral("here"));
    // The marker element and the unchanged page URL show the page navigated for no row.
    QCOMPARE(page.url(), QUrl(QStringLiteral("qrc:/test/page.html")));
}

void TestWebPage::linksStayInsideWithTheFlagOff()
{
    WebPage page;
    QVERIFY(page.opensLinksOutside()); // on unless switched off
    page.setOpenLinksOutside(false);
    QVERIFY(loadHtml(page, QStringLiteral("<html><body><a id=t target=_blank href='https://www.skyrend.test/t'>t</a>"
                                          "<a id=x href='https://localhost:1/inside'>x</a></body></html>")));
    m_urls.urls.clear();
    // loadStarted marks the page following the second link itself.
    QSignalSpy started(&page, &QWebEnginePage::loadStarted);
    evaluate(page, QStringLiteral("document.getElementById('t').click(); document.getElementById('x').click(); 1"));
    // The link is followed inside (and fails there: nothing listens).
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 60000);
    // requestedUrl holds the target even though its load fails; no URL reached the handler, not
    // even the new-window link's.
    QTRY_COMPARE_WITH_TIMEOUT(page.requestedUrl(), QUrl(QStringLiteral("https://localhost:1/inside")), 30000);
    QVERIFY(m_urls.urls.isEmpty());
}

void TestWebPage::consoleStaysOutOfTheLog()
{
    WebPage page;
    QVERIFY(loadHtml(page, QStringLiteral("<html><body>x</body></html>")));
    g_log.clear();
    // Installed only after the page loaded, so just the script's messages are recorded.
    g_previous = qInstallMessageHandler(recordMessage);
    evaluate(page, QStringLiteral("console.log('console-secret-1'); console.error('console-secret-2'); 1"));
    // An error thrown by the page goes the same way.
    evaluate(page, QStringLiteral("setTimeout(function () { throw new Error('console-secret-3'); }, 0); 1"));
    // The error is thrown from a timer, so the test waits and then runs one more script before
    // reading the log.
    QTest::qWait(500);
    evaluate(page, QStringLiteral("1"));
    // Put back before the checks, since a failing QVERIFY2 returns and would leave recordMessage
    // installed.
    qInstallMessageHandler(g_previous);
    for (const QString &line : qAsConst(g_log))
        QVERIFY2(!line.contains(QLatin1String("console-secret")), qPrintable(line));
}

void TestWebPage::chainTrust_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("trusted");

    // Trust needs the test CA configured, a certificate it signed and the host among the
    // certificate's DNS names, compared without case; another name, no CA file, a self-signed
    // certificate, an address host or an empty host are each refused.
    QTest::newRow("our CA, its name") << "localhost" << "localhost" << true << true;
    QTest::newRow("our CA, name in capitals") << "localhost" << "LocalHost" << true << true;
    QTest::newRow("our CA, another name") << "other name" << "localhost" << true << false;
    QTest::newRow("CA not configured") << "localhost" << "localhost" << false << false;
    QTest::newRow("self-signed") << "self-signed" << "localhost" << true << false;
    QTest::newRow("address host, certificate carries it") << "address" << "127.0.0.1" << true << false;
    QTest::newRow("empty host") << "localhost" << "" << true << false;
}

void TestWebPage::chainTrust()
{
    QFETCH(QString, cert);
    QFETCH(QString, host);
    QFETCH(bool, trustCa);
    QFETCH(bool, trusted);
    // An empty extraCaFile value leaves the test CA unconfigured for that row.
    writeTestConfig({{QStringLiteral("security/extraCaFile"), trustCa ? m_certs->caFile() : QString()}});
    // The chain passed is the leaf certificate alone.
    QCOMPARE(WebPage::chainTrusted({m_cert[cert].certificate}, host), trusted);
}

void TestWebPage::certificateErrorOverriddenOnlyForTrustedName_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("loads");

    // The page loads only where chainTrust trusts the same certificate and host; otherwise
    // loadFinished reports failure.
    QTest::newRow("configured CA, host name") << "localhost" << "localhost" << true << true;
    QTest::newRow("foreign CA") << "self-signed" << "localhost" << true << false;
    QTest::newRow("CA not configured") << "localhost" << "localhost" << false << false;
    QTest::newRow("address") << "address" << "127.0.0.1" << true << false;
}

void TestWebPage::certificateErrorOverriddenOnlyForTrustedName()
{
    QFETCH(QString, cert);
    QFETCH(QString, host);
    QFETCH(bool, trustCa);
    QFETCH(bool, loads);
    writeTestConfig({{QStringLiteral("security/extraCaFile"), trustCa ? m_certs->caFile() : QString()}});
    TestServer server;
    // The server presents the row's certificate and key, and answers every request with a page
    // titled served, so the title shows the content arrived.
    QVERIFY(server.start(m_cert[cert].certificate, m_cert[cert].key));
    server.setHandler([](const TestRequest &) {
        return TestResponse{200, "<html><head><title>served</title></head><body>ok</body></html>",
                            {{"Content-Type", "text/html"}}};
    });
    // A profile of its own: the engine remembers overridden errors per host.
    QWebEngineProfile profile;
    WebPage page(&profile);
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    QUrl url(server.base());
    // Only the host is swapped, so the address row reaches the same server by its address.
    url.setHost(host);
    page.load(url);
    QVERIFY(loaded.wait(60000));
    QCOMPARE(loaded.first().first().toBool(), loads);
    // The title check tells a real load from an error page.
    QCOMPARE(page.title() == QLatin1String("served"), loads);
}

void TestWebPage::scriptsWaitForTheLoad()
{
    WebView view;
    // pageLoaded carries whether the load succeeded.
    QSignalSpy ready(&view, &WebView::pageLoaded);
    view.open(QUrl(QStringLiteral("data:text/html,<html><body>x</body></html>")));
    // Both scripts are given before the load ends; they wait in a queue and run in order once it
    // does, so the title becomes ab.
    view.runScript(QStringLiteral("document.title = 'a';"));
    view.runScript(QStringLiteral("document.title += 'b';"));
    QVERIFY(ready.wait(60000));
    QCOMPARE(ready.first().first().toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(view.title(), QStringLiteral("ab"), 30000);

    // A page that does not load drops what was queued for it, with a
    // warning that names it.
    ready.clear();
    view.open(QUrl(QStringLiteral("https://localhost:1/")));
    view.runScript(QStringLiteral("document.title = 'lost';"));
    // Nothing listens on port 1, so this load fails; the script stays queued until then.
    QCOMPARE(view.queuedScripts(), 1);
    QTest::ignoreMessage(QtWarningMsg, "Could not load page: https://localhost:1/");
    QVERIFY(ready.wait(60000));
    QCOMPARE(ready.first().first().toBool(), false);
    // After the failed load the queue is emptied, not run.
    QCOMPARE(view.queuedScripts(), 0);

    // A page of the owner's, on a profile of its own, queues the same way.
    QWebEngineProfile profile;
    // The page gets its own profile and the view as parent; setWebPage makes the view use it for
    // open, runScript and page().
    auto *page = new WebPage(&profile, &view);
    view.setWebPage(page);
    QCOMPARE(view.webPage(), page);
    ready.clear();
    view.open(QUrl(QStringLiteral("data:text/html,<html><body>y</body></html>")));
    view.runScript(QStringLiteral("document.title = 'own page';"));
    QVERIFY(ready.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("own page"), 30000);
    QCOMPARE(view.page(), page);

    // Its failed load is reported and warned about as the taken page's (no
    // query values in the log), and its queue is the one dropped.
    ready.clear();
    // Loaded through the page itself, not the view, yet the view still reports the failure and
    // empties its queue; the warning blanks the query value the way loggableUrl does.
    page->load(QUrl(QStringLiteral("https://localhost:1/sign?code=secret")));
    view.runScript(QStringLiteral("document.title = 'lost';"));
    QTest::ignoreMessage(QtWarningMsg, "Could not load page: https://localhost:1/sign?code=");
    QVERIFY(ready.wait(60000));
    QCOMPARE(ready.first().first().toBool(), false);
    QCOMPARE(view.queuedScripts(), 0);
    // A page on the default profile replaces the one on the local profile, which is destroyed
    // before the view because it was declared after it.
    view.setWebPage(new WebPage(&view)); // the profile goes before the view
}

// A custom main replaces QTEST_MAIN so the attribute can be set before the application object.
int main(int argc, char *argv[])
{
    // The engine shares GL contexts with the widgets; it must be said
    // before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_webpage.moc"
