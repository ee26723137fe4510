// The binding form of an unbound WeChat/QQ sign-in against the service
// simulator: its pages, the requests on the wire, the error texts, the
// verification countdown and the session a successful binding leaves.
#include "client/account/reguser.h"
#include "client/account/rememberedlogin.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/resources/resources.h"
#include "client/shell/qlineeditex.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/store/usersync.h"
#include "tests/support/simfixture.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// A password with '@' and a space shows that both are percent-encoded in the bind body.
const QString Existing = QStringLiteral("13900000011");
const QString ExistingPassword = QStringLiteral("p@ss word");

// Owns one binding form for a test. It records the form's finished() code and reaches its widgets
// by object name.
struct FormRun
{
    QPointer<RegUser> form;
    // -1 until the form finishes. It becomes 0 on close or on back from the phone page, and 1
    // after a binding or registration.
    int result = -1;

    // kind 0 is the WeChat form and 1 the QQ form, as the page texts and the from field show. id
    // is the third-party id sent as openid.
    explicit FormRun(int kind, const QString &id = QStringLiteral("wxu-1"))
    {
        form = new RegUser(kind);
        // The id is set before any request, because bind and register send it as openid.
        form->setThirdLoginId(id);
        QObject::connect(form, &QDialog::finished, form, [this](int r) { result = r; });
        form->show();
    }
    // delete on a null QPointer does nothing, so a form that is already gone is skipped.
    ~FormRun() { delete form.data(); }

    template <typename T> T *child(const char *name) const { return form->findChild<T *>(QLatin1String(name)); }
    QLabel *hint() const { return child<QLabel>("lblhint"); }
    QLineEditEx *edit(const char *name) const { return child<QLineEditEx>(name); }
    QPushButton *button(const char *name) const { return child<QPushButton>(name); }
    // isVisible needs the form to be shown, which the constructor does.
    bool shown(const char *name) const { return child<QWidget>(name)->isVisible(); }

    // The form's requests run on its own workers: a click returns at once
    // and the answer arrives later. Waits until no request is under way.
    bool settle() const
    {
        // Also true once the form is gone; false only when a request is still running after 15 s.
        return QTest::qWaitFor([this] { return !form || !form->isBusy(); }, 15000);
    }
    bool click(const char *name) const
    {
        button(name)->click();
        // Returns the settle result so call sites can wrap the click in QVERIFY.
        return settle();
    }

    // Phone page -> "Register" or "Confirm".
    void toPage(const QString &phone)
    {
        // The page reached depends on whether the simulator knows the phone. The settle result is
        // not checked here.
        edit("edtphone")->setText(phone);
        click("btnnext");
    }
};

// Body of the request at that index in the simulator's log.
QString formBody(const QJsonArray &requests, int index = 0)
{
    return requests.at(index).toObject().value(QLatin1String("body")).toString();
}

// True if any logged request carried an Authorization header; these unAuth calls are expected to
// send none.
bool hasAuthorization(const QJsonArray &requests)
{
    for (const QJsonValue &r : requests) {
        if (r.toObject().value(QLatin1String("headers")).toObject().contains(QLatin1String("Authorization")))
            return true;
    }
    return false;
}

} // namespace

class TestRegUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void pages_data();
    void pages();
    void phoneFormatAsksNothing_data();
    void phoneFormatAsksNothing();
    void onlyDigitsCanBeTyped();
    void nextAndBack();
    void authCodeAnswers_data();
    void authCodeAnswers();
    void authCodeBodyAndCountdown();
    void countdownRunsOutAndPageChangeStopsIt();
    void bindAnswers_data();
    void bindAnswers();
    void bindBindsAndLogsIn();
    void registerCreatesTheAccount();
    void registerCodeExpires();
    void closeDuringRequestEndsWithZero();
    void formGoneWhileTheUserRecordComesLogsNobodyIn();
    void doubleClickSendsOneRequest();

