// The message panel against the simulator's chat server, on a private X
// server: the opening message and the offline request, a chat round trip,
// offline messages shown once, the news mark, a refusing server, a message
// typed while closed, cards, stored messages across windows, messages of
// the old local-storage store moved over once, a long chat read page by
// page, an unusable store, the panel's place and when it closes. With SKYREND_SCREENSHOT_DIR set it saves the
// list, a chat with a card and the warning in both skins.
#include "client/app/messagepanelwiring.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/resources/resources.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messagedialog.h"
#include "client/shell/radiobuttonex.h"
#include "client/core/constants.h"
#include "client/browser/browsermodule.h"
#include "client/web/webpage.h"
#include "client/web/webview.h"
#include "client/web/webviewwidget.h"
#include "tests/support/simfixture.h"
#include "tests/support/testserver.h"
#include "tests/shell/modalanswer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Registered in initTestCase as the http and https handler of QDesktopServices, so links the page
// opens are recorded here and no browser is launched.
class UrlCapture : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Must be a slot: setUrlHandler names it by the string "open".
    void open(const QUrl &url) { urls << url; }
};

// The logged-in uid. It also names the page's IndexedDB database message_<uid> and the
// local-storage key db_message_<uid>, and it fills uid and touid in every record.
const QString kUid = QStringLiteral("10001");

// Builds one chat record. Per the tests, i_type 1, 2 and 3 appear under the service, develop and
// news entries, c_type 0 marks the user's own messages, and infoType 1 marks a card.
QJsonObject record(int cType, int iType, const QString &info, const QString &infoid, qint64 sendtime,
                   int infoType = 0)
{
    return QJsonObject{{QStringLiteral("c_type"), cType},     {QStringLiteral("i_type"), iType},
                       {QStringLiteral("info_type"), infoType}, {QStringLiteral("info"), info},
                       {QStringLiteral("infoid"), infoid},     {QStringLiteral("sendtime"), sendtime},
                       {QStringLiteral("touid"), kUid},        {QStringLiteral("uid"), kUid}};
}

// Builds the info text of a card: {"body":{...}} in compact JSON. Linktype 0 opens link as a URL;
// linktype 1 is expected to join link to userCentreBase, so "coupons" becomes userCentreBase +
// "/coupons".
QString cardInfo(int linktype, const QString &link, const QString &title)
{
    const QJsonObject body{{QStringLiteral("linktype"), linktype},
                           {QStringLiteral("link"), link},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("thumbImg"), QString()},
                           {QStringLiteral("content"), QStringLiteral("双十二充值满100送20，点击查看详情")}};
    // The card body goes into the record as a string, not a nested object.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("body"), body}}).toJson(QJsonDocument::Compact));
}

} // namespace

// Drives the real main window and message panel against the simulator's chat server. The page is
// inspected and steered through runJavaScript, and the server side is read and scripted through
// m_sim's control requests.
class TestMessagePanel : public QObject
{
    Q_OBJECT

private slots:
    // Starts the simulator once for all tests and sets the uid and the URL handlers.
    void initTestCase();
    void cleanupTestCase();
    // Before each test: default skin, a fresh window and an empty URL log.
    void init();
    // After each test the window goes and the server's refusal is switched off.
    void cleanup();
    // First: the engine remembers an overridden certificate per host name
    // for the session, so a refused peer must be tried before any accepted
    // one.
    void refusedPeers_data();
    void refusedPeers();
    void openingRightAfterTheWindowIsBuilt();
    // Checks the panel's geometry and every action that closes it.
    void panelFollowsAndCloses();
    void serviceChatRoundTrip();
    void offlineMessagesShownOnce();
    void otherChannelMarksTheList();
    void refusingServerWarnsAndKeepsTypedText();
    void cards();
    void feedbackAndContactUs();
    void storedMessagesSurviveANewWindow();
    void oldStoreMovedOverOnce();
    void longChatReadPageByPage();
    void unusableStoreStillShows();
    void replacedSocketSaysNothing();
    void screenshots();

private:
    // Replaces the window, menu and wiring so the panel's page loads anew.
    void newWindow();
    // Toggles the panel open if it is closed and waits for its page. With connects false it does
    // not wait for a new chat connection, for servers set to refuse.
    WebViewWidget *openPanel(bool connects = true);
    // Runs a script in the panel's page and returns its value, spinning the event loop until the
    // answer comes.
    QVariant js(const QString &script);
    // Polls a JavaScript condition until it is truthy or the timeout passes.
    bool waitJs(const QString &condition, int timeoutMs = 30000);
    // The simulator's log for kUid: its "openings" (connections with valid, origin, message and
    // connection fields) and the "records" received.
    QJsonObject received();
    // The records of the page's store, in storage order (read from the
    // engine's IndexedDB by a script of the test).
    QVariantList storedRecords();
    // The info field of each stored record, in storage order.
    QStringList storedInfos();

    SimFixture m_sim;
    UrlCapture m_urls;
    // QPointer becomes null when the window is deleted, so the repeated deletes in newWindow,
    // cleanup and cleanupTestCase act on a live window at most once.
    QPointer<MainWindow> m_window;
    QPointer<MessagePanelWiring> m_wiring;
    // Stands in for the account feature's menu under the account button.
    QPointer<QMenu> m_accountMenu;
};

void TestMessagePanel::initTestCase()
{
    // Registers the resources holding the panel's page, loaded from qrc:/Resource/IM/....
    initResources();
    // The browser module's code is linked in (the panel's page is what is
    // tested here; test_browsermodule loads the module itself).
    static BrowserModule browser;
    // Function-local static, so the module outlives every window of the run.
    BrowserParts::install(&browser);
    // start returns an error text, empty on success.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    CUser::instance()->setUid(kUid);
    // The string "open" names the UrlCapture slot that receives the URLs.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
}

void TestMessagePanel::cleanupTestCase()
{
    // The window goes first, while the simulator it is connected to is still running.
    delete m_window;
    m_sim.stop();
}

void TestMessagePanel::init()
{
    m_urls.urls.clear();
    // Tests that change the skin (screenshots) do not leak it into the next test.
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    newWindow();
}

void TestMessagePanel::cleanup()
{
    delete m_window;
    // Tests that make the chat server refuse connections rely on this to restore it.
    m_sim.control("POST", QStringLiteral("/chat/refuse"), QJsonObject{{QStringLiteral("on"), false}});
}

