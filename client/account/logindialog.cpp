/*
 * Implements the login window. It builds its widgets in code, fills them from the remembered login
 * once the settings store is open, and sends the password login on request. Every login step goes
 * through whenReady(): with a LoginReadiness that is not ready yet, the step is parked in
 * m_waitingStep with the working card shown, and runWaitingStep runs it on becameReady. sendLogin
 * blocks in LoginBookkeeping::requestLogin, so m_requesting, m_cancelled and a QPointer to the
 * dialog guard against re-entry, closing and deletion meanwhile. The dialog ends with 1 after a
 * completed password login, 2 or 3 for the WeChat or QQ choice, and 0 otherwise.
 */
#include "client/account/logindialog.h"

#include "client/account/loginbookkeeping.h"
#include "client/account/rememberedlogin.h"
#include "client/core/usersettings.h"
#include "client/core/cloginresult.h"
#include "client/core/constants.h"
#include "client/core/loginreadiness.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/shell/dialogframe.h"
#include "client/shell/loadingdialog.h"
#include "client/shell/qlineeditex.h"
#include "client/shell/skin.h"
#include "client/store/settingsstore.h"
#include "platform/autostart.h"
#include "platform/launcher.h"
#include "platform/singleinstance.h"

#include <QCheckBox>
#include <QDebug>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace {
// The margin around the card. buildWidgets places the card at (26, 26), 360x550, in the 412x602
// window, and DialogFrame gets 602 - 2*26 = 550.
constexpr int ShadowWidth = 26;
}

