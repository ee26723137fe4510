// The password login dialog against the service simulator: what goes on the
// wire, the error texts, the session it leaves behind, and the remembered
// login in render.db.
#include "client/account/logindialog.h"
#include "client/account/rememberedlogin.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/loginreadiness.h"
#include "client/resources/resources.h"
#include "client/shell/qlineeditex.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/store/storeconnection.h"
#include "client/store/usersync.h"
#include "tests/support/simfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QtTest>

namespace {

// One dialog as the login loop runs it; result() is -1 until it ends.
struct DialogRun
{
    // QPointer becomes null once the dialog is deleted, so the destructor deletes it only while it
    // still exists.
    QPointer<loginDialog> dialog;
    // -1 means the dialog has not finished yet. finished() overwrites it with the dialog's own
    // code: 1 after a login, 0 after a close, 2 or 3 after the WeChat or QQ choice.
    int result = -1;

    explicit DialogRun(LoginReadiness *readiness = nullptr)
    {
        dialog = new loginDialog(nullptr, readiness);
        // The dialog is the connection's context, so this lambda, which writes into the DialogRun,
        // is disconnected when the destructor deletes the dialog.
        QObject::connect(dialog, &QDialog::finished, dialog, [this](int r) { result = r; });
        // The dialog is shown because the tests check visibility and focus, and a hidden widget
        // has neither.
        dialog->show();
    }
    ~DialogRun()
    {
        if (dialog)
            delete dialog.data();
    }
    // Children are found by object name, so these helpers depend on the names the dialog gives its
    // widgets.
    QCheckBox *box(const char *name) const { return dialog->findChild<QCheckBox *>(QLatin1String(name)); }
    QLabel *error() const { return dialog->findChild<QLabel *>(QStringLiteral("lblerror")); }
    // setText fills both fields directly without key events, unlike the key press in
    // typingUserNameDropsRememberedPassword.
    void type(const QString &user, const QString &password)
    {
        dialog->userField()->setText(user);
        dialog->passwordField()->setText(password);
    }
    // The tests read result right after this click, so the dialog handles the service's answer
    // before click() returns. The exception is a dialog still waiting for readiness, which returns
    // at once.
    void login() { dialog->findChild<QPushButton *>(QStringLiteral("btnlogin"))->click(); }
    QDialog *card() const { return dialog->findChild<QDialog *>(QStringLiteral("LoadingDialog")); }
    // True only while the loading card is up with its login text and the login button is disabled.
    // That is the state in which a login or a choice is held back.
    bool waiting() const
    {
        QDialog *working = card();
        return working && working->isVisible()
               && working->findChild<QLabel *>(QStringLiteral("lbltxt"))->text() == QStringLiteral("登录中")
               && !dialog->findChild<QPushButton *>(QStringLiteral("btnlogin"))->isEnabled();
    }
};

// Stores a remembered login directly, as a successful login with remember checked would. QVERIFY
// here returns only from this helper, so the calling test carries on after a failed save.
void remember(const QString &user, const QString &password, int autologin)
{
    RememberedLogin row;
    row.username = user;
    row.password = password;
    row.remember = 1;
    row.autologin = autologin;
    QVERIFY(row.save());
}

// Counts rows in the login table. A query that yields no row gives -1, so it cannot pass as an
// empty table.
int loginRows()
{
    QSqlQuery q(StoreConnection::current());
    q.exec(QStringLiteral("select count(*) from login"));
    return q.next() ? q.value(0).toInt() : -1;
}

// Reads one column of the first login row as text, or a null string when the table is empty. The
// column name is pasted into the SQL, so callers pass fixed names.
QString storedColumn(const char *column)
{
    QSqlQuery q(StoreConnection::current());
    q.exec(QStringLiteral("select %1 from login").arg(QLatin1String(column)));
    return q.next() ? q.value(0).toString() : QString();
}

} // namespace

// All slots share one simulator and one open store. init resets the simulator's faults, its
// request log and the remembered row, but the session in CConfig and CUser stays from test to
// test.
class TestLoginDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void loginBodyAndSession();
    void errorTexts_data();
    void errorTexts();
    void networkErrorAfterFiveAttempts();
    void closingMidRequestCancelsTheLogin();
    void checkBoxRules();
    void rememberedLoginRoundTrip();
    void damagedRememberedRow();
    void rememberOffEmptiesTable();
    void secondUserLeavesOneRow();
    void typingUserNameDropsRememberedPassword();
    void firstSyncFollowsStoredSyncid();
    void loginWaitsForTheStoreAndTheHosts();
    void typedUserOutlivesTheStoreOpening();
    void autoLoginWaitsForTheHosts();
    void choiceOrCloseWhileWaiting_data();
    void choiceOrCloseWhileWaiting();