void TestMessagePanel::newWindow()
{
    // The old window takes its menu and its open page with it, so the next page starts from the
    // stored data alone.
    delete m_window;
    m_window = new MainWindow;
    // A child of the window, so it is deleted together with the window.
    m_accountMenu = new QMenu(m_window);
    m_wiring = new MessagePanelWiring(m_window, m_accountMenu);
    // Size and position fix the window frame that panelFollowsAndCloses measures the panel
    // against.
    m_window->resize(1100, 700);
    m_window->move(40, 30);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

WebViewWidget *TestMessagePanel::openPanel(bool connects)
{
    // Counts the connections the server has seen so far; a new one shows that this page has
    // connected.
    const auto openings = [this] { return received().value(QLatin1String("openings")).toArray().size(); };
    const int before = openings();
    // btnmsg toggles the panel, so it is clicked only when the panel is closed; a second click
    // would close it.
    const bool opening = !m_wiring->isOpen();
    if (opening)
        m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->click();
    WebViewWidget *panel = qobject_cast<WebViewWidget *>(m_wiring->panel());
    // Timeouts only warn; the callers' later checks fail with a clearer message.
    if (panel && !QTest::qWaitFor([panel] { return panel->view()->isReady(); }, 60000))
        qWarning("the page did not load");
    // Records sent live go to the connections open at that moment: wait for
    // this page's own.
    if (opening && connects && !QTest::qWaitFor([&] { return openings() > before; }, 30000))
        qWarning("the page did not open a connection");
    // The panel is returned even if a wait timed out; it is null if the wiring has no panel.
    return panel;
}

QVariant TestMessagePanel::js(const QString &script)
{
    QVariant result;
    bool done = false;
    // runJavaScript answers asynchronously, so the callback sets done and qWaitFor spins the event
    // loop until it does.
    qobject_cast<WebViewWidget *>(m_wiring->panel())->view()->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        qWarning("no answer from the page: %s", qPrintable(script));
    // After a timeout this is an invalid QVariant, which reads as false, 0 or empty.
    return result;
}

bool TestMessagePanel::waitJs(const QString &condition, int timeoutMs)
{
    // The !!( ) wrapper turns any truthy value into true. Each poll is a full js() round trip.
    return QTest::qWaitFor([&] { return js(QStringLiteral("!!(%1)").arg(condition)).toBool(); }, timeoutMs);
}

QJsonObject TestMessagePanel::received()
{
    // A GET to the simulator's control API, filtered to kUid.
    return m_sim.control("GET", QStringLiteral("/chat/received?uid=") + kUid);
}

QVariantList TestMessagePanel::storedRecords()
{
    // Opening creates no database: a new one's upgrade is aborted.
    js(QStringLiteral("window.__stored = null;"
                      "(function () {"
                      "  var open = indexedDB.open('message_%1');"
                      "  open.onupgradeneeded = function () { open.transaction.abort(); };"
                      "  open.onerror = function () { window.__stored = []; };"
                      "  open.onsuccess = function () {"
                      "    var db = open.result;"
                      "    if (!db.objectStoreNames.contains('message')) { db.close(); window.__stored = []; return; }"
                      "    var all = db.transaction('message').objectStore('message').getAll();"
                      "    all.onsuccess = function () { db.close(); window.__stored = all.result; };"
                      "  };"
                      "})(); true")
           .arg(kUid));
    // The script stores its answer in window.__stored, which is polled here; a timeout gives an
    // empty list.
    if (!waitJs(QStringLiteral("window.__stored !== null")))
        return {};
    return js(QStringLiteral("window.__stored")).toList();
}

QStringList TestMessagePanel::storedInfos()
{
    QStringList infos;
    // Records without an info field give empty strings, so positions still match storedRecords.
    for (const QVariant &record : storedRecords())
        infos << record.toMap().value(QStringLiteral("info")).toString();
    return infos;
}

void TestMessagePanel::refusedPeers_data()
{
    QTest::addColumn<QString>("key");
    // The placeholders are filled in refusedPeers once the chat port and the foreign CA file are
    // known.
    QTest::addColumn<QString>("value"); // <port>: the chat port, <ca>: a foreign CA file

    // The engine remembers an accepted certificate per host name for the
    // session, so the foreign CA comes before anything reached localhost.
    QTest::newRow("certificate from a foreign CA") << "extraCaFile" << "<ca>";
    QTest::newRow("chat server named by address") << "chatWsUrl" << "wss://127.0.0.1:<port>/ws";
}

void TestMessagePanel::refusedPeers()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Creates a CA of its own under the test temp directory, one the chat server's certificate
    // does not chain to.
    TestCerts foreign(qEnvironmentVariable("SKYREND_TEST_TMP") + QStringLiteral("/foreign-ca"));
    QVERIFY(foreign.ok());
    QFile ini(m_sim.dir() + QStringLiteral("/client.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(ini.readAll());
    const QString setting = QString(value)
                                .replace(QLatin1String("<port>"), QString::number(m_sim.port("chat")))
                                .replace(QLatin1String("<ca>"), foreign.caFile());
    // The (?m) anchors replace the whole key=... line. If the key is missing nothing changes, and
    // the QCOMPARE on the setting below fails.
    text.replace(QRegularExpression(QStringLiteral("(?m)^%1=.*$").arg(key)), key + QLatin1Char('=') + setting);
    const QString changed = qEnvironmentVariable("SKYREND_TEST_TMP") + QStringLiteral("/changed.ini");
    QFile out(changed);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(text.toUtf8());
    out.close();
    // Kept so that the original configuration is restored at the end.
    const QByteArray original = qgetenv("SKYREND_CONFIG");
    qputenv("SKYREND_CONFIG", QFile::encodeName(changed));
    // Constants reads the configuration again from the file that SKYREND_CONFIG now names.
    Constants::reload();

    const int before = received().value(QLatin1String("openings")).toArray().size();
    // A fresh window, so its page starts with the changed configuration.
    newWindow();
    // No connection is expected, so openPanel must not wait for one.
    openPanel(false);
    // Confirms the changed line took effect before the warning is judged.
    QCOMPARE(key == QLatin1String("chatWsUrl") ? Constants::get().chatWsUrl : Constants::get().extraCaFile, setting);
    // On failure, the server's log is printed as the message.
    QVERIFY2(waitJs(QStringLiteral("document.getElementById('warning').hidden === false")),
             QJsonDocument(received()).toJson().constData());
    // Gives a late opening time to arrive, so the unchanged count below means no connection was
    // made.
    QTest::qWait(500);
    QCOMPARE(received().value(QLatin1String("openings")).toArray().size(), before);

    // Removes the page built with the changed configuration before that configuration is restored;
    // cleanup's delete then finds a null pointer.
    delete m_window;
    qputenv("SKYREND_CONFIG", original);
    Constants::reload();
}

void TestMessagePanel::openingRightAfterTheWindowIsBuilt()
{
    const int before = received().value(QLatin1String("openings")).toArray().size();
    // Clears the simulator's request log so the offline request found below is the one from this
    // page.
    m_sim.clearRequests();
    // The point on btnmsg is shown so that the click below can be seen to hide it.
    m_window->setMessagePointVisible(true);
    // Pressed before the page can have loaded: the scripts wait for it.
    m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->click();
    QVERIFY(m_wiring->isOpen());
    QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->isChecked());
    QVERIFY(m_window->findChild<QLabel *>(QStringLiteral("lblpoint"))->isHidden());
    // Up to 60 s, because the page is still loading when the click comes.
    QVERIFY(QTest::qWaitFor([&] { return received().value(QLatin1String("openings")).toArray().size() > before; }, 60000));
    const QJsonObject opening = received().value(QLatin1String("openings")).toArray().last().toObject();
    QVERIFY2(opening.value(QLatin1String("valid")).toBool(), QJsonDocument(opening).toJson().constData());
    // The chat server sees the page's origin as qrc:, since the page is loaded from resources.
    QCOMPARE(opening.value(QLatin1String("origin")).toString(), QStringLiteral("qrc:"));
    const QJsonObject message = opening.value(QLatin1String("message")).toObject();
    QCOMPARE(message.value(QLatin1String("uid")).toString(), kUid);
    // The opening message is the user's own, with i_type and c_type both 0; its t field is a
    // string.
    QCOMPARE(message.value(QLatin1String("i_type")).toInt(-1), 0);
    QCOMPARE(message.value(QLatin1String("c_type")).toInt(-1), 0);
    QVERIFY(message.value(QLatin1String("t")).isString());

    // Then the offline request, with the link signature besides the uid.
    QJsonArray offline;
    // The assignment inside the lambda keeps the last answer, so offline holds the requests once
    // the wait succeeds.
    QVERIFY(QTest::qWaitFor([&] { return !(offline = m_sim.requests(QStringLiteral("/chat/offline"))).isEmpty(); }, 30000));
    const QUrlQuery query(offline.first().toObject().value(QLatin1String("query")).toString());
    QCOMPARE(query.queryItemValue(QStringLiteral("uid")), kUid);
    // The offline request carries the same t and token as the opening message.
    QCOMPARE(query.queryItemValue(QStringLiteral("t")), message.value(QLatin1String("t")).toString());
    QCOMPARE(query.queryItemValue(QStringLiteral("token")), message.value(QLatin1String("token")).toString());
    QCOMPARE(offline.first().toObject().value(QLatin1String("status")).toInt(), 200);
}

void TestMessagePanel::panelFollowsAndCloses()
{
    WebViewWidget *panel = openPanel();
    QVERIFY(panel);
    QCOMPARE(panel->objectName(), QStringLiteral("webWindow"));
    // The panel hangs on the right edge of the window frame: 346 wide, starting 55 below the frame
    // top and reaching the frame bottom. A frame of (40, 30, 1100, 700) gives (794, 85, 346, 645).
    const auto expected = [this] {
        const QRect w = m_window->frameGeometry();
        return QRect(w.right() + 1 - 346, w.top() + 55, 346, w.height() - 55);
    };
    // QTRY_ because the panel follows moves and resizes only after their events are processed.
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), expected(), 20000);
    m_window->move(120, 60);
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), expected(), 20000);
    m_window->resize(1200, 760);
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), expected(), 20000);

    // The button closes it; closing tells the page.
    m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->click();
    QVERIFY(!m_wiring->isOpen());
    QVERIFY(panel->isHidden());
    QVERIFY(!m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->isChecked());

    // Settings, a tab, the skin and package buttons, the account menu and
    // hiding the window close it.
    const QList<std::function<void()>> closers{
        [this] { emit m_window->settingsClicked(); },
        [this] { m_window->tabButton(1)->OnClick(1); },
        [this] { emit m_window->findChild<QPushButton *>(QStringLiteral("btnskin"))->pressed(); },
        [this] { emit m_window->findChild<QPushButton *>(QStringLiteral("btndown"))->pressed(); },
        [this] { emit m_accountMenu->aboutToShow(); },
        [this] { m_window->on_btnclose_clicked(); },
    };
    for (const auto &close : closers) {
        // The last closer hides the window, so each round first shows it again.
        m_window->showMainForm();
        openPanel();
        QVERIFY(m_wiring->isOpen());
        close();
        QVERIFY(!m_wiring->isOpen());
        // Checks the panel widget from the first opening, so the wiring is expected to reuse a
        // single widget each time it opens.
        QVERIFY(panel->isHidden());
    }
}