loginDialog::loginDialog(QWidget *parent, LoginReadiness *readiness)
    : QDialog(parent)
    , m_readiness(readiness)
{
    setObjectName(QStringLiteral("loginDialog"));
    buildWidgets();
    loadStyle();

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // The shadow margin, and a press anywhere on the card drags the dialog.
    new DialogFrame(this, ShadowWidth, height() - 2 * ShadowWidth);

    connect(m_user, &QLineEdit::returnPressed, this, &loginDialog::keyPress);
    connect(m_password, &QLineEdit::returnPressed, this, &loginDialog::passwordPress);
    connect(m_user, &QLineEdit::textChanged, this, &loginDialog::edtUserTextChange);
    // The two boxes are wired crosswise: ticking auto-login ticks remember, and unticking remember
    // unticks auto-login, so auto-login is never on without remember.
    connect(m_autoLogin, &QCheckBox::clicked, this, &loginDialog::setrememberChecked);
    connect(m_remember, &QCheckBox::clicked, this, &loginDialog::setautoLoginChecked);
    m_error->hide();

    // Without a readiness object the store is taken as open; otherwise filling waits for
    // storeOpened.
    if (!m_readiness || m_readiness->storeOpen()) {
        prepareSession();
        fillRemembered(true);
    } else {
        connect(m_readiness, &LoginReadiness::storeOpened, this, &loginDialog::storeOpened);
    }
    if (m_readiness) {
        // Queued: a waiting step runs from the dialog's own event loop, not
        // inside whatever made the last part ready.
        connect(m_readiness, &LoginReadiness::becameReady, this, &loginDialog::runWaitingStep, Qt::QueuedConnection);
        // A close request ends the dialog with 0, which also cancels a running or parked login.
        connect(m_readiness, &LoginReadiness::closeRequested, this, [this] { done(0); });
        if (m_readiness->closing())
            QTimer::singleShot(0, this, [this] { done(0); });
    }
    m_user->setFocus();

    if (SingleInstance *instance = SingleInstance::current()) {
        // A second launch brings this dialog forward. The destructor removes the handler, so it is
        // never called on a deleted dialog.
        instance->setActivationHandler(this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
    }
}

loginDialog::~loginDialog()
{
    if (SingleInstance *instance = SingleInstance::current())
        instance->clearActivationHandler(this);
}

void loginDialog::buildWidgets()
{
    setWindowTitle(QString::fromUtf8(SkyNames::windowTitle));
    setWindowIcon(QIcon(QStringLiteral(":/Resource/24.ico")));
    setFixedSize(412, 602);

    auto *card = new QLabel(this);
    card->setObjectName(QStringLiteral("lblbgwin"));
    card->setGeometry(26, 26, 360, 550);

    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("btnclose"));
    close->setGeometry(343, 40, 29, 29);
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &loginDialog::btnclose_clicked);

    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("lbllogo"));
    logo->setGeometry(116, 78, 181, 181);

    m_error = new QLabel(QStringLiteral("网络错误"), this);
    m_error->setObjectName(QStringLiteral("lblerror"));
    m_error->setGeometry(36, 263, 330, 20);
    m_error->setAlignment(Qt::AlignCenter);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setGeometry(55, 281, 307, 188);

    m_user = new QLineEditEx(QStringLiteral("Login/user.png"), QStringLiteral("Login/user.png"), m_frame);
    m_user->setObjectName(QStringLiteral("edtuser"));
    m_user->setGeometry(45, 39, 218, 30);
    m_user->setPlaceholderText(QStringLiteral("手机号"));
    m_user->setContextMenuPolicy(Qt::NoContextMenu);

    m_password = new QLineEditEx(QStringLiteral("Login/password.png"), QStringLiteral("Login/password.png"), m_frame);
    m_password->setObjectName(QStringLiteral("edtpassword"));
    m_password->setGeometry(45, 82, 218, 30);
    m_password->setEchoModeWithToggle(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("请输入密码"));
    m_password->setContextMenuPolicy(Qt::NoContextMenu);

    m_remember = new QCheckBox(QStringLiteral("记住我"), m_frame);
    m_remember->setObjectName(QStringLiteral("checkBox_remember"));
    m_remember->setGeometry(45, 117, 71, 16);
    m_autoLogin = new QCheckBox(QStringLiteral("自动登录"), m_frame);
    m_autoLogin->setObjectName(QStringLiteral("checkBox_autoLogin"));
    m_autoLogin->setGeometry(197, 117, 81, 20);

    m_login = new QPushButton(this);
    m_login->setObjectName(QStringLiteral("btnlogin"));
    m_login->setGeometry(176, 413, 70, 70);
    m_login->setAutoDefault(true);
    connect(m_login, &QPushButton::clicked, this, &loginDialog::btnlogin_clicked);

    auto *reg = new QPushButton(QStringLiteral("我要注册"), this);
    reg->setObjectName(QStringLiteral("btnreg"));
    reg->setGeometry(71, 454, 51, 16);
    reg->setCursor(Qt::PointingHandCursor);
    connect(reg, &QPushButton::clicked, this, &loginDialog::regNow);

    auto *forget = new QPushButton(QStringLiteral("忘记密码"), this);
    forget->setObjectName(QStringLiteral("btnforgetPassword"));
    forget->setGeometry(290, 454, 51, 16);
    forget->setCursor(Qt::PointingHandCursor);
    connect(forget, &QPushButton::clicked, this, &loginDialog::findPwd);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setGeometry(71, 504, 105, 1);
    auto *line2 = new QFrame(this);
    line2->setObjectName(QStringLiteral("line_2"));
    line2->setFrameShape(QFrame::HLine);
    line2->setGeometry(246, 504, 105, 1);
    auto *third = new QLabel(QStringLiteral("第三方登录"), this);
    third->setObjectName(QStringLiteral("label_2"));
    third->setGeometry(176, 496, 70, 16);
    third->setAlignment(Qt::AlignCenter);

    auto *qq = new QPushButton(this);
    qq->setObjectName(QStringLiteral("btnqq"));
    qq->setGeometry(155, 524, 37, 36);
    connect(qq, &QPushButton::clicked, this, &loginDialog::on_btnqq_clicked);
    auto *wx = new QPushButton(this);
    wx->setObjectName(QStringLiteral("btnwx"));
    wx->setGeometry(219, 524, 37, 36);
    connect(wx, &QPushButton::clicked, this, &loginDialog::on_btnwx_clicked);

    // Of all the buttons, only the login button reacts to Return when it has the focus.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        if (button != m_login)
            button->setAutoDefault(false);
    }
    setTabOrder(m_remember, m_autoLogin);
    setTabOrder(m_autoLogin, m_login);
    setTabOrder(m_login, reg);
    setTabOrder(reg, forget);
    setTabOrder(forget, qq);
    setTabOrder(qq, wx);
}

