// The WeChat and QQ login through the login loop's real steps, in the real
// sign-in window against the simulator's third-party stand-ins: the test
// plays the user's phone through the simulator's control interface and
// stands in for the password dialog and the main window.
#include "client/account/accountbinddialog.h"
#include "client/account/loginbookkeeping.h"
#include "client/account/reguser.h"
#include "client/account/wxlogin.h"
#include "client/app/loginloop.h"
#include "client/browser/browsermodule.h"
#include "client/app/sessionwindows.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/loghandler.h"
#include "client/net/loguploadqueue.h"
#include "client/net/api/serviceapi.h"
#include "client/resources/resources.h"
#include "client/shell/modalseam.h"
#include "client/shell/qlineeditex.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/store/usersync.h"
#include "client/web/webpage.h"
#include "client/web/webview.h"
#include "tests/support/simfixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// The simulator's demo account; ServiceApi::login with these values yields the demo uid and fresh
// tokens.
const QString DemoPhone = QStringLiteral("13800138000");
const QString DemoPassword = QStringLiteral("render123");

// What the login loop did, as the stand-in windows saw it.
struct Record
{
    // Counts calls to the password step; 1 means a session ran, 2 means the loop came back to it.
    int passwordDialogs = 0;
    int mainWindows = 0;
    // The uid, token and firstSync as they stood when the main window step ran.
    QString uid;
    QString token;
    bool firstSync = false;
    // Counts binding forms; regUserKind stays -1 until one appears.
    int regUsers = 0;
    int regUserKind = -1;
    QString regUserId;
};

} // namespace

class TestThirdPartyLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void servicePageRule_data();
    void servicePageRule();
    void loginLoop_data();
    void loginLoop();
    void widgetParameters();
    void viewTakesTheSignInPage();
    void qqPageByName();
    void noTokenAndNoCookieOfTheLastSession();
    void bindingPagesInTheRealWindow();
    void logsHoldNoSecrets();

private:
    // Waits (events flowing) until pred holds; false after timeoutMs.
    static bool waitFor(const std::function<bool()> &pred, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!pred()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(100);
        }
        return true;
    }
    // The simulator's third-party sessions; the code treats the last one as the newest.
    QJsonArray sessions() { return m_sim.control("GET", QStringLiteral("/thirdparty/sessions")).value(QLatin1String("sessions")).toArray(); }
    // The id of the newest session past `known` sessions whose QR page shows.
    QString newSession(int known)
    {
        // Waits up to the default 30 s for the list to grow past known and returns the last
        // session's id, or an empty string if none appears.
        QString id;
        waitFor([&] {
            const QJsonArray all = sessions();
            if (all.size() <= known)
                return false;
            id = all.last().toObject().value(QLatin1String("session")).toString();
            return true;
        });
        return id;
    }
    // Plays the user's phone on a session: scan, confirm, expire, cancel or forge, with optional
    // id, ret and result.
    QJsonObject act(const QJsonObject &body) { return m_sim.control("POST", QStringLiteral("/thirdparty/act"), body); }
    // Registers a third-party identity with the simulator; an empty uid leaves it unbound.
    void identity(const QString &kind, const QString &id, const QString &uid)
    {
        m_sim.control("POST", QStringLiteral("/thirdparty/identities"),
                      {{QStringLiteral("kind"), kind}, {QStringLiteral("id"), id}, {QStringLiteral("uid"), uid}});
    }
    static void clickClose(QDialog *dialog)
    {
        // Does nothing when the dialog has no btnclose button.
        if (auto *close = dialog->findChild<QPushButton *>(QStringLiteral("btnclose")))
            close->click();
    }

    // Runs the login loop once with the real WeChat/QQ steps; the password
    // dialog answers `choice` once and then ends the program.
    int runLoop(int choice, const std::function<void(WxLogin *)> &phone,
                const std::function<void(RegUser *)> &form = {});

    SimFixture m_sim;
    // Learnt in initTestCase from a password login of the demo account.
    QString m_demoUid;
    QString m_logFile;
    Record m_record;
    // The exec result of each sign-in window, in the order the windows closed.
    QList<int> m_windowResults;
};

