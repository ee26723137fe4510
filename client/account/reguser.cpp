/*
 * A frameless dialog that links a QQ login (kind 1) or a WeChat login (any other kind) to a phone
 * account. It first asks the service whether the typed phone exists. A new number then goes to the
 * register page (SMS code and new password), a known one to the confirm page (password). Whichever
 * request follows feeds finishLogin, which shows the success card, fetches the user record and
 * accepts. m_busy allows one request at a time, m_closed makes late answers after the dialog ends
 * do nothing, and m_loginPending lets the destructor clear a login whose user record never
 * arrived.
 */
#include "client/account/reguser.h"

#include "client/account/accountrequests.h"
#include "client/account/loginbookkeeping.h"
#include "client/account/rememberedlogin.h"
#include "client/core/cconfig.h"
#include "client/core/cloginresult.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/requestrunner.h"
#include "client/shell/qlineeditex.h"
#include "client/shell/skin.h"

#include <QApplication>
#include <QFrame>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkInterface>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace {

// An answer carrying this value gets the generic retry text, like a failure with code 0, rather
// than a lookup in the error tables below.
constexpr int NoErrcode = AccountRequests::NoErrcode;

const char *const PasswordFieldStyle =
    "QLineEdit{background: transparent;  font: 14px Microsoft YaHei;color: #212a3f;border-left: 0px;border: 0px;}";

// The fallback for codes no table lists; for example, errcode -9 gives "未知错误[code:-9]".
QString unknownError(int errcode)
{
    return QStringLiteral("未知错误") + QStringLiteral("[code:%1]").arg(errcode);
}

// autoDefault is off so a button does not become the dialog's default when it takes focus, and
// Enter in a field does not click it.
QPushButton *button(QWidget *parent, const char *name, const QRect &geometry, const QString &text = QString())
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QFrame *frame(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(geometry);
    return f;
}

} // namespace

// buildForm must run before the connects because it creates m_authCode. The one-second timer
// drives the auth-code countdown, and the dialog opens on the phone page at step 1.
RegUser::RegUser(int kind, QWidget *parent)
    : QDialog(parent)
    , m_kind(kind)
    , m_requests(new RequestRunner(this))
{
    buildForm();
    loadStyle();
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_authCode, &QPushButton::clicked, this, &RegUser::AuthCodeClicked);
    connect(m_timer, &QTimer::timeout, this, &RegUser::AuthCodeCountdown);
    setPage(QStringLiteral("Phone"));
    m_step = 1;
}

RegUser::~RegUser()
{
    // Gone while the user record of a completed login was on its way (its
    // answer is dropped with the form's runner): nobody is logged in.
    if (m_loginPending) {
        CConfig::instance()->setToken(QString());
        LoginBookkeeping::resetUser();
    }
}