private:
    // Builds a simulator fault for one path. A null body leaves out both body and status, so the
    // simulator answers as usual, only after delayMs. An empty but non-null body is injected as an
    // empty 200 answer.
    void fault(const QString &path, const QString &body, int delayMs = 0)
    {
        QJsonObject f{{QStringLiteral("path"), path}, {QStringLiteral("status"), 200}};
        if (!body.isNull())
            f.insert(QStringLiteral("body"), body);
        if (delayMs > 0)
            f.insert(QStringLiteral("delayMs"), delayMs);
        if (body.isNull())
            f.remove(QStringLiteral("status"));
        m_sim.fault(f);
    }

    SimFixture m_sim;
    // Uid the simulator gave the existing account, compared with CUser after a binding.
    QString m_uid;
};

void TestRegUser::initTestCase()
{
    initResources();
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QString error;
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    // Only one account exists; every other phone used here is unregistered at the simulator.
    m_uid = m_sim.account(Existing, ExistingPassword, QStringLiteral("绑定用户"));
    QVERIFY(!m_uid.isEmpty());
}

void TestRegUser::cleanupTestCase()
{
    m_sim.stop();
}

void TestRegUser::init()
{
    m_sim.clearFaults();
    m_sim.clearRequests();
    // The simulator clock goes back to real time, so an earlier advance cannot expire codes or
    // lift the repeat limit here.
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("real"), true}});
    // Each test starts logged out, so the token and uid checks start from empty.
    CConfig::instance()->setToken(QString());
    CUser::instance()->setUid(QString());
}

void TestRegUser::pages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("phone"); // empty: stay on the phone page
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("back");
    // Object names that must be visible on that page.
    QTest::addColumn<QStringList>("shown");
    // Object names that must be hidden on that page.
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QString>("focus");

    const QStringList phoneShown{"lbllogo", "lblhint", "frame_phone"};
    const QStringList phoneHidden{"lblok", "lblsuccess", "btnlogin", "frame_reg", "frame_confirm"};
    QTest::newRow("Phone, WeChat") << 0 << QString() << "绑定账号" << "微信没有绑定账号，请输入要绑定的账号" << "返回登录"
                                   << phoneShown << phoneHidden << "edtphone";
    QTest::newRow("Phone, QQ") << 1 << QString() << "绑定账号" << "QQ没有绑定账号，请输入要绑定的账号" << "返回登录"
                               << phoneShown << phoneHidden << "edtphone";
    // An unregistered number leads to the register page, and the existing account leads to the
    // confirm page.
    QTest::newRow("Register") << 0 << "13900000099" << "用户注册" << "该手机号还没有注册，请先注册" << "上一步"
                              << QStringList{"lbllogo", "lblhint", "frame_reg"}
                              << QStringList{"lblok", "lblsuccess", "btnlogin", "frame_phone", "frame_confirm"}
                              << "edtauthcode";
    QTest::newRow("Confirm") << 1 << Existing << "绑定账号" << "请输入密码" << "上一步"
                             << QStringList{"lbllogo", "lblhint", "frame_confirm"}
                             << QStringList{"lblok", "lblsuccess", "btnlogin", "frame_phone", "frame_reg"}
                             << "edtpassword";
}

void TestRegUser::pages()
{
    QFETCH(int, kind);
    QFETCH(QString, phone);
    QFETCH(QString, title);
    QFETCH(QString, hint);
    QFETCH(QString, back);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    QFETCH(QString, focus);

    FormRun run(kind);
    if (!phone.isEmpty())
        run.toPage(phone);
    QCOMPARE(run.form->windowTitle(), title);
    QCOMPARE(run.hint()->text(), hint);
    QCOMPARE(run.button("btnback_2")->text(), back);
    for (const QString &name : shown)
        QVERIFY2(run.shown(qPrintable(name)), qPrintable(name));
    for (const QString &name : hidden)
        QVERIFY2(!run.shown(qPrintable(name)), qPrintable(name));
    QCOMPARE(run.form->focusWidget() ? run.form->focusWidget()->objectName() : QString(), focus);
    // Frame positions are checked only on the register and confirm pages.
    if (title == QLatin1String("用户注册"))
        QCOMPARE(run.child<QFrame>("frame_reg")->pos(), QPoint(42, 238));
    if (hint == QLatin1String("请输入密码"))
        QCOMPARE(run.child<QFrame>("frame_confirm")->pos(), QPoint(42, 250));
}