void TestThirdPartyLogin::initTestCase()
{
    initResources();
    // The browser module's code is linked in: the test drives the sign-in
    // window itself (test_browsermodule loads the module).
    static BrowserModule browser;
    BrowserParts::install(&browser);
    // start() returns an empty string on success and an error message otherwise.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QString error;
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    // Logs in once through the API, only to learn the demo uid.
    const QString answer = ServiceApi::login(DemoPhone, DemoPassword);
    m_demoUid = QJsonDocument::fromJson(answer.toUtf8()).object().value(QLatin1String("uid")).toString();
    QVERIFY(!m_demoUid.isEmpty());
    m_logFile = QDir::temp().filePath(QStringLiteral("thirdparty-error.log"));
    // An old log is removed so that the log checks see this run only.
    QFile::remove(m_logFile);
    LogHandler::install(m_logFile);
    // The real upload: the simulator keeps what arrives.
    LogUploadQueue::install();
}

void TestThirdPartyLogin::cleanupTestCase()
{
    ModalSeam::clearHook();
    m_sim.stop();
}

void TestThirdPartyLogin::init()
{
    // Each test starts logged out, with the simulator's request list, its faults and the record
    // all cleared.
    m_sim.clearRequests();
    m_sim.clearFaults();
    m_record = Record();
    m_windowResults.clear();
    CConfig::instance()->setToken(QString());
    CUser::instance()->setUid(QString());
}

void TestThirdPartyLogin::cleanup()
{
    ModalSeam::clearHook();
}

int TestThirdPartyLogin::runLoop(int choice, const std::function<void(WxLogin *)> &phone,
                                 const std::function<void(RegUser *)> &form)
{
    LoginLoopSteps steps;
    SessionWindows::fill(steps);
    // The test opened and upgraded the database itself, so the loop's database steps become no-ops
    // or are dropped.
    steps.openDatabase = [](QString *) { return true; };
    steps.upgradeDatabase = nullptr;
    steps.closeDatabase = nullptr;
    steps.installPlugins = nullptr;
    // With choice 2 the first call returns 2 (WeChat) and every later one 0; passwordDialogs
    // counts the calls.
    steps.passwordLogin = [this, choice] { return m_record.passwordDialogs++ == 0 ? choice : 0; };
    steps.beginSession = nullptr;
    steps.endSession = nullptr;
    // The main window step only records the session's uid, token and firstSync and returns 0 at
    // once.
    steps.runMainWindow = [this] {
        ++m_record.mainWindows;
        m_record.uid = CUser::instance()->uid();
        m_record.token = CConfig::instance()->token();
        m_record.firstSync = CConfig::instance()->firstSync();
        return 0;
    };
    // Dialogs reach the hook instead of running on their own: a sign-in window gets the phone
    // script, a binding form is recorded, and it is shown only when a form script was given,
    // otherwise answered 0.
    ModalSeam::setHook([this, phone, form](QDialog *dialog) {
        if (auto *window = qobject_cast<WxLogin *>(dialog)) {
            // Deferred with singleShot(0) so the phone script runs inside exec's event loop, after
            // the window is up.
            QTimer::singleShot(0, window, [window, phone] { phone(window); });
            const int result = window->exec();
            m_windowResults << result;
            return result;
        }
        if (auto *reg = qobject_cast<RegUser *>(dialog)) {
            ++m_record.regUsers;
            m_record.regUserKind = reg->kind();
            m_record.regUserId = reg->thirdLoginId();
            if (!form)
                return 0;
            QTimer::singleShot(0, reg, [reg, form] { form(reg); });
            return reg->exec();
        }
        return dialog->exec();
    });
    return LoginLoop::run(steps);
}