// Every page's widgets are built once at fixed pixel positions on a 360×550 card, and setPage only
// toggles their visibility. The register and confirm frames start at other positions and are moved
// when their page is shown.
void RegUser::buildForm()
{
    setObjectName(QStringLiteral("RegUser"));
    setFixedSize(360, 550);
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowIcon(QIcon(QStringLiteral(":/Resource/24.ico")));
    setWindowTitle(QStringLiteral("绑定账号"));

    auto *card = new QLabel(this);
    card->setObjectName(QStringLiteral("lblbgwin"));
    card->setGeometry(0, 0, 360, 550);

    QPushButton *close = button(this, "btnclose", QRect(321, 10, 29, 29));
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &RegUser::on_btnclose_clicked);
    m_back = button(this, "btnback", QRect(10, 10, 29, 29));
    m_back->setFocusPolicy(Qt::NoFocus);
    m_back2 = button(this, "btnback_2", QRect(35, 13, 61, 21), QStringLiteral("返回登录"));
    m_back2->setFocusPolicy(Qt::NoFocus);
    connect(m_back, &QPushButton::clicked, this, &RegUser::on_btnback_2_clicked);
    connect(m_back2, &QPushButton::clicked, this, &RegUser::on_btnback_2_clicked);

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("lbllogo"));
    m_logo->setGeometry(119, 80, 121, 121);
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("lblhint"));
    m_hint->setGeometry(50, 210, 275, 16);
    m_hint->setAlignment(Qt::AlignCenter);

    // Limits the phone and code fields to digits. It is parented to the dialog, so it outlives
    // both fields that share it.
    const QValidator *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+$")), this);

    m_framePhone = frame(this, "frame_phone", QRect(42, 250, 275, 114));
    QFrame *phoneBox = frame(m_framePhone, "frame", QRect(0, 0, 275, 50));
    m_phone = field(phoneBox, "edtphone", QStringLiteral("Reg/tel.png"), 12, 17, QRect(15, 10, 275, 30),
                    QStringLiteral("请输入手机号"));
    m_phone->setValidator(digits);
    m_next = button(m_framePhone, "btnnext", QRect(0, 64, 275, 50), QStringLiteral("下一步"));
    connect(m_next, &QPushButton::clicked, this, &RegUser::on_btnnext_clicked);

    m_frameReg = frame(this, "frame_reg", QRect(42, 370, 275, 174));
    QFrame *codeBox = frame(m_frameReg, "frame_authcode", QRect(0, 0, 275, 50));
    m_code = field(codeBox, "edtauthcode", QStringLiteral("Reg/yzm.png"), 14, 16, QRect(15, 10, 150, 30),
                   QStringLiteral("请输入验证码"));
    m_code->setValidator(digits);
    m_authCode = button(codeBox, "btnauthcode", QRect(160, 0, 115, 50), QStringLiteral("获取验证码"));
    QFrame *newPasswordBox = frame(m_frameReg, "frame_password2", QRect(0, 60, 275, 50));
    m_newPassword = field(newPasswordBox, "edtpassword2", QStringLiteral("Reg/password.png"), 15, 8,
                          QRect(15, 10, 250, 30), QStringLiteral("请输入密码"));
    m_reg = button(m_frameReg, "btnreg", QRect(0, 124, 275, 50), QStringLiteral("注册"));
    connect(m_reg, &QPushButton::clicked, this, &RegUser::on_btnreg_clicked);

    m_frameConfirm = frame(this, "frame_confirm", QRect(30, 60, 275, 114));
    QFrame *passwordBox = frame(m_frameConfirm, "frame_password", QRect(0, 0, 275, 50));
    m_password = field(passwordBox, "edtpassword", QStringLiteral("Reg/password.png"), 15, 8, QRect(15, 10, 250, 30),
                       QStringLiteral("请输入密码"));
    m_binding = button(m_frameConfirm, "btnbinding", QRect(0, 64, 275, 50), QStringLiteral("绑定"));
    connect(m_binding, &QPushButton::clicked, this, &RegUser::on_btnbinding_clicked);

    // Both password fields get the show/hide toggle and the same margins and transparent style.
    // The margin values keep typed text clear of the left icon and the right-hand toggle.
    for (QLineEditEx *password : {m_password, m_newPassword}) {
        password->setEchoModeWithToggle(QLineEdit::Password);
        password->setTextMargins(25, 4, 22, 5);
        password->setStyleSheet(QString::fromLatin1(PasswordFieldStyle));
    }

    m_ok = new QLabel(this);
    m_ok->setObjectName(QStringLiteral("lblok"));
    m_ok->setGeometry(146, 114, 67, 67);
    m_success = new QLabel(QStringLiteral("绑定成功"), this);
    m_success->setObjectName(QStringLiteral("lblsuccess"));
    m_success->setGeometry(120, 196, 120, 28);
    m_success->setAlignment(Qt::AlignCenter);
    // This is a status card showing "正在登录中" on the success page; nothing is connected to its
    // click.
    m_login = button(this, "btnlogin", QRect(85, 294, 190, 55), QStringLiteral("正在登录中"));
    m_login->setFocusPolicy(Qt::NoFocus);
}