void TestRegUser::phoneFormatAsksNothing_data()
{
    QTest::addColumn<QString>("phone");
    // 10 digits, 12 digits and empty are each refused before any request is sent.
    QTest::newRow("10 digits") << "1390000001";
    QTest::newRow("12 digits") << "139000000111";
    QTest::newRow("empty") << "";
}

void TestRegUser::phoneFormatAsksNothing()
{
    QFETCH(QString, phone);
    FormRun run(0);
    run.toPage(phone);
    QCOMPARE(run.hint()->text(), QStringLiteral("手机号格式不正确"));
    // The form stays on the phone page.
    QCOMPARE(run.form->page(), QStringLiteral("Phone"));
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/phone/isExist")).size(), 0);
}

void TestRegUser::onlyDigitsCanBeTyped()
{
    FormRun run(0);
    QLineEditEx *phone = run.edit("edtphone");
    // Letters and the dash are dropped as they are typed: "1a3b9-x" leaves "139".
    QTest::keyClicks(phone, QStringLiteral("1a3b9-x"));
    QCOMPARE(phone->text(), QStringLiteral("139"));
    QLineEditEx *code = run.edit("edtauthcode");
    QTest::keyClicks(code, QStringLiteral("12ab34"));
    QCOMPARE(code->text(), QStringLiteral("1234"));
    // The phone field offers no context menu.
    QCOMPARE(phone->contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(run.edit("edtpassword")->echoMode(), QLineEdit::Password);
}

void TestRegUser::nextAndBack()
{
    FormRun run(0);
    run.toPage(Existing);
    QCOMPARE(run.form->page(), QStringLiteral("Confirm"));
    // step() counts pages: 1 for the phone page, 2 for the page after it.
    QCOMPARE(run.form->step(), 2);
    const QJsonArray checks = m_sim.requests(QStringLiteral("/v2.0/unAuth/phone/isExist"));
    QCOMPARE(checks.size(), 1);
    // isExist receives the phone as a query parameter.
    QCOMPARE(checks.first().toObject().value(QLatin1String("query")).toString(), QStringLiteral("phone=") + Existing);

    // Back from the second page returns to the phone page without closing the form.
    QVERIFY(run.click("btnback_2"));
    QCOMPARE(run.form->page(), QStringLiteral("Phone"));
    QCOMPARE(run.form->step(), 1);
    QCOMPARE(run.result, -1);

    // A failed check changes nothing.
    fault(QStringLiteral("/v2.0/unAuth/phone/isExist"), QStringLiteral("{\"errcode\":-1}"));
    QVERIFY(run.click("btnnext"));
    QCOMPARE(run.form->page(), QStringLiteral("Phone"));
    QCOMPARE(run.form->step(), 1);

    // Back on the phone page closes the form with 0.
    QVERIFY(run.click("btnback_2"));
    QCOMPARE(run.result, 0);
}

void TestRegUser::authCodeAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    // Each errcode of the code request maps to its own text; an unmapped one such as -9 shows its
    // number.
    QTest::newRow("-1") << "{\"errcode\":-1}" << "电话号码为空";
    QTest::newRow("-3") << "{\"errcode\":-3}" << "短信发送失败，请重试";
    QTest::newRow("-4") << "{\"errcode\":-4}" << "获取验证码太频繁，请稍候再试";
    QTest::newRow("-5") << "{\"errcode\":-5}" << "手机号码格式不正确";
    QTest::newRow("-9") << "{\"errcode\":-9}" << "未知错误[code:-9]";
    // A missing errcode and an answer that is not JSON share one generic text.
    QTest::newRow("no errcode") << "{\"message\":\"x\"}" << "获取验证码异常，请重试";
    QTest::newRow("not JSON") << "<html>busy</html>" << "获取验证码异常，请重试";
}

