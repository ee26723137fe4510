/*
 * Shows a short-lived success or failure notice over a window. The constructor sizes it to that
 * window and starts the close timer. setMessage picks the icon and skin, place centres icon and
 * text, and paintEvent draws the panel around them in the skin's colour. place runs again on every
 * resize, so the layout follows the dialog's size.
 */
#include "plugfix/floatdialog.h"

#include "plugfix/clientskin.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

namespace Plugfix {

namespace {
constexpr int kIconSize = 28;
constexpr int kTextGap = 10;
constexpr int kShadowWidth = 26;
} // namespace

FloatDialog::FloatDialog(QWidget *window)
    : QDialog(window, Qt::FramelessWindowHint | Qt::Dialog)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_skin(QStringLiteral("default"))
{
    setObjectName(QStringLiteral("FloatDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    m_icon->setObjectName(QStringLiteral("lblico"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setScaledContents(true);
    m_text->setObjectName(QStringLiteral("lbltext"));
    // Plain text, so the message is never read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setStyleSheet(QStringLiteral("color: #ffffff; font-size: 14px; font-family: \"微软雅黑\";"));
    if (window) {
        move(window->pos() + QPoint(kShadowWidth, kShadowWidth));
        resize(window->size());
    }
    // The dialog is the timer's context, so a notice already closed by a click gets no late call.
    QTimer::singleShot(AutoCloseMs, this, &FloatDialog::autoClose);
}

void FloatDialog::setMessage(int errcode, const QString &text)
{
    // The client may have changed its skin since the tool started.
    m_skin = ClientSkin::read();
    m_icon->setProperty("errcode", errcode);
    const QString picture = errcode == 0 ? QStringLiteral("success") : QStringLiteral("fail");
    // The icon path joins the freshly read skin with the outcome; any nonzero errcode picks the
    // failure picture.
    m_icon->setPixmap(QPixmap(QStringLiteral(":/Resource/%1/Dialog/%2.png").arg(m_skin, picture)));
    m_text->setText(text);
    m_text->adjustSize();
    place();
    update();
}

void FloatDialog::place()
{
    // The notice starts at the window's content corner (its shadow margin
    // further in) but has the whole window's size: centred on the content.
    const int contentWidth = kIconSize + kTextGap + m_text->width();
    // Worked example: a 512×352 dialog and 100-pixel text give contentWidth 138, x =
    // (512-52-138)/2 = 161 and y = (352-52-28)/2 = 136.
    const int x = (width() - 2 * kShadowWidth - contentWidth) / 2;
    const int y = (height() - 2 * kShadowWidth - kIconSize) / 2;
    m_icon->move(x, y);
    // The text is centred vertically on the icon.
    m_text->move(x + kIconSize + kTextGap, y + (kIconSize - m_text->height()) / 2);
}

QRect FloatDialog::panelRect() const
{
    return QRect(m_icon->x() - 36, m_icon->y() - 27, m_icon->width() + m_text->width() + 81, 80);
}

void FloatDialog::autoClose()
{
    close();
}

void FloatDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Any skin but the default uses the second colour.
    painter.setBrush(m_skin == QLatin1String("default") ? QColor(41, 53, 84, 204) : QColor(20, 20, 38, 204));
    painter.drawRoundedRect(panelRect(), 5, 5);
}

void FloatDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        close();
}

void FloatDialog::resizeEvent(QResizeEvent *)
{
    place();
}

} // namespace Plugfix