// Builds an icon line edit inside a bordered frame. The same icon path is passed for both states
// of the QLineEditEx, and the context menu is turned off.
QLineEditEx *RegUser::field(QFrame *frame, const char *name, const QString &icon, int iconW, int iconH,
                            const QRect &geometry, const QString &placeholder)
{
    auto *edit = new QLineEditEx(icon, icon, frame);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setIconSize(iconW, iconH);
    edit->setGeometry(geometry);
    edit->setPlaceholderText(placeholder);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

void RegUser::loadStyle()
{
    Skin::apply(this, QStringLiteral("RegUser"));
}

// This leaves the auth-code button's enabled state alone. The register page re-enables it itself,
// and a button disabled by a running countdown stays disabled on other pages until that page
// resets it.
void RegUser::stopCountdown()
{
    m_timer->stop();
    m_countdown = 0;
    m_authCode->setText(QStringLiteral("获取验证码"));
}

// Each switch first stops the countdown, so a timer started on the register page cannot keep
// rewriting the button on another page. Any name other than the three known pages shows the
// success card and hides both back buttons, so navigation is impossible while the login completes.
void RegUser::setPage(const QString &name)
{
    stopCountdown();
    m_page = name;
    const auto show = [](std::initializer_list<QWidget *> widgets, bool visible) {
        for (QWidget *w : widgets)
            w->setVisible(visible);
    };
    if (name == QLatin1String("Phone")) {
        setWindowTitle(QStringLiteral("绑定账号"));
        m_hint->setText(m_kind == 1 ? QStringLiteral("QQ没有绑定账号，请输入要绑定的账号")
                                    : QStringLiteral("微信没有绑定账号，请输入要绑定的账号"));
        m_back2->setText(QStringLiteral("返回登录"));
        show({m_logo, m_hint, m_framePhone}, true);
        show({m_ok, m_success, m_login, m_frameReg, m_frameConfirm}, false);
        m_phone->setFocus();
    } else if (name == QLatin1String("Register")) {
        setWindowTitle(QStringLiteral("用户注册"));
        m_hint->setText(QStringLiteral("该手机号还没有注册，请先注册"));
        m_back2->setText(QStringLiteral("上一步"));
        // The register frame is built lower down (y 370) and is moved up to sit under the hint
        // here.
        m_frameReg->move(42, 238);
        show({m_logo, m_hint, m_frameReg}, true);
        show({m_ok, m_success, m_login, m_framePhone, m_frameConfirm}, false);
        m_code->clear();
        m_newPassword->clear();
        m_authCode->setEnabled(true);
        m_code->setFocus();
    } else if (name == QLatin1String("Confirm")) {
        setWindowTitle(QStringLiteral("绑定账号"));
        m_hint->setText(QStringLiteral("请输入密码"));
        m_back2->setText(QStringLiteral("上一步"));
        m_frameConfirm->move(42, 250);
        show({m_logo, m_hint, m_frameConfirm}, true);
        show({m_ok, m_success, m_login, m_framePhone, m_frameReg}, false);
        m_password->clear();
        m_password->setFocus();
    } else {
        setWindowTitle(QStringLiteral("正在登陆"));
        show({m_ok, m_success, m_login}, true);
        show({m_logo, m_hint, m_back, m_back2, m_framePhone, m_frameReg, m_frameConfirm}, false);
    }
}

// Maps the auth-code request's negative errcodes to messages; anything unlisted falls through to
// unknownError.
QString RegUser::authCodeErrorText(int errcode)
{
    switch (errcode) {
    case -1: return QStringLiteral("电话号码为空");
    case -3: return QStringLiteral("短信发送失败，请重试");
    case -4: return QStringLiteral("获取验证码太频繁，请稍候再试");
    case -5: return QStringLiteral("手机号码格式不正确");
    default: return unknownError(errcode);
    }
}

// The binding errcodes share some numbers with the register table but mean different things (-3
// here is "number does not exist"), so the two tables must not be merged.
QString RegUser::bindErrorText(int errcode)
{
    switch (errcode) {
    case -1: return QStringLiteral("手机号码不能为空");
    case -2: return QStringLiteral("手机号码格式不正确");
    case -3: return QStringLiteral("手机号不存在");
    case -10: return QStringLiteral("手机号或密码不正确");
    default: return unknownError(errcode);
    }
}

QString RegUser::registerErrorText(int errcode)
{
    switch (errcode) {
    case -1: return QStringLiteral("手机号码不能为空");
    case -2: return QStringLiteral("手机号码格式不正确");
    case -3: return QStringLiteral("手机号已存在");
    case -4: return QStringLiteral("密码为空");
    case -5: return QStringLiteral("验证码为空");
    case -6: return QStringLiteral("验证码过期, 超过5分钟");
    case -7: return QStringLiteral("验证码不正确");
    default: return unknownError(errcode);
    }
}

// Returns the first non-loopback IPv4 address in interface enumeration order. When none exists,
// for example on a host with only loopback, it sends the host name instead.
QString RegUser::clientAddress()
{
    // The host name resolves to 127.0.1.1 on Debian and would need a lookup
    // on the GUI thread; the interfaces are known without one.
    const auto addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QHostInfo::localHostName();
}

void RegUser::done(int result)
{
    // Any end but a completed binding: a request still running is left
    // unread when it returns.
    if (result != 1)
        m_closed = true;
    // Stopping the timer keeps countdown ticks from touching a dialog that has ended.
    m_timer->stop();
    QDialog::done(result);
}

void RegUser::on_btnclose_clicked()
{
    done(0);
}

// The phone must be exactly 11 characters, all digits because of the validator. An answer with a
// nonzero errcode, or an isPhoneExist value missing (read as -1) or other than 0 or 1, leaves the
// page and m_step unchanged with no message.
void RegUser::on_btnnext_clicked()
{
    if (m_busy)
        return;
    const QString phone = m_phone->text();
    if (phone.size() != 11) {
        m_hint->setText(QStringLiteral("手机号格式不正确"));
        return;
    }
    m_busy = true;
    AccountRequests::phoneExists(m_requests, phone, [this](const AccountRequests::Answer &answer) {
        m_busy = false;
        if (m_closed || answer.errcode != 0)
            return;
        const int exists = JsonValues::integer(answer.json, "isPhoneExist", -1);
        if (exists == 0)
            setPage(QStringLiteral("Register"));
        else if (exists == 1)
            setPage(QStringLiteral("Confirm"));
        else
            return;
        m_step = 2;
    });
}

// Step 1 is the phone page, so going back from there rejects the dialog, which ends through
// done(0) and sets m_closed. From step 2, back returns to the phone page.
void RegUser::on_btnback_2_clicked()
{
    if (m_busy)
        return;
    if (m_step == 1) {
        reject();
        return;
    }
    setPage(QStringLiteral("Phone"));
    m_step = 1;
}

// The button is disabled while the request runs and, on success, for the whole countdown. Only a
// failed answer re-enables it at once, together with a message in the hint line.
void RegUser::AuthCodeClicked()
{
    if (m_busy || !m_authCode->isEnabled())
        return;
    m_busy = true;
    m_authCode->setEnabled(false);
    AccountRequests::requestAuthCode(m_requests, m_phone->text(), clientAddress(),
                                     [this](const AccountRequests::Answer &answer) {
        m_busy = false;
        if (m_closed)
            return;
        const int errcode = answer.errcode;
        if (errcode == 0) {
            m_countdown = CountdownSeconds;
            m_authCode->setText(QStringLiteral("重新获取(%1S)").arg(m_countdown));
            m_timer->start();
            return;
        }
        m_authCode->setEnabled(true);
        m_hint->setText(errcode == NoErrcode ? QStringLiteral("获取验证码异常，请重试") : authCodeErrorText(errcode));
    });
}

// Each tick lowers the count by one. For example, a tick at 1 reaches 0, restores the original
// label and re-enables the button; earlier ticks only refresh the "(nS)" label.
void RegUser::AuthCodeCountdown()
{
    --m_countdown;
    if (m_countdown <= 0) {
        m_timer->stop();
        m_countdown = 0;
        m_authCode->setText(QStringLiteral("获取验证码"));
        m_authCode->setEnabled(true);
        return;
    }
    m_authCode->setText(QStringLiteral("重新获取(%1S)").arg(m_countdown));
}

// m_busy stays set until finishLogin handles the answer, so a second click cannot send a duplicate
// registration.
void RegUser::on_btnreg_clicked()
{
    if (m_busy)
        return;
    m_busy = true;
    AccountRequests::registerWithPhone(m_requests, m_phone->text(), m_kind, m_thirdLoginId, m_newPassword->text(),
                                       m_code->text(),
                                       [this](const AccountRequests::Answer &answer) { finishLogin(answer, true); });
}

// This sends the phone, the third-party kind and id, and the account password. The server checks
// the password; errcode -10 means the phone or password is wrong.
void RegUser::on_btnbinding_clicked()
{
    if (m_busy)
        return;
    m_busy = true;
    AccountRequests::bindWithPhone(m_requests, m_phone->text(), m_kind, m_thirdLoginId, m_password->text(),
                                   [this](const AccountRequests::Answer &answer) { finishLogin(answer, false); });
}

// Shared by register and bind; `registering` only picks the texts. A failure clears m_busy and
// shows a message. A success keeps m_busy set through the user-record fetch, so no button can
// start another request meanwhile.
void RegUser::finishLogin(const AccountRequests::Answer &answer, bool registering)
{
    if (m_closed) {
        m_busy = false;
        return;
    }
    const QJsonObject &json = answer.json;
    const int errcode = answer.errcode;
    const QString failed = registering ? QStringLiteral("注册失败，请重试") : QStringLiteral("绑定失败，请重试");
    const CLoginResult result = CLoginResult::fromJson(json);
    if (errcode != 0 || !result.succeeded()) {
        m_busy = false;
        // errcode 0 without a token or uid is no login either.
        if (errcode == NoErrcode || errcode == 0)
            m_hint->setText(failed);
        else
            m_hint->setText(registering ? registerErrorText(errcode) : bindErrorText(errcode));
        return;
    }

    // The success page hides both back buttons, but the close button stays. Closing now sets
    // m_closed, and the callback below then undoes the login.
    setPage(QStringLiteral("success"));
    LoginBookkeeping::begin(result);
    // If the dialog is destroyed before the fetch answers, the callback never runs, and this flag
    // is what tells the destructor to clear the token.
    m_loginPending = true;
    AccountRequests::fetchUser(m_requests, result.uid, [this, result](const QString &userAnswer) {
        m_loginPending = false;
        // finish combines the login result with the raw user answer into the record. The user name
        // is set even when the dialog has already closed, but the token reset below still leaves
        // no one logged in.
        const QJsonObject record = LoginBookkeeping::finish(result, userAnswer);
        CUser::instance()->setUsername(JsonValues::text(record, "username"));
        // The remembered row belongs to whoever logged in before; the next
        // login dialog starts empty.
        RememberedLogin::remove();
        m_busy = false;
        if (m_closed) {
            // Closed while the user record was on its way: nobody is logged in.
            CConfig::instance()->setToken(QString());
            LoginBookkeeping::resetUser();
            return;
        }
        accept();
    });
}

// Any button press starts a possible drag. The offset keeps the grabbed point under the cursor
// while moving.
void RegUser::mousePressEvent(QMouseEvent *event)
{
    m_dragging = true;
    m_pressPos = event->globalPos();
    m_dragOffset = event->globalPos() - pos();
    QDialog::mousePressEvent(event);
}

// Moves only with the left button held and only after the cursor has gone past the system drag
// distance from the press point, so ordinary clicks on the card do not nudge the window.
void RegUser::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)
        && (event->globalPos() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
        move(event->globalPos() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void RegUser::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}