void TestMessagePanel::serviceChatRoundTrip()
{
    openPanel();
    QVERIFY(waitJs(QStringLiteral("document.getElementById('list').hidden === false")));
    js(QStringLiteral("router.navigate('#/chat/service');"));
    QVERIFY(waitJs(QStringLiteral("document.getElementById('chat-title').textContent === '澜绘小客服'")));
    // Contains both mark-up and a %, so the test shows that neither is interpreted.
    const QString text = QStringLiteral("<b>渲染卡住了</b> 100%");
    // Encodes the text as a one-element JSON array and strips the brackets, which leaves a quoted
    // and escaped JavaScript string literal.
    js(QStringLiteral("document.getElementById('input').value = %1; document.getElementById('send').click();")
           .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1))));
    // Waits for the server to log a record whose info equals the text exactly.
    QVERIFY(QTest::qWaitFor([&] {
        const QJsonArray records = received().value(QLatin1String("records")).toArray();
        return !records.isEmpty() && records.last().toObject().value(QLatin1String("info")).toString() == text;
    }, 30000));
    const QJsonObject sent = received().value(QLatin1String("records")).toArray().last().toObject();
    // A message the user sends to the service has i_type 1 and c_type 0, and its touid is empty.
    QCOMPARE(sent.value(QLatin1String("i_type")).toInt(), 1);
    QCOMPARE(sent.value(QLatin1String("c_type")).toInt(-1), 0);
    QCOMPARE(sent.value(QLatin1String("touid")).toString(), QString());
    // The service's reply appears; mark-up in texts is shown literally.
    QVERIFY(waitJs(QStringLiteral("Array.from(document.querySelectorAll('.theirs .bubble')).some(function (b) {"
                                  " return b.textContent === '客服已收到：' + %1; })")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1)))));
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#messages b').length")).toInt(), 0);
    // A successful send clears the input; compare refusingServerWarnsAndKeepsTypedText, where the
    // text stays.
    QCOMPARE(js(QStringLiteral("document.getElementById('input').value")).toString(), QString());
}