void TestRegUser::authCodeAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QString, text);
    FormRun run(0);
    run.toPage(QStringLiteral("13900000098"));
    // An unregistered number, so the register page with its code button is shown.
    QCOMPARE(run.form->page(), QStringLiteral("Register"));
    fault(QStringLiteral("/v2.0/unAuth/authCode"), answer);
    QVERIFY(run.click("btnauthcode"));
    QCOMPARE(run.hint()->text(), text);
    // Each failure restores the button and its text and leaves the countdown stopped.
    QVERIFY(run.button("btnauthcode")->isEnabled());
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("获取验证码"));
    QVERIFY(!run.form->countdownTimer()->isActive());
}

void TestRegUser::authCodeBodyAndCountdown()
{
    FormRun run(1);
    const QString phone = QStringLiteral("13900000097");
    run.toPage(phone);
    QVERIFY(run.click("btnauthcode"));
    // A sent code disables the button and starts counting down from 120 seconds, one step per 1000
    // ms tick.
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("重新获取(120S)"));
    QVERIFY(!run.button("btnauthcode")->isEnabled());
    QVERIFY(run.form->countdownTimer()->isActive());
    QCOMPARE(run.form->countdownTimer()->interval(), 1000);

    const QJsonArray sent = m_sim.requests(QStringLiteral("/v2.0/unAuth/authCode"));
    QCOMPARE(sent.size(), 1);
    const QString ip = RegUser::clientAddress();
    QVERIFY(!ip.startsWith(QLatin1String("127.")));
    // The body says from=register even on the QQ form and carries the client's non-loopback
    // address, percent-encoded.
    QCOMPARE(formBody(sent), QStringLiteral("from=register&ip=%1&phone=%2")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(ip)), phone));
    QVERIFY(!hasAuthorization(sent));

    // Calling the tick slot directly steps the countdown without waiting: 120, then 119, then 118.
    run.form->AuthCodeCountdown();
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("重新获取(119S)"));
    run.form->AuthCodeCountdown();
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("重新获取(118S)"));

    // The service refuses a second code within a minute: the button comes
    // back at once with the text.
    QVERIFY(run.click("btnback_2"));
    // Going back stopped the countdown, so the code button is usable again on the register page.
    run.toPage(phone);
    QVERIFY(run.click("btnauthcode"));
    // The simulator answers this repeat request with -4.
    QCOMPARE(run.hint()->text(), QStringLiteral("获取验证码太频繁，请稍候再试"));
    QVERIFY(run.button("btnauthcode")->isEnabled());
}

