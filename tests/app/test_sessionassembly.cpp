// A session and its windows against the service simulator: the exit codes
// with the session's workers ended at log-out and quit but kept, and
// re-attached, across a skin change; hiding to the tray, the tab counters and
// their dots, the account panel and sign-in, the midnight reset, the web
// hand-over links and the avatar. With SKYREND_SCREENSHOT_DIR set it also
// saves pictures of the login dialog and the main window in both skins.
#include "client/account/accountarea.h"
#include "client/account/avatarcache.h"
#include "client/account/loginbookkeeping.h"
#include "client/account/logindialog.h"
#include "client/account/rememberedlogin.h"
#include "client/account/signresetclock.h"
#include "client/account/userinfo.h"
#include "client/app/loginloop.h"
#include "client/app/session.h"
#include "client/app/sessionwindows.h"
#include "client/net/startuplookups.h"
#include "client/pipeline/submissionpipeline.h"
#include "client/settings/settings.h"
#include "client/app/sessionview.h"
#include "client/views/taskdetail.h"
#include "client/views/tasklist.h"
#include <QTabWidget>
#include <QListWidget>
#include "client/net/api/serviceapi.h"
#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/linksignature.h"
#include "client/net/httpaccess.h"
#include "client/resources/resources.h"
#include "client/shell/mainwindow.h"
#include "client/shell/mymenu.h"
#include "client/shell/radiobuttonex.h"
#include "client/shell/shadowform.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/store/settingsstore.h"
#include "client/store/storeconnection.h"
#include "client/store/workjournal.h"
#include "tests/support/pluginsocket.h"
#include "tests/support/simfixture.h"
#include "tests/support/storefixture.h"
#include "tests/shell/modalanswer.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Stands in for the desktop's URL handler: webHandOver registers open() for the http and https
// schemes, so every link an AccountArea action opens is recorded here instead of leaving the
// process.
class UrlCapture : public QObject
{
    Q_OBJECT
public:
    // Kept in the order open() was called; webHandOver reads entries by position, so it must call
    // the AccountArea actions in the same order as its list of expected pages.
    QList<QUrl> urls;
public slots:
    // QDesktopServices::setUrlHandler calls this by its name "open" through the meta-object
    // system, so it has to stay a slot with that name and a single QUrl argument.
    void open(const QUrl &url) { urls.append(url); }
};

// The tests share one simulator, one database and one logged-in user, all set up in initTestCase.
// QtTest calls init before every test function, so each test starts with no simulator faults, an
// empty request log and the default skin.
class TestSessionAssembly : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void exitCodes_data();
    void exitCodes();
    void closeHidesToTray();
    void tabDots_data();
    void tabDots();
    void countersFromStore();
    void accountPanelKeepsProfileOnFailure();
    void signIn();
    void midnightReset();
    void webHandOver();
    void avatarDownloaded();
    void sessionFollowsTheService();
    void logOutLeavesNoWorkerAndNoPolls();
    void skinChangeKeepsASubmissionRunning();
    void heldJobRequestLeavesTheWindowFree();
    void quitWithASubmissionRunningAsksAndKeepsIt();
    void detailPageOpensAndCloses();
    void settingsPageOpensAndCloses();
    void cacheClearingStartsFresh();
    void screenshots();

private:
    // Logs in through the real service call and bookkeeping. Tests that log out or empty the store
    // call it again so that later tests still have a user.
    void login();
    // Runs the application's event loop with a window until it ends; act
    // runs once the window is initialised. Returns the exit code (4242 when
    // nothing ended it within the bound).
    int runWindow(Session &session, const std::function<void(SessionView *)> &act);
    // The same with a session of its own, ended when the window has.
    int runWindow(const std::function<void(SessionView *)> &act);
    // A plug-in message for a scene of one file of `bytes` in `dir`.
    static QByteArray sceneMessage(const QTemporaryDir &dir, const QString &name, int bytes);

    // Started once in initTestCase and stopped in cleanupTestCase. Its fault list and request log
    // are reset in init, so request counts inside a test only include that test's traffic.
    SimFixture m_sim;
};

// The database is opened and upgraded before the first login. The final check pins the user id
// 10001, which later tests put into paths such as /v2.0/user/10001 and use in the avatar and link
// checks.
void TestSessionAssembly::initTestCase()
{
    initResources();
    // start() reports failure as a message; an empty string means the simulator is up.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QString error;
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    login();
    QCOMPARE(CUser::instance()->uid(), QStringLiteral("10001"));
}

void TestSessionAssembly::cleanupTestCase()
{
    m_sim.stop();
}

// Resetting the skin here matters for exitCodes: its "same skin" row relies on "default" already
// being set, so that asking for it changes nothing.
void TestSessionAssembly::init()
{
    m_sim.clearFaults();
    m_sim.clearRequests();
    UserSettings::instance()->setSkin(QStringLiteral("default"));
}

// CLoginResult::errcode 0 is the success the comparison requires; anything else fails the test
// right here, before any window is built on a missing user.
void TestSessionAssembly::login()
{
    const CLoginResult result = LoginBookkeeping::completeFromAnswer(
        ServiceApi::login(QStringLiteral("13800138000"), QStringLiteral("render123")));
    QCOMPARE(result.errcode, 0);
}

// Builds a SessionView over the given session and runs the application's event loop until
// something calls QCoreApplication::exit: quit, reboot, changeUser, changeskin, or the bound. act
// is posted to the window MainWindow::InitializeDelayMs plus 200 ms after showing it, so it runs
// after the window's delayed setup.
int TestSessionAssembly::runWindow(Session &session, const std::function<void(SessionView *)> &act)
{
    SessionView *view = new SessionView(&session);
    // Held through a QPointer because the window can be destroyed while the loop runs; the delete
    // after exec only happens when it is still alive.
    QPointer<MainWindow> window = view->window();
    window->show();
    // The bound guards against a window that never ends; it does not run
    // while act waits for what it needs, however slow the machine is.
    QTimer bound;
    // One timer serves as the bound both before and after act; on timeout it ends exec with 4242.
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(4242); });
    // The window is the context object. If exec ends and the window is deleted before the delay
    // passes, this lambda, which holds a reference to the local bound, never runs. After act
    // returns, the window has 20 s to end.
    QTimer::singleShot(MainWindow::InitializeDelayMs + 200, window, [view, act, &bound] {
        bound.stop();
        act(view);
        bound.start(20000);
    });
    // Covers the wait for the window's delayed setup before act runs.
    bound.start(60000);
    const int code = QApplication::exec();
    if (window)
        delete window.data();
    return code;
}

// The Session is local here, so its workers end when this function returns, after the window has
// already gone.
int TestSessionAssembly::runWindow(const std::function<void(SessionView *)> &act)
{
    Session session;
    return runWindow(session, act);
}