void TestMessagePanel::offlineMessagesShownOnce()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Offline records arrive as JSON strings; the "not json" entry between them must be skipped
    // without losing the second one.
    m_sim.control("POST", QStringLiteral("/chat/messages"),
                  QJsonObject{{QStringLiteral("uid"), kUid},
                              {QStringLiteral("offline"), true},
                              {QStringLiteral("records"),
                               QJsonArray{QString::fromUtf8(QJsonDocument(record(1, 3, QStringLiteral("离线福利一"), QStringLiteral("off-1"), now - 30)).toJson(QJsonDocument::Compact)),
                                          QStringLiteral("not json"),
                                          QString::fromUtf8(QJsonDocument(record(1, 3, QStringLiteral("离线福利二"), QStringLiteral("off-2"), now - 20)).toJson(QJsonDocument::Compact))}}});
    openPanel();
    // The entry line shows the latest record, off-2, sent 10 s after off-1.
    QVERIFY(waitJs(QStringLiteral("document.querySelector('#entry-news .entry-line').textContent === '离线福利二'")));
    QVERIFY(js(QStringLiteral("document.getElementById('entry-news').classList.contains('news')")).toBool());
    // The same record again (live, same infoid) is neither stored nor shown.
    m_sim.control("POST", QStringLiteral("/chat/messages"),
                  QJsonObject{{QStringLiteral("uid"), kUid},
                              {QStringLiteral("records"), QJsonArray{record(1, 3, QStringLiteral("离线福利一"), QStringLiteral("off-1"), now - 30)}}});
    // Closes the panel; openPanel then opens it again.
    m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->click();
    openPanel();
    js(QStringLiteral("router.navigate('#/chat/news');"));
    QVERIFY(waitJs(QStringLiteral("document.getElementById('chat').hidden === false")));
    // A fixed wait, because the absence of a bubble cannot be waited for.
    QTest::qWait(1000); // the live duplicate has had its chance to arrive
    QCOMPARE(js(QStringLiteral("Array.from(document.querySelectorAll('#messages .bubble')).map(function (b) { return b.textContent; }).join('|')"))
                 .toString(),
             QStringLiteral("离线福利一|离线福利二"));
    QCOMPARE(storedInfos().count(QStringLiteral("离线福利一")), 1);

    // The store itself refuses a known id (a page that has not seen it, as
    // after a restart), keeps a new one, and keeps every message without id.
    js(QStringLiteral("window.__outcomes = [];"
                      "(function () {"
                      "  var s = ImStore.open('%1', null), ids = ['off-1', 'off-3', '', ''];"
                      "  (function next(i) {"
                      "    if (i === ids.length) return;"
                      "    s.add({ c_type: 1, i_type: 3, info_type: 0, info: '再存' + i, infoid: ids[i],"
                      "            sendtime: %2, touid: '', uid: '%1' }, function (outcome) {"
                      "      window.__outcomes.push(outcome); next(i + 1);"
                      "    });"
                      "  })(0);"
                      "})()").arg(kUid).arg(now));
    // add reports through a callback; next chains the adds so the outcomes arrive in order.
    QVERIFY(waitJs(QStringLiteral("window.__outcomes.length === 4")));
    QCOMPARE(js(QStringLiteral("window.__outcomes.join(',')")).toString(), QStringLiteral("duplicate,added,added,added"));
    const QStringList infos = storedInfos();
    QCOMPARE(infos.count(QStringLiteral("离线福利一")), 1);
    QVERIFY(!infos.contains(QStringLiteral("再存0")));
    QVERIFY(infos.contains(QStringLiteral("再存1")) && infos.contains(QStringLiteral("再存2")) && infos.contains(QStringLiteral("再存3")));
}

void TestMessagePanel::otherChannelMarksTheList()
{
    openPanel();
    js(QStringLiteral("router.navigate('#/chat/service');"));
    QVERIFY(waitJs(QStringLiteral("document.getElementById('chat').hidden === false")));
    // The chat must be connected before the record is sent, or the record would not reach this
    // page live.
    QVERIFY(QTest::qWaitFor([&] { return !received().value(QLatin1String("openings")).toArray().isEmpty(); }, 30000));
    QTest::qWait(500);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Rows of the open service chat, to show that a message for another channel adds none there.
    const int shown = js(QStringLiteral("document.querySelectorAll('#messages .row').length")).toInt();
    m_sim.control("POST", QStringLiteral("/chat/messages"),
                  QJsonObject{{QStringLiteral("uid"), kUid},
                              {QStringLiteral("records"), QJsonArray{record(1, 2, QStringLiteral("开发组回复"), QStringLiteral("dev-1"), now)}}});
    // A develop-channel record (i_type 2) marks only the develop entry and updates its line.
    QVERIFY(waitJs(QStringLiteral("document.getElementById('entry-develop').classList.contains('news')")));
    QCOMPARE(js(QStringLiteral("document.querySelector('#entry-develop .entry-line').textContent")).toString(), QStringLiteral("开发组回复"));
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#messages .row').length")).toInt(), shown);
    // Back at the list the mark stays until the chat is opened.
    js(QStringLiteral("router.navigate('#/list');"));
    QVERIFY(waitJs(QStringLiteral("document.getElementById('list').hidden === false")));
    QVERIFY(js(QStringLiteral("document.getElementById('entry-develop').classList.contains('news')")).toBool());
}