void TestThirdPartyLogin::servicePageRule_data()
{
    // All three schemes, both hosts and both ports are tried so that only one combination counts
    // as the service page.
    QTest::addColumn<QString>("url"); // %1 the API port, %2 the static host's
    QTest::addColumn<bool>("counts");
    // Counts: https, host localhost by name, and the API port.
    QTest::newRow("API host by name") << "https://localhost:%1/v2.0/unAuth/processWXLogin?code=1" << true;
    // Host case does not matter.
    QTest::newRow("name in capitals") << "https://LOCALHOST:%1/x" << true;
    QTest::newRow("plain http") << "http://localhost:%1/x" << false;
    // The same machine by its address does not count: the host must be the name.
    QTest::newRow("by address") << "https://127.0.0.1:%1/x" << false;
    QTest::newRow("another port") << "https://localhost:%2/x" << false;
    // No port means the https default, not the API port.
    QTest::newRow("default port") << "https://localhost/x" << false;
    QTest::newRow("local page") << "qrc:/Resource/default/Wx/login.html" << false;
    // A host that merely begins with localhost does not count.
    QTest::newRow("look-alike host") << "https://localhost.evil.test:%1/x" << false;
    // Here everything before @ is user info, so the host is evil.test and the page does not count.
    QTest::newRow("user info") << "https://localhost:%1@evil.test/x" << false;
}

void TestThirdPartyLogin::servicePageRule()
{
    QFETCH(QString, url);
    QFETCH(bool, counts);
    // The ports are known only once the simulator runs, so they are put in here.
    url.replace(QLatin1String("%1"), QString::number(m_sim.port("api")));
    url.replace(QLatin1String("%2"), QString::number(m_sim.port("static")));
    QCOMPARE(WxLogin::isServicePage(QUrl(url)), counts);
}

void TestThirdPartyLogin::loginLoop_data()
{
    QTest::addColumn<int>("choice");       // the password dialog's answer: 2 WeChat, 3 QQ
    QTest::addColumn<QString>("boundUid");  // "demo": bound to the demo user; empty: unbound
    QTest::addColumn<QString>("action");    // confirm, confirm-bind, confirm-bind-close, expire, cancel, close, forge, bad2, bad1
    QTest::addColumn<int>("windowResult");
    QTest::addColumn<bool>("session");      // the main window ran

    // windowResult follows the ret the sign-in result carries: 2 for a token, 1 for an unbound
    // identity, 0 when the window is closed; bad2 and bad1 keep their ret but lack the token or
    // the id.
    QTest::newRow("WeChat bound") << 2 << "demo" << "confirm" << 2 << true;
    // The unbound identity leads to the binding form, which binds it to the demo user, so a
    // session follows.
    QTest::newRow("WeChat unbound, bound in the form") << 2 << "" << "confirm-bind" << 1 << true;
    QTest::newRow("WeChat unbound, form closed") << 2 << "" << "confirm-bind-close" << 1 << false;
    QTest::newRow("expired") << 2 << "demo" << "expire" << 0 << false;
    QTest::newRow("cancelled") << 2 << "demo" << "cancel" << 0 << false;
    QTest::newRow("closed") << 2 << "demo" << "close" << 0 << false;
    QTest::newRow("QQ bound") << 3 << "demo" << "confirm" << 2 << true;
    // A result from a page that is not the service page must be ignored and the window must stay
    // open.
    QTest::newRow("forged Accept") << 2 << "demo" << "forge" << 0 << false;
    // Ret 2 without a token: the window still returns 2, but no session starts.
    QTest::newRow("ret 2 without token") << 2 << "demo" << "bad2" << 2 << false;
    // Ret 1 with an empty result: no id, so no binding form.
    QTest::newRow("ret 1 without id") << 3 << "" << "bad1" << 1 << false;
}

