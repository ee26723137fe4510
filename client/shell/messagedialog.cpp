/*
 * Builds and lays out the client's message card, turns a button flag set into placed buttons and
 * maps each click to a result code. The constructor creates fixed-position children, styles them,
 * sets the text, centres text and icon in the 290-wide card, creates the buttons and finally wraps
 * the dialog in a DialogFrame. The static show functions build a dialog and hand it to
 * ModalSeam::run, which returns the code that onButtonClicked passed to done().
 */
#include "client/shell/messagedialog.h"

#include "client/core/constants.h"
#include "client/core/linksignature.h"
#include "client/shell/dialogframe.h"
#include "client/shell/modalseam.h"
#include "client/shell/servicecontact.h"
#include "client/shell/skin.h"
#include "platform/launcher.h"

#include <QCheckBox>
#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVariant>

const char *const MessageDialog::errorIconPath = ":/myimage/Resource/Dialog/error.png";

namespace {
// The two answer slots, each 145 wide, sit side by side along the card's bottom edge; each button
// goes to one of them by its flag.
const QRect leftPlace(26, 159, 145, 42);
const QRect rightPlace(171, 159, 145, 42);

struct ButtonSpec
{
    int flag;
    const char *object;
    const char *text;
};
// Creation order, which is also the stacking order.
const ButtonSpec buttonSpecs[] = {
    {MessageDialog::Help, "btnhelp", "联系客服"},
    {MessageDialog::Recharge, "btncz", "去充值"},
    {MessageDialog::WebDownload, "btndown", "网页下载"},
    {MessageDialog::Yes, "btnyes", "确定"},
    {MessageDialog::No, "btnexit", "关闭"},
    {MessageDialog::Ok, "btnok", "确定"},
    {MessageDialog::Cancel, "btncancel", "取消"},
};
} // namespace

MessageDialog::MessageDialog(QWidget *parent, const QString &title, const QString &text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton,
                             const QString &iconPath, bool showCheckBox)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("MessageDialog"));
    resize(342, 227);
    Skin::ensureReady();
    setWindowIcon(QIcon(QStringLiteral(":/Resource/24.ico")));

    m_bg = new QLabel(this);
    m_bg->setObjectName(QStringLiteral("lblbgwin"));
    m_bg->setGeometry(26, 26, 290, 175);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lbltxt"));
    m_text->setGeometry(80, 71, 181, 40);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("lblico"));
    m_icon->setGeometry(62, 74, 16, 16);
    m_icon->setMinimumSize(12, 13);
    m_icon->setFixedSize(16, 16);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("btnclose"));
    m_close->setGeometry(295, 30, 16, 16);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    m_check = new QCheckBox(QStringLiteral("保存效果图"), this);
    m_check->setObjectName(QStringLiteral("checkBox"));
    m_check->setGeometry(126, 120, 90, 16);
    // The check box's state is only recorded in m_keepPictures; it changes the result of "确定" of
    // Yes.
    connect(m_check, &QCheckBox::clicked, this, &MessageDialog::on_checkBox_clicked);

    // 1.
    loadStyle();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The dialog deletes itself when closed; ModalSeam::run reads this flag to decide whether to
    // delete it after a hook.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);

    // 2.
    m_text->setWordWrap(false);
    m_text->setText(text);
    m_check->setVisible(showCheckBox);

    // 3.
    const bool withIcon = !iconPath.isEmpty();
    // A path that fails to load leaves the label empty but still reserves the icon's place in the
    // layout.
    if (withIcon) {
        const QPixmap pm(iconPath);
        if (!pm.isNull())
            m_icon->setPixmap(pm);
    }
    layoutText(withIcon);

    // 4.
    m_buttons = int(buttons);
    createButtons();

    // 5.
    new DialogFrame(this, 26, 30);
}