// Each row pairs an action with the code exec must return. quit returns 0. reboot and changeUser
// share the log-out code. A change to another skin returns its own code. The skin that is already
// set ends nothing, so exec only ends when the test's own 300 ms timer exits with 4242.
void TestSessionAssembly::exitCodes_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code");
    QTest::newRow("quit") << QStringLiteral("quit") << 0;
    QTest::newRow("log-out") << QStringLiteral("reboot") << -123456789;
    QTest::newRow("user change") << QStringLiteral("changeUser") << -123456789;
    QTest::newRow("skin change") << QStringLiteral("dark") << -987654321;
    // "default" is what init sets, so this row asks for no change at all.
    QTest::newRow("same skin") << QStringLiteral("default") << 4242;
}

void TestSessionAssembly::exitCodes()
{
    QFETCH(QString, action);
    QFETCH(int, code);
    // A remembered login is stored first. The check after the window can then show that the
    // log-out codes clear it while quit and a skin change keep it.
    RememberedLogin row;
    row.username = QStringLiteral("13800138000");
    row.password = QStringLiteral("render123");
    row.remember = 1;
    QVERIFY(row.save());

    auto session = std::make_unique<Session>();
    // Captured before any window exists so that, after a skin change, the session's thread list
    // can be compared with this one.
    const QList<QThread *> workers = session->threads();
    QVERIFY(!workers.isEmpty());
    // QPointer lets the test see each QThread object deleted once the session is destroyed.
    QList<QPointer<QThread>> threads;
    int finished = 0;
    for (QThread *thread : workers) {
        threads.append(thread);
        // The lambda counts finished signals by reference. session.reset() below ends every thread
        // while finished is still in scope, and the null checks confirm no thread outlives it.
        QObject::connect(thread, &QThread::finished, [&finished] { ++finished; });
    }
    const int result = runWindow(*session, [action](SessionView *v) {
        MainWindow *w = v->window();
        // Each branch calls one MainWindow entry point. For "default" the comma expression also
        // arms a 300 ms exit with 4242, because that skin change is expected not to end the loop
        // itself.
        if (action == QLatin1String("quit"))
            w->quit();
        else if (action == QLatin1String("reboot"))
            w->reboot();
        else if (action == QLatin1String("changeUser"))
            w->changeUser();
        else if (action == QLatin1String("default"))
            w->changeskin(action), QTimer::singleShot(300, [] { QCoreApplication::exit(4242); });
        else
            w->changeskin(action);
    });
    // For the "same skin" row a result of 4242 proves that neither the window nor changeskin ended
    // exec.
    QCOMPARE(result, code);

    // This branch only runs for the skin-change code: the session outlived its window and gets a
    // second one.
    if (code == -987654321) {
        // A skin change ends the window, not the session: the same workers
        // run on, and the next window of the session is attached to them.
        QCOMPARE(session->threads(), workers);
        for (const auto &thread : threads)
            QVERIFY(thread && thread->isRunning());
        QCOMPARE(finished, 0);
        // Setting the signed flag before the second window makes its panel start checked;
        // ChangeSignStatus must then clear it.
        CUser::instance()->setIsSignIn(1);
        const int second = runWindow(*session, [&session](SessionView *v) {
            auto *sign = v->accountArea()->accountPanel()->findChild<QPushButton *>(QStringLiteral("btnsign"));
            // The panel is filled after the flag is set, so the checked state reflects CUser as it
            // is at that moment.
            v->accountArea()->fillAccountPanel();
            QVERIFY(sign->isChecked());
            // The session's midnight clock reaches the new window's panel.
            session->signResetClock()->ChangeSignStatus();
            QVERIFY(!sign->isChecked() && sign->isEnabled());
            v->window()->quit();
        });
        QCOMPARE(second, 0);
    }
    // Destroying the session is what ends its workers in every row. The finished count must equal
    // the thread count, and every QPointer must read null, meaning the QThread objects were
    // deleted as well.
    session.reset();
    QCOMPARE(finished, threads.size());
    for (const auto &thread : threads)
        QVERIFY(thread.isNull());

    // Only the log-out code clears the remembered login. Quit, skin change and the 4242 row must
    // leave it in place.
    const bool loggedOut = code == -123456789;
    QCOMPARE(RememberedLogin::load().username.isEmpty(), loggedOut);
    if (code == -987654321) {
        QCOMPARE(UserSettings::instance()->skin(), QStringLiteral("dark"));
        // The skin change is in the settings row without anyone saving it.
        QCOMPARE(StoreFixture::scalar(QStringLiteral("select skin from settings")).toString(), QStringLiteral("dark"));
        // Setting the skin back writes the row again, as the next check shows, so later tests
        // start on the default skin.
        UserSettings::instance()->setSkin(QStringLiteral("default"));
        QCOMPARE(StoreFixture::scalar(QStringLiteral("select skin from settings")).toString(), QStringLiteral("default"));
    }
}

// Closing the window hides it and its four shadow forms instead of ending exec. A tray Trigger or
// DoubleClick shows them again, while Context leaves the window hidden.
void TestSessionAssembly::closeHidesToTray()
{
    const int code = runWindow([](SessionView *v) {
        MainWindow *w = v->window();
        // Four shadow forms go with the main window; each must follow its visibility.
        QCOMPARE(w->shadowWindows().size(), 4);
        for (ShadowForm *s : w->shadowWindows())
            QVERIFY(s->isVisible());
        // exec keeps running after close(): the window only hides, and the quit at the end
        // supplies the exit code 0.
        w->close();
        QVERIFY(w->isHidden());
        for (ShadowForm *s : w->shadowWindows())
            QVERIFY(s->isHidden());
        w->findChild<QPushButton *>(QStringLiteral("btnclose"));
        w->on_activatedSysTrayIcon(QSystemTrayIcon::Trigger);
        QVERIFY(w->isVisible());
        for (ShadowForm *s : w->shadowWindows())
            QVERIFY(s->isVisible());
        // The title bar's close button takes the same path as close().
        w->findChild<QPushButton *>(QStringLiteral("btnclose"))->click();
        QVERIFY(w->isHidden());
        // A Context activation opens the tray menu rather than the window.
        w->on_activatedSysTrayIcon(QSystemTrayIcon::Context);
        QVERIFY(w->isHidden());
        w->on_activatedSysTrayIcon(QSystemTrayIcon::DoubleClick);
        QVERIFY(w->isVisible());
        // The tray icon's menu is found by its object name, and the comment counts its actions.
        QCOMPARE(w->trayIcon()->contextMenu()->objectName(), QStringLiteral("trayIconMenu"));
        QCOMPARE(w->trayIcon()->contextMenu()->actions().size(), 5); // three items, two separators
        w->quit();
    });
    QCOMPARE(code, 0);
}