void TestThirdPartyLogin::loginLoop()
{
    QFETCH(int, choice);
    QFETCH(QString, boundUid);
    QFETCH(QString, action);
    QFETCH(int, windowResult);
    QFETCH(bool, session);

    const QString kind = choice == 2 ? QStringLiteral("wx") : QStringLiteral("qq");
    // A per-row identity id: "WeChat bound" gives "wx-WeChat_bound", so rows never share binding
    // state in the simulator.
    const QString id = kind + QStringLiteral("-") + QString::fromLatin1(QTest::currentDataTag()).simplified().replace(QLatin1Char(' '), QLatin1Char('_'));
    identity(kind, id, boundUid == QLatin1String("demo") ? m_demoUid : QString());
    // Sessions before the window opens; newSession waits past this count for the window's own
    // session.
    const int known = sessions().size();
    // With the server's syncid stored for the user, no first synchronisation.
    saveSyncId(m_demoUid, choice == 3 ? QStringLiteral("1") : QString());

    // Only the forge row can set this to false.
    bool stayedOpen = true;
    const auto phone = [&, this](WxLogin *window) {
        const QString sid = newSession(known);
        // If no QR session appears, the window is closed so exec returns and the comparisons fail
        // instead of the test hanging.
        if (sid.isEmpty()) {
            clickClose(window);
            return;
        }
        QTest::qWait(300);
        if (action.startsWith(QLatin1String("confirm"))) {
            // Scans with the identity and then confirms, as the real phone does in two steps.
            act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("scan")}, {QStringLiteral("id"), id}});
            act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("confirm")}});
        } else if (action == QLatin1String("bad2")) {
            act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("confirm")}, {QStringLiteral("id"), id},
                 {QStringLiteral("ret"), 2}, {QStringLiteral("result"), QStringLiteral("{\"errcode\":0,\"uid\":\"%1\"}").arg(m_demoUid)}});
        } else if (action == QLatin1String("bad1")) {
            act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("confirm")}, {QStringLiteral("id"), id},
                 {QStringLiteral("ret"), 1}, {QStringLiteral("result"), QStringLiteral("{}")}});
        } else if (action == QLatin1String("forge")) {
            // A real token is fetched and then cleared from the client, so the forged page carries
            // a valid token that must still be refused.
            const QString token = QJsonDocument::fromJson(ServiceApi::login(DemoPhone, DemoPassword).toUtf8())
                                      .object().value(QLatin1String("token")).toString();
            CConfig::instance()->setToken(QString());
            act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("forge")}, {QStringLiteral("ret"), 2},
                 {QStringLiteral("result"), QStringLiteral("{\"errcode\":0,\"token\":\"%1\",\"uid\":\"%2\",\"syncid\":\"1\"}").arg(token, m_demoUid)}});
            // The forging page reaches the bridge; the window must stay.
            waitFor([window] { return window->page()->url().path().startsWith(QLatin1String("/thirdparty/forge")); }, 15000);
            // The bridge was reached and the call ignored.
            waitFor([this] {
                QFile log(m_logFile);
                // This log line shows the page reached the bridge and its result was dropped.
                return log.open(QIODevice::ReadOnly) && log.readAll().contains("忽略非服务页面的登录结果");
            }, 15000);
            QTest::qWait(500);
            stayedOpen = window->isVisible();
            clickClose(window);
        } else if (action == QLatin1String("expire") || action == QLatin1String("cancel")) {
            act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), action}});
            if (action == QLatin1String("cancel")) {
                // A fresh QR: a new session of the same page.
                QVERIFY(!newSession(known + 1).isEmpty());
            } else {
                QTest::qWait(1000);
            }
            clickClose(window);
        } else {
            clickClose(window);
        }
    };
    const auto form = [&, this](RegUser *reg) {
        // Closing the form leaves the identity unbound, so no session starts.
        if (action == QLatin1String("confirm-bind-close")) {
            reg->findChild<QPushButton *>(QStringLiteral("btnclose"))->click();
            return;
        }
        reg->findChild<QLineEditEx *>(QStringLiteral("edtphone"))->setText(DemoPhone);
        reg->findChild<QPushButton *>(QStringLiteral("btnnext"))->click();
        // The phone check runs on the form's own worker: its page comes later.
        QTest::qWaitFor([reg] { return !reg->isBusy(); }, 15000);
        reg->findChild<QLineEditEx *>(QStringLiteral("edtpassword"))->setText(DemoPassword);
        reg->findChild<QPushButton *>(QStringLiteral("btnbinding"))->click();
    };

    // The loop ends with 0 in every row, session or not.
    QCOMPARE(runLoop(choice, phone, form), 0);
    QCOMPARE(m_windowResults, QList<int>{windowResult});
    QVERIFY(stayedOpen);
    if (action == QLatin1String("forge")) {
        QFile log(m_logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The logged address shows which page was refused.
        QVERIFY(log.readAll().contains("忽略非服务页面的登录结果: https://localhost:"));
    }
    QCOMPARE(m_record.mainWindows, session ? 1 : 0);
    // Without a session the loop went back to the password dialog.
    QCOMPARE(m_record.passwordDialogs, session ? 1 : 2);
    if (session) {
        // The demo user has no stored syncid (saved below for QQ only).
        QCOMPARE(m_record.firstSync, choice == 2);
        QCOMPARE(m_record.uid, m_demoUid);
        QVERIFY(!m_record.token.isEmpty());
        QCOMPARE(CUser::instance()->phone(), DemoPhone);
    } else {
        // Without a session neither the token nor the uid stays behind.
        QVERIFY(CConfig::instance()->token().isEmpty());
        QVERIFY(CUser::instance()->uid().isEmpty());
    }
    // The form appears only for ret 1 with an id; its kind is 0 for WeChat and 1 for QQ, and it
    // carries the identity id.
    if (windowResult == 1 && action != QLatin1String("bad1")) {
        QCOMPARE(m_record.regUsers, 1);
        QCOMPARE(m_record.regUserKind, choice == 2 ? 0 : 1);
        QCOMPARE(m_record.regUserId, id);
    } else {
        QCOMPARE(m_record.regUsers, 0);
    }
    if (action == QLatin1String("confirm-bind")) {
        // The simulator's identity list must now bind this id to the demo uid.
        const QJsonArray all = m_sim.control("GET", QStringLiteral("/thirdparty/identities")).value(QLatin1String("identities")).toArray();
        bool bound = false;
        for (const QJsonValue &i : all)
            bound = bound || (i.toObject().value(QLatin1String("id")).toString() == id
                              && i.toObject().value(QLatin1String("uid")).toString() == m_demoUid);
        QVERIFY(bound);
    }
}