void TestMessagePanel::refusingServerWarnsAndKeepsTypedText()
{
    // A stored message first, so there is something to keep showing.
    openPanel();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Stored while the server still accepts, so a later refusing page can show it only from its
    // store.
    m_sim.control("POST", QStringLiteral("/chat/messages"),
                  QJsonObject{{QStringLiteral("uid"), kUid},
                              {QStringLiteral("records"), QJsonArray{record(1, 1, QStringLiteral("已保存的客服消息"), QStringLiteral("keep-1"), now)}}});
    QVERIFY(waitJs(QStringLiteral("document.querySelector('#entry-service .entry-line').textContent === '已保存的客服消息'")));
    m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->click();
    QVERIFY(!m_wiring->isOpen());

    // From now on the chat server refuses connections; cleanup turns this off again.
    m_sim.control("POST", QStringLiteral("/chat/refuse"), QJsonObject{{QStringLiteral("on"), true}});
    openPanel(false);
    QVERIFY(waitJs(QStringLiteral("document.getElementById('warning').hidden === false")));
    // Waits for the warning, then checks its text.
    QCOMPARE(js(QStringLiteral("document.getElementById('warning').textContent")).toString(), QStringLiteral("网络连接失败，请检查网络"));
    js(QStringLiteral("router.navigate('#/chat/service');"));
    // The stored message is still shown from the page's store, without a connection.
    QVERIFY(waitJs(QStringLiteral("Array.from(document.querySelectorAll('#messages .bubble')).some(function (b) { return b.textContent === '已保存的客服消息'; })")));
    const int rows = js(QStringLiteral("document.querySelectorAll('#messages .row').length")).toInt();
    const int records = received().value(QLatin1String("records")).toArray().size();
    // Sending while disconnected must change nothing: the input keeps its text, no row appears,
    // nothing is stored and no record reaches the server.
    js(QStringLiteral("document.getElementById('input').value = '还在吗'; document.getElementById('send').click();"));
    QCOMPARE(js(QStringLiteral("document.getElementById('input').value")).toString(), QStringLiteral("还在吗"));
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#messages .row').length")).toInt(), rows);
    QVERIFY(!storedInfos().contains(QStringLiteral("还在吗")));
    QVERIFY(js(QStringLiteral("document.getElementById('warning').hidden === false")).toBool());
    QCOMPARE(received().value(QLatin1String("records")).toArray().size(), records);

    // Closing the panel hides the warning; a manual close says nothing.
    m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->click();
    QVERIFY(waitJs(QStringLiteral("document.getElementById('warning').hidden === true")));
}

void TestMessagePanel::cards()
{
    openPanel();
    js(QStringLiteral("router.navigate('#/chat/news');"));
    QVERIFY(waitJs(QStringLiteral("document.getElementById('chat').hidden === false")));
    // The news chat must be connected so that the cards arrive live.
    QVERIFY(QTest::qWaitFor([&] { return !received().value(QLatin1String("openings")).toArray().isEmpty(); }, 30000));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Three cards (info_type 1): an external URL, a linktype 1 path, and a javascript: link.
    m_sim.control("POST", QStringLiteral("/chat/messages"),
                  QJsonObject{{QStringLiteral("uid"), kUid},
                              {QStringLiteral("records"),
                               QJsonArray{record(1, 3, cardInfo(0, QStringLiteral("https://www.skyrend.test/offer?id=7"), QStringLiteral("充值优惠")), QStringLiteral("card-1"), now, 1),
                                          record(1, 3, cardInfo(1, QStringLiteral("coupons"), QStringLiteral("领券中心")), QStringLiteral("card-2"), now, 1),
                                          record(1, 3, cardInfo(0, QStringLiteral("javascript:alert(1)"), QStringLiteral("坏链接")), QStringLiteral("card-3"), now, 1)}}});
    QVERIFY(waitJs(QStringLiteral("document.querySelectorAll('#messages .card').length === 3")));
    // Only two of the three cards are rendered as anchors; the javascript: card is not a link.
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#messages a.card').length")).toInt(), 2);
    // The linktype 1 card's href is userCentreBase joined with its link.
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#messages a.card')[1].getAttribute('href')")).toString(),
             Constants::get().userCentreBase + QStringLiteral("/coupons"));
    js(QStringLiteral("document.querySelectorAll('#messages .card')[0].click();"));
    // Clicking an external card goes through QDesktopServices to m_urls rather than navigating the
    // panel's view.
    QTRY_COMPARE_WITH_TIMEOUT(m_urls.urls.size(), 1, 30000);
    QCOMPARE(m_urls.urls.first(), QUrl(QStringLiteral("https://www.skyrend.test/offer?id=7")));
    // The javascript: card is no link: clicking it opens nothing, and the
    // page stays where it is.
    js(QStringLiteral("document.querySelectorAll('#messages .card')[2].click();"));
    js(QStringLiteral("document.querySelectorAll('#messages .card')[1].click();"));
    QTRY_COMPARE_WITH_TIMEOUT(m_urls.urls.size(), 2, 30000);
    QCOMPARE(m_urls.urls.last(), QUrl(Constants::get().userCentreBase + QStringLiteral("/coupons")));
    // The view is still on its own client page after both clicks.
    QVERIFY(qobject_cast<WebViewWidget *>(m_wiring->panel())->view()->url().toString().startsWith(QLatin1String("qrc:/Resource/IM/default/client.html")));
}

void TestMessagePanel::feedbackAndContactUs()
{
    // Opens the panel straight into the develop chat, whose title the next wait checks.
    m_wiring->showYjfk();
    QVERIFY(m_wiring->isOpen());
    openPanel();
    QVERIFY(waitJs(QStringLiteral("document.getElementById('chat-title').textContent === '澜绘开发组'")));
    // An open panel stays open for "联系客服".
    m_wiring->contactUs();
    QVERIFY(m_wiring->isOpen());
    // Closed so that each of the following openings starts from a closed panel.
    m_wiring->closePanel();
    // The window's "联系客服" opens it, and so does the button of the
    // message dialogs over the window (the same request); "去充值" still
    // goes to the browser.
    QVERIFY(!m_wiring->isOpen());
    m_window->contactUs();
    QVERIFY(m_wiring->isOpen());
    m_wiring->closePanel();
    {
        // ScopedModalAnswer is expected to press the named button of the modal dialog opened
        // inside its scope; btnhelp opens the panel and launches no URL.
        ScopedModalAnswer answer("btnhelp");
        MessageDialog::showError(m_window, QString(), QStringLiteral("渲染失败"), QMessageBox::Cancel | QMessageBox::Discard);
    }
    QVERIFY(m_wiring->isOpen());
    QVERIFY(m_urls.urls.isEmpty());
    {
        // btncz goes to the browser: the URL handler gets the trade page.
        ScopedModalAnswer answer("btncz");
        MessageDialog::showMessage(m_window, QString(), QStringLiteral("余额不足"), QMessageBox::Cancel | QMessageBox::Save);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_urls.urls.size(), 1, 20000);
    QVERIFY(m_urls.urls.first().toString().contains(QLatin1String("client_login.html?r=trade")));
}