void loginDialog::prepareSession()
{
    const UserSettings *settings = UserSettings::instance();
    loadSettings();
    const QString resultPath = settings->resultPath();
    // A folder that cannot be created is only logged; the login goes on.
    if (!resultPath.isEmpty() && !QDir().mkpath(resultPath))
        qCritical().noquote() << QStringLiteral("创建结果文件夹失败:") << resultPath;
    if (settings->autoStart())
        AutoStart::setEnabled(true, QCoreApplication::applicationFilePath());
}

void loginDialog::storeOpened()
{
    prepareSession();
    // A user name typed while the store was being opened stays as typed.
    fillRemembered(m_user->text().isEmpty());
}

void loginDialog::fillRemembered(bool fillFields)
{
    const RememberedLogin row = RememberedLogin::load();
    // CUser is reset and loaded with the stored row even when the fields are left alone, so it
    // matches the store either way.
    LoginBookkeeping::resetUser();
    CUser *user = CUser::instance();
    user->setUsername(row.username);
    user->setPassword(row.password);
    user->setRemember(row.remember);
    user->setAutologin(row.autologin);

    if (!fillFields)
        return;
    if (!row.username.isEmpty()) {
        m_user->setText(row.username);
        if (!row.password.isEmpty()) {
            // The password stays out of the field; the field shows only its remembered state, and
            // typedPassword returns this copy.
            m_rememberedPassword = row.password;
            m_password->setRemembered(true);
        }
    }
    m_remember->setChecked(row.remember == 1);
    // A remembered row without a readable password cannot log in by itself.
    const bool autoLogin = row.autologin == 1 && !m_rememberedPassword.isEmpty();
    m_autoLogin->setChecked(autoLogin);
    if (autoLogin)
        QTimer::singleShot(AutoLoginDelayMs, this, &loginDialog::btnlogin_clicked);
}

QString loginDialog::typedPassword() const
{
    return m_password->isRemembered() ? m_rememberedPassword : m_password->text();
}

QString loginDialog::errorText(int errcode)
{
    // For example, 40006 and 40007 give the same text, and 50000 gives "未知错误[50000]".
    switch (errcode) {
    case -1:
        return QStringLiteral("网络错误");
    case 40001:
        return QStringLiteral("用户名或密码错误");
    case 40006:
    case 40007:
        return QStringLiteral("用户名和密码不能为空");
    default:
        return QStringLiteral("未知错误[%1]").arg(errcode);
    }
}

void loginDialog::showError(const QString &text, QWidget *focus)
{
    m_error->setText(text);
    m_error->setVisible(true);
    if (focus)
        focus->setFocus();
}

void loginDialog::done(int result)
{
    // Any end but a completed login cancels a login still under way, or
    // one still waiting for the store and the service hosts.
    if (result != 1)
        m_cancelled = true;
    // Any parked step is dropped, so it can never run after the dialog has ended.
    m_waitingStep = nullptr;
    QDialog::done(result);
}

void loginDialog::btnclose_clicked()
{
    done(0);
}

void loginDialog::btnlogin_clicked()
{
    // Ignored while a login is sending or parked.
    if (m_requesting)
        return;
    m_error->hide();
    const QString username = m_user->text();
    const QString password = typedPassword();
    if (username.isEmpty()) {
        showError(QStringLiteral("用户名不能为空"), m_user);
        return;
    }
    if (password.isEmpty()) {
        showError(QStringLiteral("密码不能为空"), m_password);
        return;
    }

    // The values are captured now, so a parked step sends what was typed at the click, even if the
    // fields change while it waits.
    whenReady([this, username, password] { sendLogin(username, password); });
}

void loginDialog::whenReady(std::function<void()> step)
{
    if (!m_readiness || m_readiness->ready()) {
        m_waitingStep = nullptr;
        step();
        return;
    }
    // The latest choice wins; the card stays up until it runs.
    m_waitingStep = std::move(step);
    // A parked step blocks further login clicks; the WeChat and QQ buttons do not check
    // m_requesting, so their choice replaces it.
    m_requesting = true;
    m_login->setEnabled(false);
    showWorking();
}