void TestThirdPartyLogin::widgetParameters()
{
    const int known = sessions().size();
    QJsonObject seen;
    // The window is closed as soon as its session appears, so only the parameters of the QR page
    // are looked at.
    runLoop(2, [&, this](WxLogin *window) {
        newSession(known);
        seen = sessions().last().toObject();
        clickClose(window);
    });
    const QString api = QStringLiteral("https://localhost:%1").arg(m_sim.port("api"));
    const QJsonObject params = seen.value(QLatin1String("params")).toObject();
    QCOMPARE(params.value(QLatin1String("appid")).toString(), QStringLiteral("wx-sim-appid"));
    QCOMPARE(params.value(QLatin1String("scope")).toString(), QStringLiteral("snsapi_login"));
    QCOMPARE(params.value(QLatin1String("redirect_uri")).toString(), api + QStringLiteral("/v2.0/unAuth/processWXLogin"));
    // The login page passes an empty state.
    QCOMPARE(params.value(QLatin1String("state")).toString(), QString());
    QCOMPARE(params.value(QLatin1String("style")).toString(), QStringLiteral("black"));
    QCOMPARE(params.value(QLatin1String("href")).toString(), api + QStringLiteral("/html/static/wx.css"));
    // The login page hands its address percent-encoded.
    QVERIFY2(seen.value(QLatin1String("rawQuery")).toString().contains(
                 QStringLiteral("redirect_uri=https%3A%2F%2Flocalhost%3A%1%2Fv2.0%2FunAuth%2FprocessWXLogin").arg(m_sim.port("api"))),
             qPrintable(seen.value(QLatin1String("rawQuery")).toString()));
    // Still waiting: the phone never acted on this session.
    QCOMPARE(seen.value(QLatin1String("state")).toString(), QStringLiteral("waiting"));
}