// Tags follow the main window's tabs as countersFromStore uses them: 1 and 2 count tasks, and 3 is
// the "all" tab, which never shows a dot.
void TestSessionAssembly::tabDots_data()
{
    // setCount calls as "count:mayShowDot", then whether the dot shows.
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<bool>("dot");
    // 3 makes the count known; 4 is larger, may-show is 1 and the tab is not checked, so the dot
    // shows.
    QTest::newRow("grows while known") << 1 << false << QStringLiteral("3:1 4:1") << true;
    // A single count only makes the tab's count known, so no dot appears even for 4.
    QTest::newRow("first count never") << 1 << false << QStringLiteral("4:1") << false;
    QTest::newRow("same count") << 2 << false << QStringLiteral("3:1 3:1") << false;
    QTest::newRow("shrinks") << 2 << false << QStringLiteral("3:1 2:1") << false;
    QTest::newRow("grows, then 0 hides") << 1 << false << QStringLiteral("3:1 4:1 0:1") << false;
    QTest::newRow("grows without may-show") << 1 << false << QStringLiteral("3:1 4:0") << false;
    QTest::newRow("checked tab") << 1 << true << QStringLiteral("3:1 4:1") << false;
    QTest::newRow("all tab never") << 3 << false << QStringLiteral("3:1 4:1") << false;
}

// Drives a bare RadioButtonEx through setCount with each row's calls, then checks the dot and the
// number label. The last part checks that clicking the tab emits its tag and hides the dot.
void TestSessionAssembly::tabDots()
{
    QFETCH(int, tag);
    QFETCH(bool, checked);
    QFETCH(QString, calls);
    QFETCH(bool, dot);
    RadioButtonEx tab;
    tab.setTag(tag);
    tab.setChecked(checked);
    // "4:0" becomes setCount(4, false); only the text "1" counts as may-show.
    for (const QString &call : calls.split(QLatin1Char(' '))) {
        const QStringList parts = call.split(QLatin1Char(':'));
        tab.setCount(parts[0].toInt(), parts[1] == QLatin1String("1"));
    }
    QCOMPARE(tab.dotVisible(), dot);
    // The label shows the last count: for "3:1 4:1 0:1", section -1 gives "0:1", and its first
    // field "0" is the expected text.
    QCOMPARE(tab.findChild<QLabel *>(QStringLiteral("lblpre_num"))->text(), calls.section(QLatin1Char(' '), -1).section(QLatin1Char(':'), 0, 0));

    // Entering the tab hides the dot; leaving it forgets the count.
    QSignalSpy clicks(&tab, &RadioButtonEx::OnClick);
    QTest::mouseClick(&tab, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.first().first().toInt(), tag);
    QVERIFY(!tab.dotVisible());
    // After unchecking, 100 is the first count since leaving the tab, so it only becomes known
    // again. No dot appears even with may-show set.
    tab.setChecked(false);
    tab.setCount(100, true);
    QVERIFY(!tab.dotVisible());
}

// Fills the task table with three rows of known statuses, then checks that the window's tab
// counters read the same counts from the store and that a dot rises only under the rules tabDots
// checks.
void TestSessionAssembly::countersFromStore()
{
    // Captured by reference in the window's lambda; it outlives the window because runWindow
    // returns before this scope ends.
    const CTaskDB store;
    // Clearing the table means the counts below depend only on the rows inserted here.
    QSqlQuery(StoreConnection::current()).exec(QStringLiteral("delete from task"));
    auto task = [](const QString &id, int status) {
        CTask t;
        t.taskId = id;
        t.orderSn = QStringLiteral("o") + id;
        t.uid = CUser::instance()->uid();
        t.status = status;
        return t;
    };
    QVERIFY(store.insertTask(task(QStringLiteral("1"), 1)));
    QVERIFY(store.insertTask(task(QStringLiteral("2"), 2)));
    QVERIFY(store.insertTask(task(QStringLiteral("3"), 2)));
    // Read from the store before the window exists: rows with statuses 1, 2 and 2 give tag 1 a
    // count of 1 and tag 2 a count of 2, as the last check asserts.
    const int counts[] = {store.countTasks(1), store.countTasks(2), store.countTasks(3)};
    const int code = runWindow([counts, &store, task](SessionView *v) {
        MainWindow *w = v->window();
        // A new window opens on tab 3, the "all" tab.
        QCOMPARE(w->currentTab(), 3);
        QVERIFY(w->tabButton(3)->isChecked());
        QVERIFY(!w->tabButton(1)->isChecked());
        for (int tag = 1; tag <= 3; ++tag)
            QCOMPARE(w->tabButton(tag)->count(), counts[tag - 1]);
        // While "all" is shown no dot is raised.
        QVERIFY(store.insertTask(task(QStringLiteral("4"), 2)));
        // Called here only as the trigger that makes the view read its counters from the store
        // again after an insert.
        v->OnTaskDel();
        QCOMPARE(w->tabButton(2)->count(), counts[1] + 1);
        QVERIFY(!w->tabButton(2)->dotVisible());
        // A new finished task while "ongoing" is shown raises the finished dot.
        // (Leaving a tab forgets its count: the first count after that only
        // makes it known again.)
        w->RadioChecked(1);
        // Switching made the finished count unknown, so this recount only makes 3 known. The
        // insert that follows grows it to 4 on a tab that is not shown, and that raises its dot.
        v->OnTaskDel();
        QVERIFY(store.insertTask(task(QStringLiteral("5"), 2)));
        v->OnTaskDel();
        QCOMPARE(w->tabButton(2)->count(), counts[1] + 2);
        QVERIFY(w->tabButton(2)->dotVisible());
        QVERIFY(!w->tabButton(1)->dotVisible());
        QVERIFY(!w->tabButton(3)->dotVisible());
        // Entering tab 2 makes it current and unchecks tab 3.
        w->RadioChecked(2);
        QCOMPARE(w->currentTab(), 2);
        QVERIFY(w->tabButton(2)->isChecked() && !w->tabButton(3)->isChecked());
        w->quit();
    });
    QCOMPARE(code, 0);
    // The counts match the inserted rows: one with status 1 and two with status 2.
    QVERIFY(counts[1] == 2 && counts[0] == 1);
}