void loginDialog::runWaitingStep()
{
    // The slot is connected only when m_readiness exists, so the pointer is set here; a signal
    // with nothing parked, or before all parts are ready, does nothing.
    if (!m_waitingStep || !m_readiness->ready())
        return;
    // The step is cleared before it runs, so the step itself may park again or end the dialog.
    const std::function<void()> step = std::exchange(m_waitingStep, nullptr);
    m_requesting = false;
    m_login->setEnabled(true);
    step();
}

void loginDialog::showWorking()
{
    // Only one card is shown at a time.
    if (m_working)
        return;
    // A slow service, or a store still being opened, must not look like a
    // frozen dialog.
    auto *working = new LoadingDialog(this);
    working->setText(QStringLiteral("登录中"));
    // Centred on the dialog. For example, a 200x100 card lands at ((412-200)/2, (602-100)/2) =
    // (106, 251).
    working->move((width() - working->width()) / 2, (height() - working->height()) / 2);
    working->show();
    m_working = working;
}

void loginDialog::endWorking()
{
    // Deleting a null pointer does nothing, so this is harmless when no card is up.
    delete m_working.data();
}

void loginDialog::sendLogin(const QString &username, const QString &password)
{
    m_requesting = true;
    // Each new attempt starts uncancelled.
    m_cancelled = false;
    m_login->setEnabled(false);
    showWorking();
    const QPointer<loginDialog> self(this);
    // Closing the dialog while the request runs cancels the login for good:
    // no further attempt, and a late answer logs nobody in.
    const QString answer = LoginBookkeeping::requestLogin(username, password, LoginAttempts,
                                                          [self] { return !self || self->m_cancelled; });
    if (!self)
        return;
    endWorking();
    // A cancelled login ends silently, with no error text.
    if (m_cancelled) {
        m_requesting = false;
        m_login->setEnabled(true);
        return;
    }
    const CLoginResult result = CLoginResult::fromJson(JsonValues::parseObject(answer));
    // Any nonzero code shows its text; -1 shows the network error.
    if (result.errcode != 0) {
        m_requesting = false;
        m_login->setEnabled(true);
        showError(errorText(result.errcode));
        return;
    }

    LoginBookkeeping::complete(result);
    CUser *user = CUser::instance();
    // The typed name and password replace the remembered ones that fillRemembered put into CUser.
    user->setUsername(username);
    user->setPassword(password);
    // Without "remember", the stored row is removed, so the next start fills nothing.
    if (m_remember->isChecked()) {
        user->setRemember(1);
        user->setAutologin(m_autoLogin->isChecked() ? 1 : 0);
        RememberedLogin row;
        row.username = username;
        row.password = password;
        row.remember = 1;
        row.autologin = user->autologin();
        row.save();
    } else {
        RememberedLogin::remove();
    }
    m_requesting = false;
    m_login->setEnabled(true);
    // Done with 1, the only result that leaves m_cancelled as it is.
    done(1);
}

void loginDialog::setrememberChecked(bool checked)
{
    if (checked)
        m_remember->setChecked(true);
}

void loginDialog::setautoLoginChecked(bool checked)
{
    if (!checked)
        m_autoLogin->setChecked(false);
}

void loginDialog::keyPress()
{
    m_password->setFocus();
}

void loginDialog::passwordPress()
{
    m_login->setFocus();
}

void loginDialog::edtUserTextChange()
{
    // A remembered password belongs to the remembered name. Editing the name drops it, so it
    // cannot be sent for another name.
    if (m_password->isRemembered()) {
        m_password->setRemembered(false);
        m_password->clear();
        m_rememberedPassword.clear();
    }
}

void loginDialog::findPwd()
{
    Launcher::openUrl(QUrl(Constants::get().webBase + QStringLiteral("/findpassword.html")));
}

void loginDialog::regNow()
{
    Launcher::openUrl(QUrl(Constants::get().registerPageUrl()));
}

void loginDialog::on_btnwx_clicked()
{
    // Through whenReady, the caller gets the choice only once the store and service hosts are
    // ready.
    whenReady([this] { done(2); });
}

void loginDialog::on_btnqq_clicked()
{
    whenReady([this] { done(3); });
}

void loginDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("loginDialog"));
}

void loginDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would press its default button on Return in a field and reject
    // on Escape; here Return only moves the focus (keyPress, passwordPress),
    // the login button presses itself when it has the focus, and the dialog
    // ends only through its buttons.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Accepted here, these keys never reach QDialog's handling.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