private:
    // Started once in initTestCase. Every dialog talks to it, and its request log is what the
    // tests count.
    SimFixture m_sim;
    // Uid the simulator gave the first account, compared against CUser after each login.
    QString m_uid;
};

void TestLoginDialog::initTestCase()
{
    initResources();
    // start() returns an error text, and an empty text means the simulator runs.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QString error;
    // The store is opened and upgraded before any dialog exists, because dialogs and
    // RememberedLogin read and write its login table.
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    // The first account, with a nickname, serves most logins; the second serves user switching and
    // waiting tests.
    m_uid = m_sim.account(QStringLiteral("13900000001"), QStringLiteral("p@ss"), QStringLiteral("测试用户"));
    QVERIFY(!m_uid.isEmpty());
    m_sim.account(QStringLiteral("13900000002"), QStringLiteral("second"));
}

void TestLoginDialog::cleanupTestCase()
{
    m_sim.stop();
}

void TestLoginDialog::init()
{
    m_sim.clearFaults();
    m_sim.clearRequests();
    // Each test starts with no remembered login, so a dialog opens with empty fields unless the
    // test saves a row first.
    RememberedLogin::remove();
}

void TestLoginDialog::loginBodyAndSession()
{
    DialogRun run;
    run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
    run.login();
    QCOMPARE(run.result, 1);

    const QJsonArray logins = m_sim.requests(QStringLiteral("/v2.0/unAuth/login"));
    QCOMPARE(logins.size(), 1);
    const QJsonObject request = logins.first().toObject();
    QCOMPARE(request.value(QLatin1String("method")).toString(), QStringLiteral("POST"));
    // The body is form-encoded with its keys in alphabetical order and '@' sent as %40.
    QCOMPARE(request.value(QLatin1String("body")).toString(), QStringLiteral("password=p%40ss&username=13900000001"));
    const QJsonObject headers = request.value(QLatin1String("headers")).toObject();
    QCOMPARE(headers.value(QLatin1String("Content-Type")).toString(), QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(headers.value(QLatin1String("appVer")).toString(), QStringLiteral("2.3.1"));

    // The bookkeeping: session in CConfig, profile and typed data in CUser.
    QVERIFY(!CConfig::instance()->token().isEmpty());
    QVERIFY(CConfig::instance()->serverTime() > 1600000000);
    QCOMPARE(CUser::instance()->uid(), m_uid);
    QCOMPARE(CUser::instance()->nickname(), QStringLiteral("测试用户"));
    QCOMPARE(CUser::instance()->phone(), QStringLiteral("13900000001"));
    QCOMPARE(CUser::instance()->username(), QStringLiteral("13900000001"));
    QCOMPARE(CUser::instance()->password(), QStringLiteral("p@ss"));
    // The profile is fetched exactly once, carrying the new token as a Bearer header.
    const QJsonArray users = m_sim.requests(QStringLiteral("/v2.0/user/") + m_uid);
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.first().toObject().value(QLatin1String("headers")).toObject().value(QLatin1String("Authorization")).toString(),
             QStringLiteral("Bearer ") + CConfig::instance()->token());
}