void TestMessagePanel::storedMessagesSurviveANewWindow()
{
    openPanel();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    m_sim.control("POST", QStringLiteral("/chat/messages"),
                  QJsonObject{{QStringLiteral("uid"), kUid},
                              {QStringLiteral("records"), QJsonArray{record(1, 2, QStringLiteral("跨窗口保存"), QStringLiteral("persist-1"), now)}}});
    QVERIFY(waitJs(QStringLiteral("document.querySelector('#entry-develop .entry-line').textContent === '跨窗口保存'")));
    // A new window and page; the connection is then refused, so the message can only come from the
    // store.
    newWindow();
    m_sim.control("POST", QStringLiteral("/chat/refuse"), QJsonObject{{QStringLiteral("on"), true}});
    openPanel(false);
    js(QStringLiteral("router.navigate('#/chat/develop');"));
    QVERIFY(waitJs(QStringLiteral("Array.from(document.querySelectorAll('#messages .bubble')).some(function (b) { return b.textContent === '跨窗口保存'; })")));
}

void TestMessagePanel::oldStoreMovedOverOnce()
{
    // What earlier versions of the page kept in local storage (the layout
    // localStorageDB 2.3.1 wrote), put there before the next page starts.
    openPanel();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The old layout keys rows by their ID as a string, with ID also inside each row.
    QJsonObject rows;
    const auto row = [&](int id, int iType, const QString &info, qint64 sendtime, int cType = 1) {
        QJsonObject r = record(cType, iType, info, QStringLiteral("old-%1").arg(id), sendtime);
        r.insert(QStringLiteral("ID"), id);
        rows.insert(QString::number(id), r);
    };
    // Newer than what the tests before stored, so the list shows them.
    row(1, 1, QStringLiteral("旧客服消息一"), now + 1000);
    // c_type 0 makes this the user's own question, shown as .mine below.
    row(2, 1, QStringLiteral("旧的我的提问"), now + 2000, 0);
    row(3, 3, QStringLiteral("旧福利"), now + 1500);
    // i_type 9 is no channel of the page, so it is left out of the move.
    row(4, 9, QStringLiteral("不认识的频道"), now + 2500);
    // ID 10 with auto_increment 11 makes the IDs non-contiguous.
    row(10, 1, QStringLiteral("旧客服消息三"), now + 3000);
    const QJsonObject old{
        {QStringLiteral("tables"),
         QJsonObject{{QStringLiteral("message"),
                      QJsonObject{{QStringLiteral("fields"),
                                   QJsonArray{"ID", "c_type", "i_type", "info_type", "info", "infoid", "sendtime", "touid", "uid"}},
                                  {QStringLiteral("auto_increment"), 11}}}}},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("message"), rows}}}};
    const QString oldText = QString::fromUtf8(QJsonDocument(old).toJson(QJsonDocument::Compact));
    // The whole old database becomes one JSON string inside a JavaScript literal, using the same
    // array-and-strip trick as in serviceChatRoundTrip.
    const QString setOld = QStringLiteral("localStorage.setItem('db_message_%1', %2); true")
                               .arg(kUid, QString::fromUtf8(QJsonDocument(QJsonArray{oldText}).toJson(QJsonDocument::Compact).mid(1).chopped(1)));
    // Written by the current page, so the next page finds it when it starts.
    QVERIFY(js(setOld).toBool());
    const QStringList before = storedInfos();

    // Moved in ID order 1, 2, 3, 10, not in send-time order, where 3 would come before 2.
    const QStringList moved{QStringLiteral("旧客服消息一"), QStringLiteral("旧的我的提问"), QStringLiteral("旧福利"),
                            QStringLiteral("旧客服消息三")};
    // Two rounds: the second shows that a restored old entry is removed again without a second
    // move.
    for (int round = 0; round < 2; ++round) {
        newWindow();
        // The connection is refused so that everything shown comes from the store.
        m_sim.control("POST", QStringLiteral("/chat/refuse"), QJsonObject{{QStringLiteral("on"), true}});
        openPanel(false);
        // Newest service record: ID 10, at now + 3000.
        QVERIFY(waitJs(QStringLiteral("document.querySelector('#entry-service .entry-line').textContent === '旧客服消息三'")));
        QCOMPARE(js(QStringLiteral("document.querySelector('#entry-news .entry-line').textContent")).toString(), QStringLiteral("旧福利"));
        QVERIFY(js(QStringLiteral("localStorage.getItem('db_message_%1') === null").arg(kUid)).toBool());
        // Moved once, in their order, after what the store held; the
        // unknown channel is left behind.
        QCOMPARE(storedInfos(), before + moved);
        js(QStringLiteral("router.navigate('#/chat/service');"));
        QVERIFY(waitJs(QStringLiteral("document.querySelectorAll('#messages .row').length >= 3")));
        // The last three service bubbles in send-time order: ID 1 (+1000), ID 2 (+2000), ID 10
        // (+3000).
        QCOMPARE(js(QStringLiteral("Array.from(document.querySelectorAll('#messages .bubble')).map(function (b) { return b.textContent; }).slice(-3).join('|')"))
                     .toString(),
                 QStringLiteral("旧客服消息一|旧的我的提问|旧客服消息三"));
        QCOMPARE(js(QStringLiteral("document.querySelectorAll('#messages .mine').length")).toInt() >= 1, true);
        // The old entry back again (as if removing it had failed): the mark
        // keeps it from being moved a second time.
        QVERIFY(js(setOld).toBool());
        // Switched off so that the next round's newWindow starts from an accepting server before
        // refusing again.
        m_sim.control("POST", QStringLiteral("/chat/refuse"), QJsonObject{{QStringLiteral("on"), false}});
    }
    newWindow();
    openPanel();
    // With a connection this time, the restored old entry is again removed and still not moved.
    QVERIFY(waitJs(QStringLiteral("localStorage.getItem('db_message_%1') === null").arg(kUid)));
    QCOMPARE(storedInfos(), before + moved);
}