void TestThirdPartyLogin::viewTakesTheSignInPage()
{
    // The window's view shows, queues scripts for and reports the loads of
    // the sign-in page (on its own profile), not a page of its own.
    WxLogin window(QUrl(QStringLiteral("https://localhost:1/sign")));
    QCOMPARE(window.view()->webPage(), window.page());
    QCOMPARE(window.view()->page(), static_cast<QWebEnginePage *>(window.page()));
    QSignalSpy loaded(window.view(), &WebView::pageLoaded);
    window.view()->runScript(QStringLiteral("document.title = 'x';"));
    // The script is held in the queue while the page loads and is gone once the load has ended,
    // even a failed one.
    QCOMPARE(window.view()->queuedScripts(), 1);
    QVERIFY(loaded.wait(60000));
    QCOMPARE(loaded.first().first().toBool(), false);
    QCOMPARE(window.view()->queuedScripts(), 0);
}

void TestThirdPartyLogin::qqPageByName()
{
    // The API base uses the address, yet the QQ page must be requested by the name localhost, as
    // the Host header check below shows.
    QVERIFY(CConfig::instance()->apiBase().contains(QLatin1String("127.0.0.1")));
    const int known = sessions().size();
    runLoop(3, [&, this](WxLogin *window) {
        newSession(known);
        clickClose(window);
    });
    const QJsonArray pages = m_sim.requests(QStringLiteral("/v2.0/unAuth/ThirdLogin"));
    QCOMPARE(pages.size(), 1);
    // method=1 selects the QQ page.
    QCOMPARE(pages.first().toObject().value(QLatin1String("query")).toString(), QStringLiteral("method=1"));
    QCOMPARE(pages.first().toObject().value(QLatin1String("headers")).toObject().value(QLatin1String("Host")).toString(),
             QStringLiteral("localhost:%1").arg(m_sim.port("api")));
}

void TestThirdPartyLogin::noTokenAndNoCookieOfTheLastSession()
{
    // The demo user was logged in (and logged out: the loop shows the
    // password dialog again with the token still held).
    const QJsonObject login = QJsonDocument::fromJson(ServiceApi::login(DemoPhone, DemoPassword).toUtf8()).object();
    // Token, uid, name and password of a previous session are set in the client before the loop
    // runs.
    CConfig::instance()->setToken(login.value(QLatin1String("token")).toString());
    CUser::instance()->setUid(m_demoUid);
    CUser::instance()->setUsername(DemoPhone);
    CUser::instance()->setPassword(DemoPassword);
    // Only the requests of this test are checked further down.
    m_sim.clearRequests();

    const QString id = QStringLiteral("wx-cookie-check");
    identity(QStringLiteral("wx"), id, QString());
    // Round 0 confirms the unbound identity so the binding form opens and checks the old user is
    // gone; round 1 opens a new window whose session must carry no cookies.
    for (int round = 0; round < 2; ++round) {
        const int known = sessions().size();
        runLoop(2,
                [&, this](WxLogin *window) {
                    const QString sid = newSession(known);
                    if (round == 0) {
                        act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("confirm")}, {QStringLiteral("id"), id}});
                        // No close: the result ends the window, and the form follows.
                        return;
                    }
                    QTest::qWait(1500);
                    clickClose(window);
                },
                [](RegUser *reg) {
                    // During the binding form the last user is gone.
                    QVERIFY(CConfig::instance()->token().isEmpty());
                    QVERIFY(CUser::instance()->password().isEmpty());
                    reg->findChild<QLineEditEx *>(QStringLiteral("edtphone"))->setText(DemoPhone);
                    reg->findChild<QPushButton *>(QStringLiteral("btnnext"))->click();
                    reg->findChild<QPushButton *>(QStringLiteral("btnclose"))->click();
                });
        // The record and window results are reset between the two rounds.
        m_record = Record();
        m_windowResults.clear();
    }

    const QJsonArray all = m_sim.control("GET", QStringLiteral("/requests")).value(QLatin1String("requests")).toArray();
    int signInRequests = 0;
    for (const QJsonValue &value : all) {
        const QJsonObject r = value.toObject();
        const QString path = r.value(QLatin1String("path")).toString();
        const QJsonObject headers = r.value(QLatin1String("headers")).toObject();
        // No request on the sign-in paths carries an Authorization header.
        if (path.startsWith(QLatin1String("/v2.0/unAuth/")) || path.startsWith(QLatin1String("/thirdparty/"))
            || path.startsWith(QLatin1String("/html/"))) {
            ++signInRequests;
            QVERIFY2(!headers.contains(QLatin1String("Authorization")), qPrintable(path));
        }
    }
    // Two rounds of QR pages and polls give at least four such requests.
    QVERIFY(signInRequests >= 4);
    // The second window's QR page and polls came without the first's cookie.
    const QJsonArray list = sessions();
    QVERIFY(list.size() >= 2);
    QCOMPARE(list.last().toObject().value(QLatin1String("cookies")).toArray().size(), 0);
}