void TestLoginDialog::errorTexts_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("answer"); // injected login answer; empty: the simulator's own
    QTest::addColumn<QString>("text");
    // Number of login requests expected: 0 when the dialog refuses the input itself.
    QTest::addColumn<int>("requests");
    // Object name of the widget that should hold focus after a local refusal; an empty value skips
    // the check.
    QTest::addColumn<QString>("focus");

    QTest::newRow("both empty") << QString() << QString() << QString() << QStringLiteral("用户名不能为空") << 0 << QStringLiteral("edtuser");
    QTest::newRow("password empty") << QStringLiteral("13900000001") << QString() << QString() << QStringLiteral("密码不能为空") << 0 << QStringLiteral("edtpassword");
    // A single space does not count as an empty password, so it reaches the service and comes back
    // as wrong credentials.
    QTest::newRow("blank password is not empty") << QStringLiteral("13900000001") << QStringLiteral(" ") << QString() << QStringLiteral("用户名或密码错误") << 1 << QString();
    QTest::newRow("wrong password") << QStringLiteral("13900000001") << QStringLiteral("nope") << QString() << QStringLiteral("用户名或密码错误") << 1 << QString();
    // Codes 40006 and 40007 share one text, while an unmapped code such as 40002 is shown with its
    // number.
    QTest::newRow("40006") << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("{\"errcode\":40006}") << QStringLiteral("用户名和密码不能为空") << 1 << QString();
    QTest::newRow("40007") << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("{\"errcode\":40007}") << QStringLiteral("用户名和密码不能为空") << 1 << QString();
    QTest::newRow("40002 unknown") << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("{\"errcode\":40002}") << QStringLiteral("未知错误[40002]") << 1 << QString();
    // An answer without errcode, or one that is not JSON at all, falls back to the network error
    // text.
    QTest::newRow("no errcode") << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("{\"token\":\"t\"}") << QStringLiteral("网络错误") << 1 << QString();
    QTest::newRow("not JSON") << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("<html>busy</html>") << QStringLiteral("网络错误") << 1 << QString();
}

void TestLoginDialog::errorTexts()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    QFETCH(int, requests);
    QFETCH(QString, focus);
    // Only rows with an answer replace the simulator's reply. Status 200 with a JSON type leaves
    // the dialog to judge the body by itself.
    if (!answer.isEmpty()) {
        m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/unAuth/login")},
                     {QStringLiteral("status"), 200},
                     {QStringLiteral("body"), answer},
                     {QStringLiteral("contentType"), QStringLiteral("application/json")}});
    }
    DialogRun run;
    run.type(user, password);
    run.login();
    // The dialog stays open after each of these errors.
    QCOMPARE(run.result, -1);
    QVERIFY(run.dialog->isVisible());
    QVERIFY(!run.error()->isHidden());
    QCOMPARE(run.error()->text(), text);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), requests);
    if (!focus.isEmpty())
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
    // None of these failed logins writes a remembered row.
    QCOMPARE(loginRows(), 0);

    // The next attempt hides the old error before it asks.
    run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
    // Faults are cleared before the retry, so the same dialog has to recover and log in.
    m_sim.clearFaults();
    run.login();
    QCOMPARE(run.result, 1);
}

void TestLoginDialog::networkErrorAfterFiveAttempts()
{
    // Every login request gets a 502 with an empty body.
    m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/unAuth/login")},
                 {QStringLiteral("status"), 502},
                 {QStringLiteral("body"), QString()}});
    DialogRun run;
    run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
    run.login();
    QCOMPARE(run.result, -1);
    QCOMPARE(run.error()->text(), QStringLiteral("网络错误"));
    QVERIFY(!run.error()->isHidden());
    // Five requests reach the service before the network error text is shown.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 5);
    // The login button is enabled again, so the user can retry.
    QVERIFY(run.dialog->findChild<QPushButton *>(QStringLiteral("btnlogin"))->isEnabled());
}

void TestLoginDialog::closingMidRequestCancelsTheLogin()
{
    // Earlier tests leave a session behind in the singletons. Clearing it first makes the empty
    // checks below meaningful.
    CConfig::instance()->setToken(QString());
    CUser::instance()->setUid(QString());
    // A fault with only a path and a delay holds the login answer for 2500 ms.
    m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/unAuth/login")}, {QStringLiteral("delayMs"), 2500}});
    DialogRun run;
    run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
    bool working = false;
    // Fires 400 ms in, inside the wait that login() runs. It notes whether the loading card is up
    // and then clicks close.
    QTimer::singleShot(400, run.dialog, [&run, &working] {
        auto *loading = run.dialog->findChild<QDialog *>(QStringLiteral("LoadingDialog"));
        working = loading && loading->isVisible();
        run.dialog->findChild<QPushButton *>(QStringLiteral("btnclose"))->click();
    });
    run.login();
    QVERIFY(working);
    // Closing ends the dialog with 0.
    QCOMPARE(run.result, 0);
    // The late answer logged nobody in and no second attempt went out.
    QTest::qWait(300);
    QVERIFY(CConfig::instance()->token().isEmpty());
    QVERIFY(CUser::instance()->uid().isEmpty());
    // Exactly one login request went out.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 1);
}