void TestRegUser::countdownRunsOutAndPageChangeStopsIt()
{
    FormRun run(0);
    run.toPage(QStringLiteral("13900000096"));
    QVERIFY(run.click("btnauthcode"));
    // countdown() starts at CountdownSeconds after a code is sent.
    QCOMPARE(run.form->countdown(), RegUser::CountdownSeconds);
    // CountdownSeconds - 1 ticks leave one second (119 ticks from 120 leave 1S); the last tick
    // restores the button.
    for (int i = 0; i < RegUser::CountdownSeconds - 1; ++i)
        run.form->AuthCodeCountdown();
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("重新获取(1S)"));
    QVERIFY(!run.button("btnauthcode")->isEnabled());
    run.form->AuthCodeCountdown();
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("获取验证码"));
    QVERIFY(run.button("btnauthcode")->isEnabled());
    QVERIFY(!run.form->countdownTimer()->isActive());

    // With a short tick the timer itself runs it out.
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("advance"), 120}});
    // A 5 ms tick runs the 120 steps out well within the poll's 10 s.
    run.form->countdownTimer()->setInterval(5);
    QVERIFY(run.click("btnauthcode"));
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("重新获取(120S)"));
    QTRY_COMPARE_WITH_TIMEOUT(run.button("btnauthcode")->text(), QStringLiteral("获取验证码"), 10000);
    QVERIFY(run.button("btnauthcode")->isEnabled());

    // A page change stops a running countdown.
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("advance"), 120}});
    // Back to 1000 ms, so the timer is still running when the page changes.
    run.form->countdownTimer()->setInterval(1000);
    QVERIFY(run.click("btnauthcode"));
    QVERIFY(run.form->countdownTimer()->isActive());
    QVERIFY(run.click("btnback_2"));
    QVERIFY(!run.form->countdownTimer()->isActive());
    QCOMPARE(run.button("btnauthcode")->text(), QStringLiteral("获取验证码"));
}

void TestRegUser::bindAnswers_data()
{
    QTest::addColumn<bool>("registering");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");

    QTest::newRow("bind -1") << false << "{\"errcode\":-1}" << "手机号码不能为空";
    QTest::newRow("bind -2") << false << "{\"errcode\":-2}" << "手机号码格式不正确";
    QTest::newRow("bind -3") << false << "{\"errcode\":-3}" << "手机号不存在";
    QTest::newRow("bind -4 unknown") << false << "{\"errcode\":-4}" << "未知错误[code:-4]";
    // -3 means an unknown phone when binding but a taken phone when registering, because each call
    // has its own table.
    QTest::newRow("bind -10") << false << "{\"errcode\":-10}" << "手机号或密码不正确";
    QTest::newRow("bind no errcode") << false << "{\"token\":\"t\"}" << "绑定失败，请重试";
    QTest::newRow("bind empty") << false << "" << "绑定失败，请重试";
    // errcode 0 alone is not enough: a binding also needs a token.
    QTest::newRow("bind 0 without token") << false << "{\"errcode\":0,\"uid\":\"1\"}" << "绑定失败，请重试";
    QTest::newRow("register -1") << true << "{\"errcode\":-1}" << "手机号码不能为空";
    QTest::newRow("register -2") << true << "{\"errcode\":-2}" << "手机号码格式不正确";
    QTest::newRow("register -3") << true << "{\"errcode\":-3}" << "手机号已存在";
    QTest::newRow("register -4") << true << "{\"errcode\":-4}" << "密码为空";
    QTest::newRow("register -5") << true << "{\"errcode\":-5}" << "验证码为空";
    QTest::newRow("register -6") << true << "{\"errcode\":-6}" << "验证码过期, 超过5分钟";
    QTest::newRow("register -7") << true << "{\"errcode\":-7}" << "验证码不正确";
    QTest::newRow("register -10 unknown") << true << "{\"errcode\":-10}" << "未知错误[code:-10]";
    QTest::newRow("register no errcode") << true << "[1]" << "注册失败，请重试";
    // Likewise, a registration needs a uid.
    QTest::newRow("register 0 without uid") << true << "{\"errcode\":0,\"token\":\"t\"}" << "注册失败，请重试";
}

void TestRegUser::bindAnswers()
{
    QFETCH(bool, registering);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    FormRun run(0);
    // The existing account for binding, an unregistered number for registering.
    run.toPage(registering ? QStringLiteral("13900000095") : Existing);
    const QString path = registering ? QStringLiteral("/v2.0/unAuth/register") : QStringLiteral("/v2.0/unAuth/bindWithPhone");
    fault(path, answer);
    QPushButton *button = run.button(registering ? "btnreg" : "btnbinding");
    // Click, then settle: the hint is written only when the answer arrives.
    button->click();
    QVERIFY(run.settle());
    QCOMPARE(run.hint()->text(), text);
    QCOMPARE(run.result, -1);
    QCOMPARE(run.form->page(), registering ? QStringLiteral("Register") : QStringLiteral("Confirm"));
    // The button is usable again, no session was set, and exactly one request went out.
    QVERIFY(button->isEnabled());
    QVERIFY(CConfig::instance()->token().isEmpty());
    QCOMPARE(m_sim.requests(path).size(), 1);
}