// Opens the account panel twice. The first time loads the profile from the service. The second
// time the profile request fails, and the panel must keep the values it already shows.
void TestSessionAssembly::accountPanelKeepsProfileOnFailure()
{
    const int code = runWindow([this](SessionView *v) {
        AccountArea *a = v->accountArea();
        // The close is armed before ShowuserProfiles, with the menu as the timer's context, so the
        // menu that call opens is closed 300 ms later.
        auto openAndClose = [a] {
            QTimer::singleShot(300, a->accountMenu(), [a] { a->accountMenu()->close(); });
            a->ShowuserProfiles();
        };
        // With the local balance at zero, the 394.04 shown afterwards can only come from the
        // profile request, which the count then shows was made once.
        CUser::instance()->setBalance(0);
        openAndClose();
        auto *money = a->accountPanel()->findChild<QPushButton *>(QStringLiteral("btnmoney_num"));
        QCOMPARE(money->text(), QStringLiteral("394.04"));
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/user/10001")).size(), 1);
        // Every request to the profile path now returns status 500 until clearFaults.
        m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/user/10001")}, {QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("oops")}});
        openAndClose();
        // On failure the panel keeps the balance and name from the earlier successful load.
        QCOMPARE(money->text(), QStringLiteral("394.04"));
        QVERIFY(!a->accountPanel()->findChild<QPushButton *>(QStringLiteral("btnname"))->text().isEmpty());
        m_sim.clearFaults();
        v->window()->quit();
    });
    QCOMPARE(code, 0);
}

// Signs in three times against the simulator: a failure, a success, and a second attempt on the
// same day after the midnight reset. Every modal notice is collected so its text can be checked.
void TestSessionAssembly::signIn()
{
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("advance"), 3 * 86400}});
    // Clearing the local flag makes the panel start unsigned, so the first click is offered.
    CUser::instance()->setIsSignIn(0);
    QStringList notices;
    auto session = std::make_unique<Session>();
    // While this object lives, every modal dialog is answered by the lambda. It records the
    // dialog's non-empty label texts joined with '|' and returns 0.
    ScopedModalAnswer answer([&notices](QDialog *d) {
        QStringList texts;
        for (QLabel *label : d->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        notices << texts.join(QLatin1Char('|'));
        return 0;
    });
    const int code = runWindow(*session, [this, &notices, &session](SessionView *v) {
        AccountArea *a = v->accountArea();
        auto *sign = a->accountPanel()->findChild<QPushButton *>(QStringLiteral("btnsign"));
        a->fillAccountPanel();
        QVERIFY(!sign->isChecked() && sign->isEnabled());
        // Failure: nothing signed, the button stays available.
        m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/signin")}, {QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("oops")}});
        sign->click();
        // The failure notice's exact text; the button must stay unchecked and enabled so the user
        // can try again.
        QCOMPARE(notices.last(), QStringLiteral("签到失败,请重试"));
        QVERIFY(!sign->isChecked() && sign->isEnabled());
        m_sim.clearFaults();
        // Success.
        sign->click();
        QVERIFY(notices.last().startsWith(QStringLiteral("签到成功 积分+")) || notices.last().startsWith(QStringLiteral("连续签到")));
        // Either success text is accepted; after success the button is checked and disabled.
        QVERIFY(sign->isChecked() && !sign->isEnabled());
        // The midnight reset re-enables it; a second sign-in the same day
        // is refused and leaves it signed.
        session->signResetClock()->ChangeSignStatus();
        QVERIFY(!sign->isChecked() && sign->isEnabled());
        // After the midnight reset the next interval is a full day: 24 × 3600 × 1000 = 86400000
        // ms.
        QCOMPARE(session->signResetClock()->intervalMs(), 86400000);
        // The refusal still goes to the service: the request count at the end is 3, one per click.
        sign->click();
        QCOMPARE(notices.last(), QStringLiteral("今天已经签过到了"));
        QVERIFY(sign->isChecked() && !sign->isEnabled());
        v->window()->quit();
    });
    QCOMPARE(code, 0);
    // Three notices and three sign-in requests: failure, success and refusal, one each.
    QCOMPARE(notices.size(), 3);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/signin")).size(), 3);
}

// The session's sign reset clock waits until the next midnight measured from the service's time.
// 23:59:30 leaves 30 s, so the interval is 30000 ms. When the time request fails, the time CConfig
// already holds is used instead: 23:59:40 leaves 20000 ms.
void TestSessionAssembly::midnightReset()
{
    // 23:59:30 in Shanghai (the tests' time zone).
    const qint64 t = QDateTime::fromString(QStringLiteral("2024-03-10T23:59:30"), Qt::ISODate).toSecsSinceEpoch();
    // The clock is frozen so the session reads exactly t, with no seconds passing between set and
    // read.
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("set"), t}, {QStringLiteral("freeze"), true}});
    {
        Session session;
        // Building the session fetches the service time into CConfig; this check shows it was
        // taken.
        QCOMPARE(CConfig::instance()->serverTime(), t);
        QCOMPARE(session.signResetClock()->intervalMs(), 30000);
    }
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("real"), true}});

    // A failed server-time request keeps the login's time.
    m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/currentTime")}, {QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("oops")}});
    // Set here to stand for the time the login stored; with the time request failing, the session
    // must keep it.
    CConfig::instance()->setServerTime(t + 10);
    Session second;
    QCOMPARE(CConfig::instance()->serverTime(), t + 10);
    QCOMPARE(second.signResetClock()->intervalMs(), 20000);
}

// The first five AccountArea actions each open the client_login page. Its query has r naming the
// target page, a timestamp, auth holding the base64 of uid|timestamp, and token set to
// linkSignature(uid, timestamp). modifyPassword opens the password page with the phone number
// instead.
void TestSessionAssembly::webHandOver()
{
    UrlCapture capture;
    // Both schemes are taken over so that no link opens a real browser, whichever scheme the
    // service's hosts use.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &capture, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &capture, "open");
    const int code = runWindow([](SessionView *v) {
        AccountArea *a = v->accountArea();
        a->Recharge();
        a->SpecialOffer();
        a->lingquan();
        a->Points();
        a->ucenter();
        a->modifyPassword();
        v->window()->quit();
    });
    // The handlers are removed before capture goes out of scope, so nothing calls open() on a
    // destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(code, 0);
    QCOMPARE(capture.urls.size(), 6);
    const QStringList pages{QStringLiteral("trade/recharge"), QStringLiteral("coupons/mycoupons"), QStringLiteral("coupons"),
                            QStringLiteral("point"), QStringLiteral("account")};
    for (int i = 0; i < pages.size(); ++i) {
        const QUrlQuery query(capture.urls[i]);
        QVERIFY(capture.urls[i].path().endsWith(QStringLiteral("/account/client_login.html")));
        // FullyDecoded because r can contain a slash, which may arrive percent-encoded.
        QCOMPARE(query.queryItemValue(QStringLiteral("r"), QUrl::FullyDecoded), pages[i]);
        const QString t = query.queryItemValue(QStringLiteral("timestamp"));
        // For uid 10001 and a timestamp T, auth decodes to the bytes "10001|T"; T is read from the
        // same URL, so no clock value is assumed.
        QCOMPARE(QByteArray::fromBase64(query.queryItemValue(QStringLiteral("auth"), QUrl::FullyDecoded).toLatin1()),
                 QByteArray("10001|") + t.toLatin1());
        QCOMPARE(query.queryItemValue(QStringLiteral("token")), linkSignature(QStringLiteral("10001"), t));
    }
    // The sixth URL is the password page, which ends with the user's phone as its query.
    QVERIFY(capture.urls[5].toString().endsWith(QStringLiteral("/updatePwd/index?phone=13800138000")));
}