void TestMessagePanel::longChatReadPageByPage()
{
    openPanel();
    // 130 messages of the development channel, a minute apart and newer
    // than what the tests before stored, written straight into the page's
    // store; four of them (28 to 31) in the same second, where the second
    // page ends.
    QVERIFY(js(QStringLiteral(
                   "window.__filled = false;"
                   "(function () {"
                   "  var open = indexedDB.open('message_%1');"
                   "  open.onsuccess = function () {"
                   "    var db = open.result, t = db.transaction('message', 'readwrite'), s = t.objectStore('message');"
                   "    var start = Math.floor(Date.now() / 1000) + 86400;"
                   "    for (var i = 0; i < 130; ++i)"
                   "      s.add({ c_type: 1, i_type: 2, info_type: 0, info: 'long-' + i, infoid: 'long-' + i,"
                   "              sendtime: i >= 28 && i <= 31 ? start + 28 * 60 : start + i * 60, touid: '%1', uid: '%1' });"
                   "    t.oncomplete = function () { db.close(); window.__filled = true; };"
                   "  };"
                   "})(); true")
                   .arg(kUid))
                .toBool());
    QVERIFY(waitJs(QStringLiteral("window.__filled")));
    const QString texts = QStringLiteral("Array.from(document.querySelectorAll('#messages .bubble')).map(function (b) { return b.textContent; })"
                                         ".filter(function (t) { return t.indexOf('long-') === 0; })");
    const QString rowCount = QStringLiteral("document.querySelectorAll('#messages .row').length");
    // expected(80) gives long-80 to long-129, the newest 50 of 130.
    const auto expected = [](int from) {
        QStringList list;
        for (int i = from; i < 130; ++i)
            list << QStringLiteral("long-%1").arg(i);
        return list;
    };
    js(QStringLiteral("router.navigate('#/chat/develop');"));
    // The newest 50 at first, scrolled to the end.
    QVERIFY(waitJs(QStringLiteral("document.querySelectorAll('#messages .row').length === 50")));
    QCOMPARE(js(texts).toStringList(), expected(80));
    // Scrolled to the bottom, within 2 pixels.
    QVERIFY(js(QStringLiteral("(function (m) { return m.scrollHeight - m.scrollTop - m.clientHeight < 2; })(document.getElementById('messages'))")).toBool());
    // Scrolling to the top reads the next older 50, keeping what was in
    // view where it was; then the rest (those of one second across the
    // page's end each once, and the older ones of the tests before).
    for (const int from : {30, 0}) {
        // The top bubble before loading, which must still be near the top of the view afterwards
        // (from -100 pixels to the view's height).
        const QString firstShown = js(QStringLiteral("document.querySelector('#messages .bubble').textContent")).toString();
        js(QStringLiteral("document.getElementById('messages').scrollTop = 0;"));
        QVERIFY(waitJs(QStringLiteral("%1.length === %2").arg(texts).arg(130 - from)));
        QCOMPARE(js(texts).toStringList(), expected(from));
        QVERIFY(js(QStringLiteral("(function (m) {"
                                  "  var b = Array.from(m.querySelectorAll('.bubble')).filter(function (x) { return x.textContent === '%1'; })[0];"
                                  "  var top = b.getBoundingClientRect().top - m.getBoundingClientRect().top;"
                                  "  return top >= -100 && top < m.clientHeight; })(document.getElementById('messages'))")
                       .arg(firstShown))
                    .toBool());
    }
    // Nothing older: scrolling up again reads nothing more.
    const int rows = js(rowCount).toInt();
    // At least 130, since records stored by earlier tests are also shown.
    QVERIFY(rows >= 130);
    js(QStringLiteral("document.getElementById('messages').scrollTop = 0;"));
    // A fixed wait, since nothing new should arrive.
    QTest::qWait(500);
    QCOMPARE(js(rowCount).toInt(), rows);
    // A message arriving now goes to the end, once.
    m_sim.control("POST", QStringLiteral("/chat/messages"),
                  QJsonObject{{QStringLiteral("uid"), kUid},
                              {QStringLiteral("records"), QJsonArray{record(1, 2, QStringLiteral("long-new"), QStringLiteral("long-new"), QDateTime::currentSecsSinceEpoch())}}});
    QVERIFY(waitJs(QStringLiteral("%1 === %2").arg(rowCount).arg(rows + 1)));
    QCOMPARE(js(texts).toStringList(), expected(0) << QStringLiteral("long-new"));
}

void TestMessagePanel::unusableStoreStillShows()
{
    openPanel();
    // The store taken away under the open page (a newer layout of the same
    // database): the page lets go, and what arrives is shown, not kept.
    QVERIFY(js(QStringLiteral(
                   "window.__taken = false;"
                   "(function () {"
                   "  var open = indexedDB.open('message_%1', 99);"
                   "  open.onupgradeneeded = function () {"
                   "    var db = open.result;"
                   "    Array.from(db.objectStoreNames).forEach(function (n) { db.deleteObjectStore(n); });"
                   "  };"
                   "  open.onsuccess = function () { open.result.close(); window.__taken = true; };"
                   "})(); true")
                   .arg(kUid))
                .toBool());
    QVERIFY(waitJs(QStringLiteral("window.__taken")));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto send = [&](const QString &id) {
        m_sim.control("POST", QStringLiteral("/chat/messages"),
                      QJsonObject{{QStringLiteral("uid"), kUid},
                                  {QStringLiteral("records"), QJsonArray{record(1, 2, QStringLiteral("存储不可用 ") + id, id, now)}}});
    };
    const auto post = [&](const QString &id) {
        send(id);
        // Waits for the develop entry line to show this id.
        return waitJs(QStringLiteral("document.querySelector('#entry-develop .entry-line').textContent === '存储不可用 %1'").arg(id));
    };
    QVERIFY(post(QStringLiteral("gone-1")));
    // Without a store the message is still shown and marks the develop entry.
    QVERIFY(js(QStringLiteral("document.getElementById('entry-develop').classList.contains('news')")).toBool());
    // A new page cannot open it at all (the version is newer than its own).
    newWindow();
    openPanel();
    QVERIFY(post(QStringLiteral("gone-2")));
    js(QStringLiteral("router.navigate('#/chat/develop');"));
    QVERIFY(waitJs(QStringLiteral("document.getElementById('chat').hidden === false")));
    send(QStringLiteral("gone-3"));
    QVERIFY(waitJs(QStringLiteral("Array.from(document.querySelectorAll('#messages .bubble')).some(function (b) { return b.textContent === '存储不可用 gone-3'; })")));
    // The database now has no message store, so storedRecords returns nothing.
    QVERIFY(storedInfos().isEmpty());
    // Gone for the tests after this one: the next page starts a new store.
    QVERIFY(js(QStringLiteral("window.__deleted = false; var d = indexedDB.deleteDatabase('message_%1');"
                              "d.onsuccess = function () { window.__deleted = true; }; true").arg(kUid)).toBool());
    QVERIFY(waitJs(QStringLiteral("window.__deleted")));
}