void TestThirdPartyLogin::bindingPagesInTheRealWindow()
{
    const QJsonObject login = QJsonDocument::fromJson(ServiceApi::login(DemoPhone, DemoPassword).toUtf8()).object();
    CConfig::instance()->setToken(login.value(QLatin1String("token")).toString());
    CUser::instance()->setUid(m_demoUid);
    const QString id = QStringLiteral("wx-real-bind");
    // A fresh unbound identity for the binding.
    identity(QStringLiteral("wx"), id, QString());
    // The rows above left the demo user bound to some WeChat identity.
    QVERIFY(LoginBookkeeping::refreshUserProfile());
    if (!CUser::instance()->wxunionid().isEmpty())
        identity(QStringLiteral("wx"), CUser::instance()->wxunionid(), QString());
    QVERIFY(LoginBookkeeping::refreshUserProfile());
    QVERIFY(CUser::instance()->wxunionid().isEmpty());

    QStringList notices;
    QStringList titles;
    QJsonObject seen;
    // Sign-in windows get the confirm script and their titles recorded; the text of each
    // FloatDialog is recorded; every other dialog is answered 0 without being shown.
    ModalSeam::setHook([&, this](QDialog *dialog) {
        if (auto *window = qobject_cast<WxLogin *>(dialog)) {
            titles << window->windowTitle();
            const int known = sessions().size();
            QTimer::singleShot(0, window, [&, this, known] {
                const QString sid = newSession(known);
                seen = sessions().last().toObject();
                act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("confirm")}, {QStringLiteral("id"), id}});
            });
            return window->exec();
        }
        if (dialog->objectName() == QLatin1String("FloatDialog"))
            notices << dialog->findChild<QLabel *>(QStringLiteral("lbltext"))->text();
        return 0;
    });
    const QString api = QStringLiteral("https://localhost:%1").arg(m_sim.port("api"));

    QPointer<AccountBindDialog> dialog = new AccountBindDialog;
    dialog->show();
    // The first click binds, the second click further down unbinds.
    dialog->wxButton()->click();
    // The binding request runs on the dialog's own worker.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy(), 15000);
    QCOMPARE(titles, QStringList{QStringLiteral("绑定微信")});
    // The binding pages hand their addresses plain.
    QVERIFY2(seen.value(QLatin1String("rawQuery")).toString().contains(QStringLiteral("redirect_uri=") + api + QStringLiteral("/v2.0/unAuth/getWXUnionid&")),
             qPrintable(seen.value(QLatin1String("rawQuery")).toString()));
    QCOMPARE(notices, QStringList{QStringLiteral("微信绑定成功")});
    // After the binding the user profile holds the identity id.
    QCOMPARE(CUser::instance()->wxunionid(), id);
    QVERIFY(dialog->wxButton()->property("isbind").toBool());

    dialog->wxButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy(), 15000);
    QCOMPARE(titles.last(), QStringLiteral("解除绑定微信"));
    QVERIFY2(seen.value(QLatin1String("rawQuery")).toString().contains(QStringLiteral("redirect_uri=") + api + QStringLiteral("/v2.0/unAuth/unbindWXLogin&")),
             qPrintable(seen.value(QLatin1String("rawQuery")).toString()));
    QCOMPARE(notices.last(), QStringLiteral("微信解绑成功"));
    QVERIFY(CUser::instance()->wxunionid().isEmpty());
    QVERIFY(!dialog->wxButton()->property("isbind").toBool());
    // The dialog is deleted here because it was created without a parent.
    delete dialog.data();
}