// Runs a window with no cached avatar for user 10001, then checks that the file was fetched once
// from the static server, decodes as an image, and was requested without the service's token.
void TestSessionAssembly::avatarDownloaded()
{
    const QString path = AvatarCache::filePath(QStringLiteral("10001"));
    // Removed so that only a download during this window can make the file exist.
    QFile::remove(path);
    QVERIFY(!CUser::instance()->thumb().isEmpty());
    const int code = runWindow([](SessionView *v) { v->window()->quit(); });
    QCOMPARE(code, 0);
    QVERIFY(QFile::exists(path));
    QVERIFY(!QImage(path).isNull());
    // The cache file name ends with the hex MD5 of the uid.
    QVERIFY(path.endsWith(QString::fromLatin1(QCryptographicHash::hash("10001", QCryptographicHash::Md5).toHex())));
    const QJsonArray fetched = m_sim.control("GET", QStringLiteral("/requests?server=static")).value(QLatin1String("requests")).toArray();
    // Exactly one request to the static server, so the avatar was fetched once per window.
    QCOMPARE(fetched.size(), 1);
    const QJsonObject request = fetched.first().toObject();
    // The download asks for the large avatar variant by its path suffix.
    QVERIFY(request.value(QLatin1String("path")).toString().endsWith(QStringLiteral("@!avatar_big")));
    // The token stays with the service's own hosts.
    QVERIFY(!request.value(QLatin1String("headers")).toObject().contains(QStringLiteral("Authorization")));
}

// Starts from a store with no tasks and no user rows, so the login sees a first sync. The window
// must then show the full load, hide its overlay, and follow the service's pushed changes when its
// clock moves on.
void TestSessionAssembly::sessionFollowsTheService()
{
    // A machine that never saw this user: the first full load, then the
    // pushed changes of the render clock turn a row finished.
    QSqlQuery(StoreConnection::current()).exec(QStringLiteral("delete from task"));
    // Emptying task, task_detail and user makes the next login look like a first visit, which the
    // firstSync check confirms.
    QSqlQuery(StoreConnection::current()).exec(QStringLiteral("delete from task_detail"));
    QSqlQuery(StoreConnection::current()).exec(QStringLiteral("delete from user"));
    // Tasks still rendering at the service (earlier clock moves finished the
    // demo's own).
    m_sim.control("POST", QStringLiteral("/tasks"), {{QStringLiteral("uid"), QStringLiteral("10001")}, {QStringLiteral("count"), 3},
                                                   {QStringLiteral("status"), 1}, {QStringLiteral("jobs"), 2}});
    // The login comes after the tables are emptied, so its bookkeeping finds no local user.
    login();
    QVERIFY(CConfig::instance()->firstSync());
    // Short periods (loop 500 ms, sync 1 s, push reconnect 300 ms) are set before the session is
    // built and reset right after, so only this session uses them.
    Session::Periods periods;
    periods.loopMs = 500;
    periods.syncMs = 1000;
    periods.pushReconnectMs = 300;
    Session::setPeriods(periods);
    Session session;
    Session::setPeriods(Session::Periods());
    QStringList notices;
    const int code = runWindow(session, [this, &notices](SessionView *v) {
        // Collects the kind of each notice the view raises; the check at the end accepts either
        // "finished" or "job".
        connect(v, &SessionView::noticeRaised, v, [&notices](const QString &kind) { notices << kind; });
        // The overlay shows while the first load runs; the rows come after.
        QTRY_VERIFY_WITH_TIMEOUT(v->taskList()->loadedCount() > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(v->syncOverlay() == nullptr, 20000);
        // The first full load clears the flag, so a later session would not sync from scratch
        // again.
        QVERIFY(!CConfig::instance()->firstSync());
        QCOMPARE(v->window()->tabButton(3)->count(), CTaskDB().countTasks(3));
        // The push channel is up: the pausable pollers rest.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.control("GET", QStringLiteral("/push/connections")).value(QLatin1String("items")).toArray().size()
                                     + m_sim.control("GET", QStringLiteral("/push/connections")).value(QLatin1String("connections")).toArray().size() > 0,
                                 10000);
        // Taken after the push channel is up, so growth afterwards comes from the clock move
        // below.
        const int before = CTaskDB().countTasks(2);
        // Hours pass at the service: running tasks finish and say so.
        m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("advance"), 6 * 3600}});
        // Six service hours finish running tasks; the store count of status 2 must grow from what
        // arrives by push or polling.
        QTRY_VERIFY_WITH_TIMEOUT(CTaskDB().countTasks(2) > before, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(v->window()->tabButton(2)->count() == CTaskDB().countTasks(2), 10000);
        QVERIFY(notices.contains(QStringLiteral("finished")) || notices.contains(QStringLiteral("job")));
        v->window()->quit();
    });
    // Put back to real time after the window so later tests are not on a moved clock.
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("real"), true}});
    QCOMPARE(code, 0);
}

// After a log-out, destroying the session must stop every worker within 5 s, and for the next 800
// ms no sync or task request may reach the simulator.
void TestSessionAssembly::logOutLeavesNoWorkerAndNoPolls()
{
    // 200 ms loop and sync periods make any poller that is still running show up within the waits
    // below.
    Session::Periods periods;
    periods.loopMs = 200;
    periods.syncMs = 200;
    Session::setPeriods(periods);
    auto session = std::make_unique<Session>();
    Session::setPeriods(Session::Periods());
    QList<QPointer<QThread>> threads;
    for (QThread *t : session->threads())
        threads << t;
    // The session is expected to run at least six worker threads.
    QVERIFY(threads.size() >= 6);
    // 600 ms is three sync periods, so the workers are polling before the log-out.
    QTest::qWait(600);
    // reboot returns the log-out code, as in exitCodes.
    const int code = runWindow(*session, [](SessionView *v) { v->window()->reboot(); });
    QCOMPARE(code, -123456789);
    QElapsedTimer stopping;
    stopping.start();
    session.reset();
    // On failure the message shows how many milliseconds stopping took.
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    for (const auto &t : threads)
        QVERIFY(t.isNull());
    // Nobody polls for the next user.
    m_sim.clearRequests();
    // 800 ms is four 200 ms periods; any worker still polling would leave a request in the empty
    // log.
    QTest::qWait(800);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/sync")).size(), 0);
    QCOMPARE(m_sim.control("GET", QStringLiteral("/requests?prefix=/v2.0/task")).value(QLatin1String("requests")).toArray().size()
                 + m_sim.control("GET", QStringLiteral("/requests?prefix=/v2.0/task")).value(QLatin1String("items")).toArray().size(),
             0);
    // The log-out cleared the user, and later tests need one.
    login();
}