void TestRegUser::bindBindsAndLogsIn()
{
    // A remembered login of another user, which a successful binding clears.
    RememberedLogin row;
    row.username = QStringLiteral("13800138000");
    row.password = QStringLiteral("render123");
    row.remember = 1;
    QVERIFY(row.save());
    // A stale token of an earlier session must not travel along.
    CConfig::instance()->setToken(QStringLiteral("stale-token"));

    FormRun run(0, QStringLiteral("wxu-bind"));
    run.toPage(Existing);
    run.edit("edtpassword")->setText(ExistingPassword);
    QVERIFY(run.click("btnbinding"));
    QCOMPARE(run.result, 1);
    // The success page's title.
    QCOMPARE(run.form->windowTitle(), QStringLiteral("正在登陆"));

    const QJsonArray binds = m_sim.requests(QStringLiteral("/v2.0/unAuth/bindWithPhone"));
    QCOMPARE(binds.size(), 1);
    QCOMPARE(formBody(binds),
             QStringLiteral("from=0&openid=wxu-bind&password=p%40ss%20word&phone=") + Existing);
    QVERIFY(!hasAuthorization(binds));
    // Neither call carries the stale token or any other Authorization header.
    QVERIFY(!hasAuthorization(m_sim.requests(QStringLiteral("/v2.0/unAuth/phone/isExist"))));

    QVERIFY(!CConfig::instance()->token().isEmpty());
    // The binding's own token replaces the stale one.
    QVERIFY(CConfig::instance()->token() != QLatin1String("stale-token"));
    QCOMPARE(CUser::instance()->uid(), m_uid);
    QCOMPARE(CUser::instance()->username(), Existing);
    // On the WeChat form the id is stored as wxunionid.
    QCOMPARE(CUser::instance()->wxunionid(), QStringLiteral("wxu-bind"));
    QCOMPARE(CUser::instance()->nickname(), QStringLiteral("绑定用户"));
    // No syncid stored for the user: the first full synchronisation.
    QVERIFY(CConfig::instance()->firstSync());
    // The remembered login is gone after the binding.
    QVERIFY(RememberedLogin::load().username.isEmpty());
}

void TestRegUser::registerCreatesTheAccount()
{
    const QString phone = QStringLiteral("13900000094");
    FormRun run(1, QStringLiteral("qq-new"));
    run.toPage(phone);
    // The issued code is read back through the simulator's control API.
    QVERIFY(run.click("btnauthcode"));
    const QJsonObject code = m_sim.control("GET", QStringLiteral("/authcodes?phone=") + phone);
    QVERIFY(!code.value(QLatin1String("code")).toString().isEmpty());
    run.edit("edtauthcode")->setText(code.value(QLatin1String("code")).toString());
    run.edit("edtpassword2")->setText(QStringLiteral("新密码1"));
    QVERIFY(run.click("btnreg"));
    QCOMPARE(run.result, 1);

    const QJsonArray sent = m_sim.requests(QStringLiteral("/v2.0/unAuth/register"));
    QCOMPARE(sent.size(), 1);
    // The non-ASCII password is sent as percent-encoded UTF-8, with from=1 for the QQ form.
    QCOMPARE(formBody(sent), QStringLiteral("authcode=%1&from=1&openid=qq-new&password=%2&phone=%3")
                                 .arg(code.value(QLatin1String("code")).toString(),
                                      QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("新密码1"))), phone));
    QVERIFY(!CUser::instance()->uid().isEmpty());
    QCOMPARE(CUser::instance()->username(), phone);
    // On the QQ form the id is stored as qqopenid.
    QCOMPARE(CUser::instance()->qqopenid(), QStringLiteral("qq-new"));
}

