/*
 * Extends a line edit with a left icon that switches on focus, a right toggle that shows or hides
 * a password, and a remembered mode. In remembered mode the field holds only a fixed mask and
 * selects all on focus or click; the first key or input-method text that edits drops the mask,
 * clears the field and shows the toggle. Letter spacing widens to 5 for a non-empty password so
 * the dots stay apart, and falls back to 1 otherwise.
 */
#include "client/shell/qlineeditex.h"

#include "client/shell/skin.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

QLineEditEx::QLineEditEx(const QString &normalIcon, const QString &focusIcon, QWidget *parent)
    : QLineEdit(parent), m_normalIcon(normalIcon), m_focusIcon(focusIcon)
{
    Skin::ensureReady();
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("lblicon"));
    m_icon->setFixedSize(15, 12);
    showIcon(m_normalIcon);

    // The toggle starts hidden and appears through setEchoModeWithToggle(Password), by editing out
    // of remembered mode, or when it is unchecked.
    m_view = new QPushButton(this);
    m_view->setObjectName(QStringLiteral("btnview"));
    m_view->setCheckable(true);
    m_view->setFixedSize(18, 12);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setCursor(Qt::ArrowCursor);
    setViewPictures(false);
    m_view->hide();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_icon);
    layout->addItem(new QSpacerItem(30, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(m_view);

    // The text margins keep typing clear of the icon on the left and the toggle on the right.
    setTextMargins(26, 4, 22, 5);
    setStyleSheet(QStringLiteral(
        "QLineEdit{background: transparent;  font: 14px Microsoft YaHei;color: #212a3f;border-left: 0px;"
        "border-top: 0px;border-right: 0px;border-bottom: 1px solid #f6f8fb;}"
        "QLineEdit:hover,QLineEdit:focus{ border-bottom: 1px solid #f6f8fb;}"));
    setLetterSpacing(1);
    connect(m_view, &QPushButton::clicked, this, &QLineEditEx::onViewClick);
    connect(this, &QLineEdit::textChanged, this, &QLineEditEx::ontextChanged);
}

QString QLineEditEx::rememberedMask()
{
    return QStringLiteral("********");
}

void QLineEditEx::showIcon(const QString &name)
{
    m_currentIcon = name;
    // The icon is looked up under the current skin's resource folder, so after a skin change
    // another call is needed to show the new one.
    m_icon->setStyleSheet(QStringLiteral("background-image: url(:/Resource/%1/%2);").arg(Skin::current(), name));
}

void QLineEditEx::setViewPictures(bool hidePictures)
{
    const QString skin = Skin::current();
    // True picks the "hide" picture, shown while the text is visible; false picks "view".
    const char *pic = hidePictures ? "hide" : "view";
    m_view->setStyleSheet(QStringLiteral("#btnview{border-image: url(:/Resource/%1/Login/%3.png);} "
                                         "#btnview:hover{border-image: url(:/Resource/%2/Login/%3_2.png);}")
                              .arg(skin, skin, QLatin1String(pic)));
}

void QLineEditEx::setLetterSpacing(qreal px)
{
    QFont f = font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, px);
    setFont(f);
}

bool QLineEditEx::editsText(const QKeyEvent *key)
{
    if (key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Undo)
        || key->matches(QKeySequence::Redo) || key->matches(QKeySequence::Delete)
        || key->matches(QKeySequence::DeleteEndOfWord) || key->matches(QKeySequence::DeleteStartOfWord)
        || key->matches(QKeySequence::DeleteEndOfLine) || key->matches(QKeySequence::DeleteCompleteLine)
        || key->matches(QKeySequence::Backspace))
        return true;
    // Plain Backspace and Delete count even when the platform binds no sequence to them.
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
        return true;
    // Past here only printable text counts, and Ctrl or Meta shortcuts such as select-all do not.
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString t = key->text();
    return !t.isEmpty() && t.at(0).isPrint();
}

bool QLineEditEx::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::FocusIn: {
        showIcon(m_focusIcon);
        const bool handled = QLineEdit::event(e);
        // After the standard handling, which may place the cursor.
        if (m_remembered)
            selectAll();
        return handled;
    }
    case QEvent::FocusOut:
        // The focus icon stays while the field has text or the toggle holds focus.
        if (!m_view->hasFocus() && text().isEmpty())
            showIcon(m_normalIcon);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_remembered) {
            // The click is consumed so it cannot place a cursor inside the mask; the whole mask
            // stays selected.
            setFocus(Qt::MouseFocusReason);
            selectAll();
            return true;
        }
        break;
    case QEvent::KeyPress:
        // The documented rule replaced the remembered password on any key
        // but Tab and keypad Enter, so Return (which moves on to the login
        // button), Shift+Tab or a bare Shift threw it away. Only a key that
        // edits the text does so here.
        if (m_remembered && editsText(static_cast<QKeyEvent *>(e))) {
            clear();
            m_remembered = false;
            m_view->show();
        }
        break;
    case QEvent::InputMethod:
        // Composed input that commits text replaces the mask like a typed key.
        if (m_remembered && !static_cast<QInputMethodEvent *>(e)->commitString().isEmpty()) {
            clear();
            m_remembered = false;
            m_view->show();
        }
        break;
    default:
        break;
    }
    return QLineEdit::event(e);
}

void QLineEditEx::onViewClick(bool ischeck)
{
    // Ignored in remembered mode, so the mask is never shown as plain text.
    if (m_remembered)
        return;
    if (ischeck) {
        setEchoMode(QLineEdit::Normal);
        setViewPictures(true);
        setLetterSpacing(1);
    } else {
        m_view->show();
        setEchoMode(QLineEdit::Password);
        setViewPictures(false);
        // Example: unchecking with "abc" typed gives spacing 5; with an empty field it gives 1.
        setLetterSpacing(text().isEmpty() ? 1 : 5);
    }
    setFocus();
}

void QLineEditEx::ontextChanged(const QString &t)
{
    if (echoMode() == QLineEdit::Password)
        setLetterSpacing(t.isEmpty() ? 1 : 5);
}

void QLineEditEx::setEchoModeWithToggle(QLineEdit::EchoMode mode)
{
    // Only the password mode reveals the toggle; other modes leave its visibility as it was.
    if (mode == QLineEdit::Password)
        m_view->show();
    setEchoMode(mode);
}

void QLineEditEx::setIconSize(int w, int h)
{
    m_icon->setFixedSize(w, h);
}

void QLineEditEx::setRemembered(bool remembered)
{
    if (remembered) {
        // The real password stays with the caller; the field only shows a
        // mask of fixed length.
        if (echoMode() == QLineEdit::Normal)
            setEchoMode(QLineEdit::Password);
        m_view->setChecked(false);
        setViewPictures(false);
        setText(rememberedMask());
        m_view->hide();
    } else if (m_remembered && text() == rememberedMask()) {
        clear();
    }
    m_remembered = remembered;
}