void TestThirdPartyLogin::logsHoldNoSecrets()
{
    // After the runs above (login, binding, registration of this program
    // and the forged page), nothing secret reached the log or the uploads.
    const QString phone = QStringLiteral("13900000077");
    // A new phone and password, so a registration takes place, not a login.
    const QString password = QStringLiteral("Secret-pw-77");
    const QString id = QStringLiteral("wx-register-log");
    identity(QStringLiteral("wx"), id, QString());
    const int known = sessions().size();
    QString code;
    // The sign-in window is not closed by the phone script: the result ends it, and the
    // registration form follows.
    runLoop(2,
            [&, this](WxLogin *) {
                const QString sid = newSession(known);
                act({{QStringLiteral("session"), sid}, {QStringLiteral("action"), QStringLiteral("confirm")}, {QStringLiteral("id"), id}});
            },
            [&, this](RegUser *reg) {
                reg->findChild<QLineEditEx *>(QStringLiteral("edtphone"))->setText(phone);
                // Each request runs on the form's own worker: one at a time.
                const auto settle = [reg] { QTest::qWaitFor([reg] { return !reg->isBusy(); }, 15000); };
                reg->findChild<QPushButton *>(QStringLiteral("btnnext"))->click();
                settle();
                reg->findChild<QPushButton *>(QStringLiteral("btnauthcode"))->click();
                settle();
                // The simulator hands out the code it sent to the phone.
                code = m_sim.control("GET", QStringLiteral("/authcodes?phone=") + phone).value(QLatin1String("code")).toString();
                reg->findChild<QLineEditEx *>(QStringLiteral("edtauthcode"))->setText(code);
                reg->findChild<QLineEditEx *>(QStringLiteral("edtpassword2"))->setText(password);
                reg->findChild<QPushButton *>(QStringLiteral("btnreg"))->click();
            });
    QCOMPARE(m_record.mainWindows, 1);
    QVERIFY(!code.isEmpty());
    const QString token = m_record.token;
    QStringList signInCodes;
    // The codes the sign-in sessions received; none of them may appear in the log.
    for (const QJsonValue &s : sessions()) {
        const QString one = s.toObject().value(QLatin1String("code")).toString();
        if (!one.isEmpty())
            signInCodes << one;
    }
    QVERIFY(!signInCodes.isEmpty());
    // Some noise of the sign-in so that the log is not trivially empty.
    qInfo("第三方登录测试结束");

    // Waits until every upload has finished, so the feedback list is complete.
    QVERIFY(waitFor([] { return LogUploadQueue::running() == 0 && LogUploadQueue::queued() == 0; }));
    const QJsonArray reports = m_sim.control("GET", QStringLiteral("/feedback")).value(QLatin1String("reports")).toArray();
    const QString uploaded = QString::fromUtf8(QJsonDocument(reports).toJson());
    QVERIFY(uploaded.contains(QStringLiteral("第三方登录测试结束")));
    QFile file(m_logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The log file and the uploaded reports are searched together.
    const QString log = QString::fromUtf8(file.readAll()) + uploaded;
    // This line from the forge row shows the log covers the earlier runs too.
    QVERIFY(log.contains(QStringLiteral("忽略非服务页面的登录结果")));
    QVERIFY(!log.contains(token));
    QVERIFY(!log.contains(password));
    QVERIFY(!log.contains(DemoPassword));
    for (const QString &one : signInCodes)
        QVERIFY2(!log.contains(one), qPrintable(one));
    QVERIFY(!log.contains(QStringLiteral("authcode=") + code));
    // No sign-in code of any kind may appear as a URL query.
    QVERIFY(!log.contains(QStringLiteral("?code=")));
}

QTEST_MAIN(TestThirdPartyLogin)
#include "test_thirdpartylogin.moc"