// Traces the link between the boxes. Remember alone leaves auto-login off; checking auto-login
// also checks remember; unchecking remember clears auto-login as well.
void TestLoginDialog::checkBoxRules()
{
    DialogRun run;
    QCheckBox *remember = run.box("checkBox_remember");
    QCheckBox *autoLogin = run.box("checkBox_autoLogin");
    QVERIFY(!remember->isChecked() && !autoLogin->isChecked());
    remember->click();
    QVERIFY(remember->isChecked());
    QVERIFY(!autoLogin->isChecked());
    remember->click();
    autoLogin->click();
    QVERIFY(autoLogin->isChecked());
    QVERIFY(remember->isChecked());
    remember->click();
    QVERIFY(!remember->isChecked());
    QVERIFY(!autoLogin->isChecked());
}

void TestLoginDialog::rememberedLoginRoundTrip()
{
    {
        DialogRun run;
        run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
        run.box("checkBox_autoLogin")->click();
        run.login();
        QCOMPARE(run.result, 1);
    }
    // The inner scope destroyed the first dialog before the table is read.
    QCOMPARE(loginRows(), 1);
    QCOMPARE(storedColumn("username"), QStringLiteral("13900000001"));
    const QString stored = storedColumn("password");
    QVERIFY(!stored.isEmpty());
    // The stored password is not plain text, not the plain Base64 of it, and not Base64 of
    // anything that contains it.
    QVERIFY(!stored.contains(QStringLiteral("p@ss")));
    QVERIFY(stored != QString::fromLatin1(QByteArray("p@ss").toBase64()));
    QVERIFY(!QByteArray::fromBase64(stored.toLatin1()).contains("p@ss"));
    QCOMPARE(storedColumn("remember"), QStringLiteral("1"));
    QCOMPARE(storedColumn("autologin"), QStringLiteral("1"));

    // The next dialog shows the user, holds the password behind the mask and
    // logs in by itself.
    m_sim.clearRequests();
    DialogRun next;
    QCOMPARE(next.dialog->userField()->text(), QStringLiteral("13900000001"));
    // isRemembered marks a password taken from the store, and the field's text is not the real
    // password.
    QVERIFY(next.dialog->passwordField()->isRemembered());
    QVERIFY(next.dialog->passwordField()->text() != QStringLiteral("p@ss"));
    QVERIFY(next.box("checkBox_remember")->isChecked());
    QVERIFY(next.box("checkBox_autoLogin")->isChecked());
    // Auto-login starts by itself after a delay, so the result is polled for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(next.result, 1, 10000);
    const QJsonArray logins = m_sim.requests(QStringLiteral("/v2.0/unAuth/login"));
    QCOMPARE(logins.size(), 1);
    // The body carries the real password, so the stored form was turned back into it before
    // sending.
    QCOMPARE(logins.first().toObject().value(QLatin1String("body")).toString(),
             QStringLiteral("password=p%40ss&username=13900000001"));
}

void TestLoginDialog::damagedRememberedRow()
{
    RememberedLogin row;
    row.username = QStringLiteral("13900000001");
    row.password = QStringLiteral("p@ss");
    row.remember = 1;
    row.autologin = 1;
    QVERIFY(row.save());
    {
        QSqlQuery q(StoreConnection::current());
        // Overwrites the stored password with a value that does not read back as the one saved.
        QVERIFY(q.exec(QStringLiteral("update login set password = 'AATUtr33ESFmHisoOe=='")));
    }
    // load() keeps the user but returns an empty password and clears autologin, so a damaged row
    // cannot log anyone in.
    const RememberedLogin read = RememberedLogin::load();
    QCOMPARE(read.username, QStringLiteral("13900000001"));
    QVERIFY(read.password.isEmpty());
    QCOMPARE(read.autologin, 0);

    DialogRun run;
    QCOMPARE(run.dialog->userField()->text(), QStringLiteral("13900000001"));
    QVERIFY(!run.dialog->passwordField()->isRemembered());
    QVERIFY(run.dialog->passwordField()->text().isEmpty());
    QVERIFY(!run.box("checkBox_autoLogin")->isChecked());
    // 400 ms gives any auto-login time to start; none does, and no request is logged.
    QTest::qWait(400);
    QCOMPARE(run.result, -1);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 0);
}