// Starts an upload that is slowed at the storage, changes the skin in the middle of it, and checks
// that the same session's pipeline finishes the submission and the second window lists it.
void TestSessionAssembly::skinChangeKeepsASubmissionRunning()
{
    // A scene whose upload is slowed down at the storage.
    QTemporaryDir scene;
    QVERIFY(scene.isValid());
    // A 2 MiB file, with the upload slowed per part, keeps the upload running past the skin
    // change.
    const QByteArray message = sceneMessage(scene, QStringLiteral("换肤"), 2 * 1024 * 1024);
    StartupLookups::chooseStorageRegion();
    // Every part upload (times -1) is delayed by 1500 ms until the faults are deleted at the end.
    m_sim.control("POST", QStringLiteral("/storage/faults"),
                  {{QStringLiteral("op"), QStringLiteral("part")}, {QStringLiteral("slowMs"), 1500}, {QStringLiteral("times"), -1}});

    auto session = std::make_unique<Session>();
    // The spies watch the session's pipeline, which outlives the first window, so signals from
    // both windows are recorded.
    QSignalSpy changed(session->pipeline(), &SubmissionPipeline::taskChanged);
    QSignalSpy submitted(session->pipeline(), &SubmissionPipeline::taskSubmitted);
    const int first = runWindow(*session, [&](SessionView *v) {
        QCOMPARE(PluginSocket::send(message), SubmissionPipeline::AcceptedReply);
        // The skin change waits until the last task change reports Uploading, so it lands during
        // the upload.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().first().value<CTask>().status == CTask::Uploading, 30000);
        v->window()->changeskin(QStringLiteral("dark"));
    });
    QCOMPARE(first, -987654321);
    // Nothing was submitted before the first window ended; the pipeline still holds one running
    // task.
    QVERIFY(submitted.isEmpty());
    QCOMPARE(session->pipeline()->runningCount(), 1);
    // The new window of the same session sees the upload through.
    const int second = runWindow(*session, [&](SessionView *v) {
        // Up to 60 s for the slowed upload to finish and the job to be submitted in the second
        // window.
        QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 60000);
        const CTask done = submitted.first().first().value<CTask>();
        QTRY_VERIFY(v->taskList()->tasks().first().orderSn == done.orderSn);
        QCOMPARE(v->taskList()->tasks().first().status, 0);
        v->window()->quit();
    });
    QCOMPARE(second, 0);
    // Faults are removed, and the default skin is saved, so later tests neither upload slowly nor
    // open dark.
    m_sim.control("DELETE", QStringLiteral("/storage/faults"));
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    saveSettings();
}

// Writes a file of `bytes` bytes of 'x' named name.max in dir, then returns the plug-in's JSON:
// task name, scene file path, one camera, frame 1, and the file list with only the scene.
QByteArray TestSessionAssembly::sceneMessage(const QTemporaryDir &dir, const QString &name, int bytes)
{
    QFile max(dir.filePath(name + QStringLiteral(".max")));
    // An existing file is reused, so a second call with the same dir and name writes nothing. On a
    // failed open it returns an empty message.
    if (!max.exists()) {
        if (!max.open(QIODevice::WriteOnly))
            return QByteArray();
        max.write(QByteArray(bytes, 'x'));
        max.close();
    }
    // Compact JSON, as the plug-in socket sends it.
    const QJsonObject message{{QStringLiteral("taskName"), name},
                              {QStringLiteral("maxFileName"), max.fileName()},
                              {QStringLiteral("cameras"), QJsonArray{QStringLiteral("Camera001")}},
                              {QStringLiteral("frames"), QJsonArray{1}},
                              {QStringLiteral("allfile"), QJsonArray{max.fileName()}}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// Holds the first job request at the service for 8 s. While it is held, a second scene is accepted
// and cancelled and the skin is changed. The held submission must then finish in the second
// window, and the cancelled one must never ask for jobs.
void TestSessionAssembly::heldJobRequestLeavesTheWindowFree()
{
    // The service holds the first job request; meanwhile a second plug-in
    // sends a scene, the user cancels that one and changes the skin. Each is
    // done while the request is still held, and the held submission then
    // ends as it should in the new window.
    QTemporaryDir scene;
    QVERIFY(scene.isValid());
    const QByteArray message = sceneMessage(scene, QStringLiteral("等待"), 256 * 1024);
    StartupLookups::chooseStorageRegion();
    // Held for less than the request's 10 s limit, so it is answered, not repeated.
    m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/job")}, {QStringLiteral("delayMs"), 8000},
                 {QStringLiteral("times"), 1}});

    auto session = std::make_unique<Session>();
    // A raw pointer is fine for this whole function, since the session it belongs to lives until
    // the function returns.
    SubmissionPipeline *pipeline = session->pipeline();
    QSignalSpy stored(pipeline, &SubmissionPipeline::taskStored);
    QSignalSpy removed(pipeline, &SubmissionPipeline::taskRemoved);
    QSignalSpy answered(pipeline, &SubmissionPipeline::jobRequestAnswered);
    QSignalSpy submitted(pipeline, &SubmissionPipeline::taskSubmitted);
    CTask held;
    const int first = runWindow(*session, [&](SessionView *v) {
        QCOMPARE(PluginSocket::send(message), SubmissionPipeline::AcceptedReply);
        // The one job request has reached the service, which is now holding it.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/v2.0/job")).size(), 1, 60000);
        // The first stored signal carries the first plug-in's task, the one whose request is held.
        held = stored.first().first().value<CTask>();

        // A second plug-in gets its answer and its task.
        QCOMPARE(PluginSocket::send(message), SubmissionPipeline::AcceptedReply);
        QCOMPARE(stored.size(), 2);
        const CTask second = stored.at(1).first().value<CTask>();
        QVERIFY(second.orderSn != held.orderSn);
        QTRY_VERIFY(v->taskList()->tasks().first().orderSn == second.orderSn);

        // Its cancel, through the list's signal as the menu sends it.
        emit v->taskList()->OnTaskCancelSubmit(second);
        // The cancel removes the task at once: one removed signal, and no row for its order in the
        // store.
        QCOMPARE(removed.size(), 1);
        QVERIFY(!CTaskDB().taskExistsByOrder(second));
        QVERIFY(v->taskList()->tasks().first().orderSn != second.orderSn);
        // QTRY because the pipeline may stop the cancelled submission only after events have run.
        QTRY_VERIFY(!pipeline->isRunning(second.orderSn));

        // The held request is still unanswered when the skin changes.
        QVERIFY(answered.isEmpty());
        v->window()->changeskin(QStringLiteral("dark"));
    });
    QCOMPARE(first, -987654321);
    // The window ended while the service still held the request.
    QVERIFY(answered.isEmpty());
    // Only the held submission remains; the cancelled one is not running.
    QCOMPARE(pipeline->runningCount(), 1);
    QVERIFY(pipeline->isRunning(held.orderSn));

    const int second = runWindow(*session, [&](SessionView *v) {
        QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 60000);
        const CTask done = submitted.first().first().value<CTask>();
        // The submission that finishes is the held one, with status 0 and a task id from the
        // service.
        QCOMPARE(done.orderSn, held.orderSn);
        QCOMPARE(done.status, 0);
        QVERIFY(!done.taskId.isEmpty());
        QTRY_VERIFY(v->taskList()->tasks().first().orderSn == done.orderSn);
        QCOMPARE(v->taskList()->tasks().first().status, 0);
        QCOMPARE(CTaskDB().getTask(done.taskId).status, 0);
        v->window()->quit();
    });
    QCOMPARE(second, 0);
    // The held request was answered exactly once, and no submission is left running.
    QCOMPARE(answered.size(), 1);
    QCOMPARE(pipeline->runningCount(), 0);
    // The cancelled submission never asked for jobs.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/job")).size(), 1);
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    saveSettings();
}

