/*
 * Builds the WeChat/QQ account-binding dialog and runs each binding or unbinding. The constructor
 * lays out two identical rows with row(), marks each button's "isbind" from CUser, and installs a
 * default m_signIn that opens the browser module's sign-in window. A click goes to toggle(), which
 * picks the page, runs m_signIn (blocking), and then either re-reads the user record to confirm an
 * unbinding or sends bindThirdLogin with the returned thirdLoginId. Both answers arrive through
 * m_requests. m_busy stays set for the whole sequence, so further clicks are ignored until an
 * answer comes or the sign-in returns 0.
 */
#include "client/account/accountbinddialog.h"

#include "client/account/accountrequests.h"
#include "client/account/loginbookkeeping.h"
#include "client/browser/browserparts.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/requestrunner.h"
#include "client/shell/dialogframe.h"
#include "client/shell/floatdialog.h"
#include "client/shell/skin.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

// The object name is what the skin's style sheet selects on; the geometry is fixed, in pixels of
// the parent.
QLabel *label(QWidget *parent, const char *name, const QRect &geometry, const QString &text = QString())
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    return l;
}

// One row: icon, name and the bind button, at the same places in both.
QPushButton *row(QWidget *parent, const char *frameName, const QRect &geometry, const char *icon, const char *iconName,
                 const char *textName, const QString &text, const char *buttonName)
{
    // The offsets inside each 330-pixel-wide frame are the same for both rows: icon at 16, name at
    // 70, button at 256.
    auto *frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(frameName));
    frame->setGeometry(geometry);
    QLabel *picture = label(frame, iconName, QRect(16, 16, 42, 42));
    picture->setPixmap(QPixmap(Skin::picture(QString::fromLatin1(icon))));
    picture->setScaledContents(true);
    label(frame, textName, QRect(70, 29, 54, 16), text);
    auto *button = new QPushButton(frame);
    button->setObjectName(QString::fromLatin1(buttonName));
    button->setGeometry(256, 25, 58, 24);
    button->setCursor(Qt::PointingHandCursor);
    // Not auto-default, so Return does not press a bind button.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

AccountBindDialog::AccountBindDialog(QWidget *parent)
    : QDialog(parent)
    , m_requests(new RequestRunner(this))
{
    buildForm();
    setWindowFlags(Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    // Closing deletes the dialog, which is why toggle checks a QPointer after its blocking call.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    new DialogFrame(this, 26, 30);
    loadStyle();

    CUser *user = CUser::instance();
    // A row counts as bound when CUser holds a non-empty id. Repolishing makes the style sheet
    // re-read the new property.
    m_btnwx->setProperty("isbind", !user->wxunionid().isEmpty());
    m_btnqq->setProperty("isbind", !user->qqopenid().isEmpty());
    Skin::repolish(m_btnwx);
    Skin::repolish(m_btnqq);

    connect(m_btnwx, &QPushButton::clicked, this, &AccountBindDialog::on_btnwx_clicked);
    connect(m_btnqq, &QPushButton::clicked, this, &AccountBindDialog::on_btnqq_clicked);
    // Without a browser module the result is 0, which toggle treats as a sign-in that ended with
    // nothing.
    m_signIn = [this](const QUrl &page, const QString &title, QString *result) {
        BrowserParts *browser = BrowserParts::get();
        return browser ? browser->runSignIn(page, title, result, this) : 0;
    };
}

void AccountBindDialog::buildForm()
{
    setObjectName(QStringLiteral("AccountBindDialog"));
    setFixedSize(450, 348);
    label(this, "lblbgwin", QRect(26, 26, 398, 296));
    label(this, "lbltitle", QRect(60, 75, 91, 18), QStringLiteral("账号绑定"));
    QLabel *account = label(this, "lblaccount", QRect(200, 76, 190, 16), QStringLiteral("绑定后可使用第三方账号登录"));
    account->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_btnwx = row(this, "framewx", QRect(60, 126, 330, 74), "settings/AccountBind/wx.png", "lblicowx", "lblwx",
                  QStringLiteral("微信"), "btnwx");
    m_btnqq = row(this, "frameqq", QRect(60, 216, 330, 74), "settings/AccountBind/qq.png", "lblicoqq", "lblqq",
                  QStringLiteral("QQ"), "btnqq");

    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("btnclose"));
    close->setGeometry(400, 34, 16, 16);
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void AccountBindDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("AccountBindDialog"));
}