void TestLoginDialog::rememberOffEmptiesTable()
{
    RememberedLogin row;
    row.username = QStringLiteral("13900000002");
    row.password = QStringLiteral("second");
    row.remember = 1;
    QVERIFY(row.save());
    DialogRun run;
    QVERIFY(run.box("checkBox_remember")->isChecked());
    // Unchecking remember before a successful login deletes the stored row instead of replacing
    // it.
    run.box("checkBox_remember")->click();
    run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
    run.login();
    QCOMPARE(run.result, 1);
    // The successful login left the table empty, so the next dialog shows nothing.
    QCOMPARE(loginRows(), 0);

    DialogRun next;
    QVERIFY(next.dialog->userField()->text().isEmpty());
    QVERIFY(next.dialog->passwordField()->text().isEmpty());
}

void TestLoginDialog::secondUserLeavesOneRow()
{
    for (const auto &user : {qMakePair(QStringLiteral("13900000001"), QStringLiteral("p@ss")),
                             qMakePair(QStringLiteral("13900000002"), QStringLiteral("second"))}) {
        DialogRun run;
        // On the second pass the dialog opens with the first user remembered. Clearing the field
        // first drops that user.
        run.dialog->userField()->clear();
        run.type(user.first, user.second);
        // Remember is already checked when a row exists, and clicking it then would uncheck it.
        if (!run.box("checkBox_remember")->isChecked())
            run.box("checkBox_remember")->click();
        run.login();
        QCOMPARE(run.result, 1);
    }
    // The second user's save replaces the row rather than adding one.
    QCOMPARE(loginRows(), 1);
    QCOMPARE(storedColumn("username"), QStringLiteral("13900000002"));
    // load() returns the plain password of the last user.
    QCOMPARE(RememberedLogin::load().password, QStringLiteral("second"));
}

void TestLoginDialog::typingUserNameDropsRememberedPassword()
{
    RememberedLogin row;
    row.username = QStringLiteral("13900000001");
    row.password = QStringLiteral("p@ss");
    row.remember = 1;
    QVERIFY(row.save());
    DialogRun run;
    QVERIFY(run.dialog->passwordField()->isRemembered());
    run.dialog->userField()->setFocus();
    // One key press in the user field drops the remembered password and empties the password
    // field.
    QTest::keyClick(run.dialog->userField(), Qt::Key_9);
    QVERIFY(!run.dialog->passwordField()->isRemembered());
    QVERIFY(run.dialog->passwordField()->text().isEmpty());
    run.login();
    // The login then stops locally with the empty-password text and sends nothing.
    QCOMPARE(run.error()->text(), QStringLiteral("密码不能为空"));
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 0);
}

void TestLoginDialog::firstSyncFollowsStoredSyncid()
{
    // Emptying the user table removes any stored syncid, so this login counts as a first sync.
    QSqlQuery(StoreConnection::current()).exec(QStringLiteral("delete from user"));
    {
        DialogRun run;
        run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
        run.login();
        QCOMPARE(run.result, 1);
    }
    QVERIFY(!CConfig::instance()->serverSyncid().isEmpty());
    // The server's syncid arrives with the login, while no local one exists yet.
    QVERIFY(CConfig::instance()->localSyncid().isEmpty());
    QVERIFY(CConfig::instance()->firstSync());

    // With syncid 41 saved for this uid, the next login reads it as the local syncid and drops the
    // first-sync flag.
    QVERIFY(saveSyncId(m_uid, QStringLiteral("41")));
    {
        DialogRun run;
        run.type(QStringLiteral("13900000001"), QStringLiteral("p@ss"));
        run.login();
        QCOMPARE(run.result, 1);
    }
    QCOMPARE(CConfig::instance()->localSyncid(), QStringLiteral("41"));
    QVERIFY(!CConfig::instance()->firstSync());
}