// Quits while an upload runs. The first "No" keeps the window and the upload; "Yes" ends it. The
// next session must resume the upload from the work journal and submit it with a single job
// request.
void TestSessionAssembly::quitWithASubmissionRunningAsksAndKeepsIt()
{
    // A scene whose upload is slowed down at the storage.
    QTemporaryDir scene;
    QVERIFY(scene.isValid());
    const QByteArray message = sceneMessage(scene, QStringLiteral("退出"), 2 * 1024 * 1024);
    StartupLookups::chooseStorageRegion();
    m_sim.control("POST", QStringLiteral("/storage/faults"),
                  {{QStringLiteral("op"), QStringLiteral("part")}, {QStringLiteral("slowMs"), 1500}, {QStringLiteral("times"), -1}});

    QString orderSn;
    {
        Session session;
        // Only the first answer below records text, so one entry is expected.
        QStringList asked;
        const int code = runWindow(session, [&](SessionView *v) {
            QCOMPARE(PluginSocket::send(message),
                     SubmissionPipeline::AcceptedReply);
            // The storage upload is open (its parts are slow).
            QTRY_VERIFY_WITH_TIMEOUT(!WorkJournal().entries().isEmpty()
                                         && WorkJournal().entries().first().phase == WorkJournal::Phase::Uploading,
                                     30000);
            // Kept outside the session so the order can be checked after the session is gone.
            orderSn = WorkJournal().entries().first().orderSn;
            {
                // "No" keeps the window and the upload.
                ScopedModalAnswer answer([&asked](QDialog *d) {
                    asked << d->findChild<QLabel *>(QStringLiteral("lbltxt"))->text();
                    // The named button is pressed in the dialog. Because answer is scoped, the
                    // next quit gets the "btnyes" answer instead.
                    return ModalAnswer::click(d, "btnexit");
                });
                v->window()->quit();
            }
            // After "No" the upload is still running in the session's pipeline.
            QCOMPARE(session.pipeline()->runningCount(), 1);
            // Confirming ends exec with 0 while the upload is still running.
            ScopedModalAnswer answer("btnyes");
            v->window()->quit();
        });
        QCOMPARE(code, 0);
        // Exactly one question, with this exact text, was asked before the answer that kept the
        // window.
        QCOMPARE(asked, QStringList{QStringLiteral("有1个任务正在上传，退出后将在下次启动时继续，确定退出？")});
    }
    // The session is gone; the submission is not.
    CTask kept;
    // Only orderSn is set, since taskExistsByOrder looks the task up by order.
    kept.orderSn = orderSn;
    QVERIFY(CTaskDB().taskExistsByOrder(kept));
    // The simulator still holds the one unfinished storage upload.
    QCOMPARE(m_sim.control("GET", QStringLiteral("/storage")).value(QLatin1String("uploads")).toArray().size(), 1);
    m_sim.control("DELETE", QStringLiteral("/storage/faults"));
    // The log is cleared so the counts below belong to the next session only.
    m_sim.clearRequests();

    // The next session carries it on before its window shows a page.
    Session next;
    QSignalSpy submitted(next.pipeline(), &SubmissionPipeline::taskSubmitted);
    // The next session picks the upload up when it is built: one submission is running before any
    // window exists.
    QCOMPARE(next.pipeline()->runningCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 60000);
    QCOMPARE(submitted.first().first().value<CTask>().orderSn, orderSn);
    // The resumed submission does not look up an order id, and makes one job request.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size(), 0);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/job")).size(), 1);
}

// Opens a finished task's detail page from the list's signal, then checks that back, forward and a
// tab switch close or reopen it in the content area.
void TestSessionAssembly::detailPageOpensAndCloses()
{
    CTask task;
    task.orderSn = QStringLiteral("detail-1");
    task.taskId = QStringLiteral("detail-t1");
    task.taskName = QStringLiteral("详情");
    task.uid = CUser::instance()->uid();
    // Status 2 puts the task with the finished ones.
    task.status = 2;
    QVERIFY(CTaskDB().insertTask(task));
    const int code = runWindow([&task](SessionView *v) {
        MainWindow *w = v->window();
        // The list's enter button opens the detail in the content area.
        emit v->taskList()->ShowDetail(task, 0);
        // The page exists and fills the content area at once after the signal.
        QVERIFY(v->detailPage());
        QCOMPARE(w->currentPage(), static_cast<QWidget *>(v->detailPage()));
        QCOMPARE(v->detailPage()->task().orderSn, task.orderSn);
        // A task without jobs shows only its details tab.
        QCOMPARE(v->detailPage()->tabWidget()->count(), 1);
        // Back closes it; forward opens it again; a tab closes it.
        QVERIFY(w->findChild<QPushButton *>(QStringLiteral("btnback"))->isEnabled());
        w->on_btnback_clicked();
        // QTRY because the page may only go away after events have run.
        QTRY_VERIFY(!v->detailPage());
        QCOMPARE(w->currentPage(), static_cast<QWidget *>(v->taskList()));
        w->on_btngo_clicked();
        QVERIFY(v->detailPage());
        // Switching to tab 2 closes the detail page.
        w->RadioChecked(2);
        QTRY_VERIFY(!v->detailPage());
        w->quit();
    });
    QCOMPARE(code, 0);
}