void AccountBindDialog::on_btnwx_clicked()
{
    // from 0 is WeChat and 1 is QQ, the same codes bindThirdLogin sends.
    toggle(0);
}

void AccountBindDialog::on_btnqq_clicked()
{
    toggle(1);
}

void AccountBindDialog::toggle(int from)
{
    // Any click while a sign-in or request of this dialog is under way is ignored.
    if (m_busy)
        return;
    const bool qq = from == 1;
    CUser *user = CUser::instance();
    QPushButton *button = qq ? m_btnqq : m_btnwx;
    // Whether to bind or unbind is decided from CUser, not from the button's property.
    const bool bound = !(qq ? user->qqopenid() : user->wxunionid()).isEmpty();
    const QString api = AccountRequests::servicePageBase();

    QUrl page;
    QString title;
    // QQ uses the service's own pages with method=1; WeChat uses the browser module's sign-in page
    // with "bind" or "unbind".
    if (qq) {
        page = QUrl(api + (bound ? QStringLiteral("/v2.0/unAuth/unbindThirdLogin?method=1")
                                 : QStringLiteral("/v2.0/unAuth/getThirdLoginId?method=1")));
        title = bound ? QStringLiteral("解除绑定QQ") : QStringLiteral("绑定QQ");
    } else {
        page = BrowserParts::signInPage(bound ? QStringLiteral("unbind") : QStringLiteral("bind"));
        title = bound ? QStringLiteral("解除绑定微信") : QStringLiteral("绑定微信");
    }

    // Set before the blocking sign-in, so clicks during it are refused.
    m_busy = true;
    const QPointer<AccountBindDialog> self(this);
    QString result;
    // Blocks; the dialog may be closed, and so deleted, before this returns.
    const int code = m_signIn(page, title, &result);
    if (!self)
        return;
    // Result 0 means the window ended without an outcome: nothing to send.
    if (code == 0) {
        m_busy = false;
        return;
    }

    if (bound) {
        // The unbind page knows only the scanned account, which need not be
        // the logged-in user's: the user record says whether it is gone.
        AccountRequests::fetchUser(m_requests, user->uid(), [this, qq, button](const QString &answer) {
            // m_busy is cleared whatever the answer, so the buttons work again even after a failed
            // request.
            m_busy = false;
            CUser *user = CUser::instance();
            // When the answer cannot be read, CUser stays unchanged and gone is false, so nothing
            // is shown.
            const bool read = LoginBookkeeping::applyUserProfile(answer);
            const bool gone = read && (qq ? user->qqopenid() : user->wxunionid()).isEmpty();
            if (!gone)
                return;
            button->setProperty("isbind", false);
            Skin::repolish(button);
            FloatDialog::notify(window(), 0, qq ? QStringLiteral("QQ解绑成功") : QStringLiteral("微信解绑成功"));
        });
        return;
    }

    // The sign-in's result text is expected to be a JSON object carrying thirdLoginId.
    const QString id = JsonValues::text(JsonValues::parseObject(result), "thirdLoginId");
    if (id.isEmpty()) {
        // Nothing to bind: an empty openid would only ask the service to
        // bind nobody.
        m_busy = false;
        return;
    }
    AccountRequests::bindThirdLogin(m_requests, from, id, user->uid(),
                                    [this, qq, id, button](const AccountRequests::Answer &answer) {
        m_busy = false;
        // A failed request has errcode NoErrcode, so it is ignored here like any nonzero code.
        if (answer.errcode != 0)
            return;
        CUser *user = CUser::instance();
        // The id is stored in CUser so the next click on this row sees it as bound and unbinds.
        if (qq)
            user->setQqopenid(id);
        else
            user->setWxunionid(id);
        button->setProperty("isbind", true);
        Skin::repolish(button);
        FloatDialog::notify(window(), 0, qq ? QStringLiteral("QQ绑定成功") : QStringLiteral("微信绑定成功"));
    });
}