void MessageDialog::layoutText(bool withIcon)
{
    // The natural one-line width depends on the style sheet's font.
    m_text->ensurePolished();
    // Example with icon: a text 100 wide gives ix = (290 - 100 - 18) / 2 + 26 = 112, with the text
    // at 130; above 200 the icon sits at 62 and the text wraps in a 200-wide box at 80. The +26 is
    // the card's left offset inside the dialog.
    const int tw = m_text->sizeHint().width();
    if (withIcon) {
        m_icon->setFixedSize(16, 16);
        m_icon->show();
        if (tw > 200) {
            const int ix = (CardWidth - 16 - 202) / 2 + 26;
            m_icon->move(ix, 74);
            m_text->setGeometry(ix + 16 + 2, 74, 200, 40);
            m_text->setWordWrap(true);
        } else {
            const int ix = (CardWidth - tw - 16 - 2) / 2 + 26;
            m_icon->move(ix, 84);
            m_text->move(ix + 16 + 2, 81);
            m_text->resize(m_text->sizeHint());
        }
    } else {
        m_icon->hide();
        if (tw > 220) {
            // Without an icon the wrapped box is 220 wide, at (290 - 220) / 2 + 26 = 61; a
            // 100-wide line starts at (290 - 100) / 2 + 26 = 121.
            m_text->setGeometry((CardWidth - 220) / 2 + 26, 71, 220, 40);
            m_text->setWordWrap(true);
        } else {
            m_text->move((CardWidth - tw) / 2 + 26, 81);
            m_text->resize(m_text->sizeHint());
        }
    }
}

void MessageDialog::createButtons()
{
    // Help moves the recharge and web-download buttons to the left slot, since Help itself takes
    // the right. Example: Help | Recharge puts "去充值" left and "联系客服" right; Yes | No puts "关闭"
    // left and "确定" right.
    const bool helpSet = m_buttons & Help;
    for (const ButtonSpec &spec : buttonSpecs) {
        if (!(m_buttons & spec.flag))
            continue;
        bool left = false;
        switch (spec.flag) {
        case Recharge:
        case WebDownload:
            left = helpSet;
            break;
        case No:
        case Cancel:
            left = true;
            break;
        default:
            left = false;
        }
        // Buttons sharing a slot overlap; specs later in the table are created later and lie on
        // top.
        auto *button = new QPushButton(QString::fromUtf8(spec.text), this);
        button->setObjectName(QLatin1String(spec.object));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->show();
        button->setGeometry(left ? leftPlace : rightPlace);
        // The isleft or isright property lets the style sheet shape each slot; repolish makes it
        // take effect at once.
        button->setProperty(left ? "isleft" : "isright", QVariant(true));
        Skin::repolish(button);
        connect(button, &QPushButton::clicked, this, &MessageDialog::onButtonClicked);
    }
    // The sheet is applied again once all buttons exist.
    loadStyle();
}

void MessageDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("MessageDialog"));
}

void MessageDialog::on_checkBox_clicked(bool checked)
{
    m_keepPictures = checked;
}

void MessageDialog::onButtonClicked()
{
    // Buttons are told apart by object name; a call without a sender ends with 0.
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("btnyes")) {
        // Result 2 tells the caller the check box was ticked.
        done(m_keepPictures ? 2 : 1);
    } else if (name == QLatin1String("btncz")) {
        // Opens the recharge page in the browser before closing; the link is built from a path and
        // the current time in seconds.
        Launcher::openUrl(webHandOverUrl(QStringLiteral("trade/recharge"), QDateTime::currentSecsSinceEpoch()));
        done(Recharge);
    } else if (name == QLatin1String("btnhelp")) {
        ServiceContact::open(this, QUrl(Constants::get().webBase + QStringLiteral("/landing/serviceCenter.html")));
        done(Help);
    } else if (name == QLatin1String("btndown")) {
        done(WebDownload);
    } else {
        done(0);
    }
}

int MessageDialog::showError(QWidget *parent, const QString &title, const QString &text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    return ModalSeam::run(new MessageDialog(parent, title, text, buttons, def,
                                            QString::fromLatin1(errorIconPath), false));
}

int MessageDialog::showMessage(QWidget *parent, const QString &title, const QString &text,
                               QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    return ModalSeam::run(new MessageDialog(parent, title, text, buttons, def, QString(), false));
}

int MessageDialog::showMessageWithCheck(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    return ModalSeam::run(new MessageDialog(parent, title, text, buttons, def, QString(), true));
}