void TestMessagePanel::replacedSocketSaysNothing()
{
    openPanel();
    // Connection ids of the valid openings, in the order the server saw them.
    const auto valid = [this] {
        QList<int> ids;
        const QJsonArray openings = received().value(QLatin1String("openings")).toArray();
        for (const QJsonValue &o : openings) {
            if (o.toObject().value(QLatin1String("valid")).toBool())
                ids << o.toObject().value(QLatin1String("connection")).toInt();
        }
        return ids;
    };
    const int before = valid().size();
    // A second socket replaces the first; the first one's close is no news.
    js(QStringLiteral("connectSocket();"));
    QVERIFY(QTest::qWaitFor([&] { return valid().size() == before + 1; }, 30000));
    const QList<int> ids = valid();
    m_sim.control("POST", QStringLiteral("/chat/close"),
                  QJsonObject{{QStringLiteral("uid"), kUid}, {QStringLiteral("code"), 4000}, {QStringLiteral("connection"), ids.at(ids.size() - 2)}});
    // A fixed wait, then a check that no warning appeared.
    QTest::qWait(1500);
    QVERIFY(js(QStringLiteral("document.getElementById('warning').hidden === true")).toBool());
    // The current socket's own close is.
    m_sim.control("POST", QStringLiteral("/chat/close"),
                  QJsonObject{{QStringLiteral("uid"), kUid}, {QStringLiteral("code"), 4000}, {QStringLiteral("connection"), ids.last()}});
    QVERIFY(waitJs(QStringLiteral("document.getElementById('warning').hidden === false")));
}

void TestMessagePanel::screenshots()
{
    const QString dir = qEnvironmentVariable("SKYREND_SCREENSHOT_DIR");
    // Screenshots are taken only when a directory is given.
    if (dir.isEmpty())
        QSKIP("SKYREND_SCREENSHOT_DIR not set");
    QDir().mkpath(dir);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        // Set before newWindow, so the window and page are built in this skin.
        UserSettings::instance()->setSkin(skin);
        newWindow();
        m_sim.control("POST", QStringLiteral("/chat/messages"),
                      QJsonObject{{QStringLiteral("uid"), kUid},
                                  {QStringLiteral("offline"), true},
                                  {QStringLiteral("records"),
                                   QJsonArray{QString::fromUtf8(QJsonDocument(record(1, 3, cardInfo(0, QStringLiteral("https://www.skyrend.test/offer"), QStringLiteral("澜绘双十二福利")), QStringLiteral("shot-card-") + skin, QDateTime::currentSecsSinceEpoch() + 5, 1)).toJson(QJsonDocument::Compact)),
                                              QString::fromUtf8(QJsonDocument(record(1, 1, QStringLiteral("您好，请问有什么可以帮您？"), QStringLiteral("shot-svc"), now - 100)).toJson(QJsonDocument::Compact))}}});
        WebViewWidget *panel = openPanel();
        QVERIFY(waitJs(QStringLiteral("document.querySelector('#entry-news .entry-line').textContent === '澜绘双十二福利'")));
        const auto shoot = [&](const QString &name) {
            // Gives the page time to paint before the grab.
            QTest::qWait(800);
            const QRect r = panel->geometry();
            // Grabs that screen rectangle from the whole screen (window id 0), so the panel's own
            // top-level window is captured as shown.
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
            // Only the panel shot is checked for saving; a failed window shot goes unreported.
            QVERIFY(shot.save(dir + QStringLiteral("/panel-%1-%2.png").arg(name, skin)));
            const QRect w = m_window->frameGeometry();
            QGuiApplication::primaryScreen()->grabWindow(0, w.x(), w.y(), w.width(), w.height())
                .save(dir + QStringLiteral("/window-%1-%2.png").arg(name, skin));
        };
        shoot(QStringLiteral("list"));
        js(QStringLiteral("router.navigate('#/chat/news');"));
        QVERIFY(waitJs(QStringLiteral("document.querySelectorAll('#messages .card').length > 0")));
        shoot(QStringLiteral("card"));
        m_window->findChild<QPushButton *>(QStringLiteral("btnmsg"))->click();
        // Reopened against a refusing server to capture the warning, with typed text in the input.
        m_sim.control("POST", QStringLiteral("/chat/refuse"), QJsonObject{{QStringLiteral("on"), true}});
        openPanel(false);
        js(QStringLiteral("router.navigate('#/chat/service');"));
        QVERIFY(waitJs(QStringLiteral("document.getElementById('warning').hidden === false")));
        js(QStringLiteral("document.getElementById('input').value = '渲染一直在排队';"));
        shoot(QStringLiteral("warning"));
        // Switched back so that the next skin starts with an accepting server.
        m_sim.control("POST", QStringLiteral("/chat/refuse"), QJsonObject{{QStringLiteral("on"), false}});
    }
}

int main(int argc, char *argv[])
{
    // An application attribute that takes effect only if set before the QApplication is
    // constructed, hence it comes first here instead of through QTEST_MAIN.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMessagePanel test;
    // qExec runs the test slots in declaration order, so refusedPeers runs first.
    return QTest::qExec(&test, argc, argv);
}

#include "test_messagepanel.moc"