void TestRegUser::registerCodeExpires()
{
    const QString phone = QStringLiteral("13900000093");
    FormRun run(0, QStringLiteral("wx-late"));
    run.toPage(phone);
    QVERIFY(run.click("btnauthcode"));
    const QString code = m_sim.control("GET", QStringLiteral("/authcodes?phone=") + phone).value(QLatin1String("code")).toString();
    // 301 s is one second past the five minutes named in the error text.
    m_sim.control("POST", QStringLiteral("/clock"), {{QStringLiteral("advance"), 301}});
    run.edit("edtauthcode")->setText(code);
    run.edit("edtpassword2")->setText(QStringLiteral("pw"));
    QVERIFY(run.click("btnreg"));
    QCOMPARE(run.hint()->text(), QStringLiteral("验证码过期, 超过5分钟"));
    QCOMPARE(run.result, -1);
}

void TestRegUser::closeDuringRequestEndsWithZero()
{
    FormRun run(0, QStringLiteral("wxu-close"));
    run.toPage(Existing);
    run.edit("edtpassword")->setText(ExistingPassword);
    // The bind answer is the simulator's own, held for 2500 ms.
    fault(QStringLiteral("/v2.0/unAuth/bindWithPhone"), QString(), 2500);
    // Close fires 400 ms in, while the settle inside click() is waiting.
    QTimer::singleShot(400, run.form, [&run] { run.button("btnclose")->click(); });
    QVERIFY(run.click("btnbinding"));
    QCOMPARE(run.result, 0);
    QVERIFY(CConfig::instance()->token().isEmpty());
    QVERIFY(CUser::instance()->uid().isEmpty());
    // No user record was fetched, so the cancelled binding left no session.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/user/") + m_uid).size(), 0);
}

void TestRegUser::formGoneWhileTheUserRecordComesLogsNobodyIn()
{
    // Held in a unique_ptr so the form can be destroyed mid-request with reset().
    auto run = std::make_unique<FormRun>(0, QStringLiteral("wxu-gone"));
    run->toPage(Existing);
    run->edit("edtpassword")->setText(ExistingPassword);
    // Only the user record is delayed, so the bind answer arrives and the form reaches its success
    // page while still busy.
    fault(QStringLiteral("/v2.0/user/") + m_uid, QString(), 2500);
    run->button("btnbinding")->click();
    // The binding was answered; the user record is on its way.
    QTRY_COMPARE_WITH_TIMEOUT(run->form->page(), QStringLiteral("success"), 15000);
    QVERIFY(run->form->isBusy());
    // reset() deletes the form while the user record is pending; token and uid stay empty
    // afterwards.
    run.reset();
    QVERIFY(CConfig::instance()->token().isEmpty());
    QVERIFY(CUser::instance()->uid().isEmpty());
}

void TestRegUser::doubleClickSendsOneRequest()
{
    FormRun run(0, QStringLiteral("wxu-double"));
    run.toPage(Existing);
    run.edit("edtpassword")->setText(QStringLiteral("wrong"));
    // The bind answer is held for 1500 ms.
    fault(QStringLiteral("/v2.0/unAuth/bindWithPhone"), QString(), 1500);
    // A second click 300 ms in lands while the first request is still running.
    QTimer::singleShot(300, run.form, [&run] { run.button("btnbinding")->click(); });
    QVERIFY(run.click("btnbinding"));
    QCOMPARE(run.hint()->text(), QStringLiteral("手机号或密码不正确"));
    // Only one bind request is logged, and the wrong password brings the -10 text.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/unAuth/bindWithPhone")).size(), 1);
}

QTEST_MAIN(TestRegUser)
#include "test_reguser.moc"