// Opens the settings page by the settingsClicked signal and by btnset, and closes it by a tab
// switch that brings back the task list.
void TestSessionAssembly::settingsPageOpensAndCloses()
{
    const int code = runWindow([](SessionView *v) {
        MainWindow *w = v->window();
        // The tray's "设置" and btnset both open it.
        emit w->settingsClicked();
        // The signal alone opens the page in the content area.
        QVERIFY(v->settingsPage());
        QCOMPARE(w->currentPage(), static_cast<QWidget *>(v->settingsPage()));
        // A tab closes it.
        w->RadioChecked(1);
        // The tab switch closes it, possibly only after events run, hence QTRY.
        QTRY_VERIFY(!v->settingsPage());
        QCOMPARE(w->currentPage(), static_cast<QWidget *>(v->taskList()));
        // The button takes the same path as the signal.
        w->findChild<QPushButton *>(QStringLiteral("btnset"))->click();
        QVERIFY(v->settingsPage());
        w->quit();
    });
    QCOMPARE(code, 0);
}

// Runs the real login loop with steps from SessionWindows::fill. The database, login and plug-in
// steps are replaced, and the main-window step is wrapped. Clearing the cache from settings ends
// the window with the log-out code, and the loop must come back with a fresh store.
void TestSessionAssembly::cacheClearingStartsFresh()
{
    CTask task;
    task.orderSn = QStringLiteral("cache-1");
    task.taskId = QStringLiteral("cache-t1");
    task.uid = CUser::instance()->uid();
    task.status = 2;
    QVERIFY(CTaskDB().insertTask(task));
    RememberedLogin row;
    row.username = QStringLiteral("13800138000");
    row.password = QStringLiteral("render123");
    row.remember = 1;
    QVERIFY(row.save());

    // Filled by SessionWindows first, so only the steps changed below differ from the
    // application's loop.
    LoginLoopSteps steps;
    SessionWindows::fill(steps);
    int logins = 0;
    // Closing and reopening go through the same functions the test used in initTestCase.
    steps.openDatabase = [](QString *error) { return openDatabase(error); };
    steps.upgradeDatabase = [] { DB_Upgrade::upgrade(); };
    // The first call logs in and returns 1, which lets the window run. The second returns 0, and
    // the loop then ends with 0.
    steps.passwordLogin = [this, &logins] {
        if (logins++ > 0)
            return 0;
        login();
        return 1;
    };
    // An empty step, so the loop installs no plug-ins.
    steps.installPlugins = {};
    // Copied before the step is replaced, so the wrapper calls the application's own window step.
    const auto runMain = steps.runMainWindow;
    bool fileKeptWhileWindowRan = false;
    int windowCode = 0;
    steps.runMainWindow = [&] {
        // Posted before the window runs. After its setup it finds the SessionView among the
        // top-level widgets, opens settings and emits the cache-clear request.
        QTimer::singleShot(MainWindow::InitializeDelayMs + 300, [] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *v = top->findChild<SessionView *>()) {
                    v->on_btnset_clicked();
                    emit v->settingsPage()->cacheClearRequested();
                    return;
                }
            }
        });
        windowCode = runMain();
        // Checked as soon as the window returns, before the loop goes on to its next step.
        fileKeptWhileWindowRan = QFile::exists(databaseFilePath());
        return windowCode;
    };
    steps.closeDatabase = [] { closeDatabase(); };
    // The loop's result is the 0 from the second login attempt.
    QCOMPARE(LoginLoop::run(steps), 0);
    // Clearing the cache ended the window with the same code as a log-out.
    QCOMPARE(windowCode, -123456789);
    QVERIFY(fileKeptWhileWindowRan);

    // The loop reopened a fresh template: no tasks, no remembered login.
    QString error;
    // The loop left the database closed, so the test opens and upgrades it again before reading
    // it.
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    QCOMPARE(QSqlQuery(QStringLiteral("select count(*) from task"), StoreConnection::current()).next(), true);
    QSqlQuery count(StoreConnection::current());
    QVERIFY(count.exec(QStringLiteral("select count(*) from task")) && count.next());
    QCOMPARE(count.value(0).toInt(), 0);
    // The remembered login saved at the start is gone as well.
    QVERIFY(RememberedLogin::load().username.isEmpty());
    login();
}

// Only runs when the screenshot directory variable is set. For each skin it saves the login
// dialog, the main window and the account menu as PNG files named after the skin.
void TestSessionAssembly::screenshots()
{
    const QString dir = qEnvironmentVariable("SKYREND_SCREENSHOT_DIR");
    // The skip is not a failure; the test just reports it as skipped.
    if (dir.isEmpty())
        QSKIP("set SKYREND_SCREENSHOT_DIR to save pictures");
    QDir().mkpath(dir);
    // The skin is saved before the login dialog is built, so the dialog is drawn in it.
    for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);
        QVERIFY(saveSettings());
        {
            RememberedLogin::remove();
            QPointer<loginDialog> dialog = new loginDialog;
            dialog->show();
            QTest::qWait(200);
            // The 200 ms wait lets the dialog paint before grab().
            QVERIFY(dialog->grab().save(dir + QStringLiteral("/login-%1.png").arg(skin)));
            delete dialog.data();
        }
        // The dialog starts from an empty user; log in again.
        login();
        const int code = runWindow([dir, skin](SessionView *v) {
            MainWindow *w = v->window();
            AccountArea *a = v->accountArea();
            QTest::qWait(500);
            QVERIFY(w->grab().save(dir + QStringLiteral("/main-%1.png").arg(skin)));
            // Armed before ShowuserProfiles, like openAndClose, so the menu is grabbed and closed
            // 300 ms after it opens.
            QTimer::singleShot(300, a->accountMenu(), [a, dir, skin] {
                a->accountMenu()->grab().save(dir + QStringLiteral("/account-menu-%1.png").arg(skin));
                a->accountMenu()->close();
            });
            a->ShowuserProfiles();
            w->quit();
        });
        QCOMPARE(code, 0);
    }
    // The default skin is saved again so later runs do not start dark.
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    QVERIFY(saveSettings());
}

QTEST_MAIN(TestSessionAssembly)
#include "test_sessionassembly.moc"