// At start-up the dialog shows before the store is open and the hosts are
// known: the remembered user appears once the store is open, and a login
// waits with the card, sending nothing, until both are ready.
void TestLoginDialog::loginWaitsForTheStoreAndTheHosts()
{
    // autologin 0, so only the explicit login() below starts a login.
    remember(QStringLiteral("13900000001"), QStringLiteral("p@ss"), 0);
    LoginReadiness readiness;
    DialogRun run(&readiness);
    // Before the store opens, the dialog has no remembered user to show.
    QVERIFY(run.dialog->userField()->text().isEmpty());
    readiness.setStoreOpen();
    // The field is filled at once on setStoreOpen, with no wait.
    QCOMPARE(run.dialog->userField()->text(), QStringLiteral("13900000001"));
    QVERIFY(run.dialog->passwordField()->isRemembered());

    // login() returns while the dialog waits, because the hosts are not known yet.
    run.login();
    QVERIFY(run.waiting());
    QCOMPARE(run.result, -1);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 0);

    readiness.setServicesKnown();
    // Making the hosts known releases the held login.
    QTRY_COMPARE_WITH_TIMEOUT(run.result, 1, 10000);
    const QJsonArray logins = m_sim.requests(QStringLiteral("/v2.0/unAuth/login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().toObject().value(QLatin1String("body")).toString(),
             QStringLiteral("password=p%40ss&username=13900000001"));
    QCOMPARE(CUser::instance()->uid(), m_uid);
}

// A user who types before the store is open keeps what they typed: the
// remembered user neither replaces it nor logs in by itself.
void TestLoginDialog::typedUserOutlivesTheStoreOpening()
{
    // A row with auto-login set, to show that typing beats it.
    remember(QStringLiteral("13900000001"), QStringLiteral("p@ss"), 1);
    LoginReadiness readiness;
    // The hosts are known first, so only the store opening is still pending.
    readiness.setServicesKnown();
    DialogRun run(&readiness);
    run.dialog->userField()->setText(QStringLiteral("13900000002"));
    readiness.setStoreOpen();
    QCOMPARE(run.dialog->userField()->text(), QStringLiteral("13900000002"));
    QVERIFY(!run.dialog->passwordField()->isRemembered());
    // Three auto-login delays leave room for an auto-login to start; none does.
    QTest::qWait(loginDialog::AutoLoginDelayMs * 3);
    QCOMPARE(run.result, -1);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 0);

    // The user's own credentials still log in the second account.
    run.type(QStringLiteral("13900000002"), QStringLiteral("second"));
    run.login();
    QCOMPARE(run.result, 1);
}

void TestLoginDialog::autoLoginWaitsForTheHosts()
{
    // A row with auto-login set, but the store is not open and the hosts are unknown yet.
    remember(QStringLiteral("13900000001"), QStringLiteral("p@ss"), 1);
    LoginReadiness readiness;
    DialogRun run(&readiness);
    readiness.setStoreOpen();
    QVERIFY(run.box("checkBox_autoLogin")->isChecked());
    // Auto-login starts after its delay, so the waiting state is polled.
    QTRY_VERIFY(run.waiting());
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 0);
    readiness.setServicesKnown();
    QTRY_COMPARE_WITH_TIMEOUT(run.result, 1, 10000);
    // Exactly one login request goes out once the hosts are known.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/login")).size(), 1);
}

// The WeChat/QQ choice waits like a login; start-up's request to close (a
// store that cannot be opened, an update taking over) ends the dialog with 0
// whatever waits.
void TestLoginDialog::choiceOrCloseWhileWaiting_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("result");
    // 2 and 3 are the codes the dialog finishes with for the WeChat and QQ choices.
    QTest::newRow("WeChat, then ready") << "btnwx" << false << 2;
    QTest::newRow("QQ, then ready") << "btnqq" << false << 3;
    // A close request ends a held login with 0, just like a held choice.
    QTest::newRow("login, then closed") << "btnlogin" << true << 0;
    QTest::newRow("WeChat, then closed") << "btnwx" << true << 0;
}

void TestLoginDialog::choiceOrCloseWhileWaiting()
{
    QFETCH(QString, button);
    QFETCH(bool, close);
    QFETCH(int, result);
    remember(QStringLiteral("13900000001"), QStringLiteral("p@ss"), 0);
    LoginReadiness readiness;
    // The store is open before the dialog, so only the hosts or a close request remain.
    readiness.setStoreOpen();
    DialogRun run(&readiness);
    // Each of these buttons puts the dialog into the waiting state until readiness decides.
    run.dialog->findChild<QPushButton *>(button)->click();
    QVERIFY(run.waiting());
    QCOMPARE(run.result, -1);
    if (close)
        readiness.requestClose();
    else
        readiness.setServicesKnown();
    // Polled because the result only comes after the dialog handles the readiness change.
    QTRY_COMPARE(run.result, result);
}

QTEST_MAIN(TestLoginDialog)
#include "test_logindialog.moc"
