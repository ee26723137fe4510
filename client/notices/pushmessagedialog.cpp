/*
 * Shows a service notice in a fixed 266x190 frame that slides up one pixel per tick to the
 * bottom-right corner and then stays until it is closed. showMessage may be called on a dialog
 * already shown: it stops the slide, refills the labels and starts again from below the screen. A
 * left press ends the slide and moves the window, by the system move when WindowMove reports it
 * started, otherwise by the drag fields kept across the mouse events.
 */
#include "client/notices/pushmessagedialog.h"

#include "client/core/cuser.h"
#include "client/core/displaytext.h"
#include "client/notices/popupslide.h"
#include "client/shell/formwidgets.h"
#include "client/shell/skin.h"
#include "platform/windowmove.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// One tick shared by every dialog; setSlideInterval changes it only for slides started later.
int &slideInterval()
{
    static int ms = 1;
    return ms;
}

} // namespace

PushMessageDialog::PushMessageDialog(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("PushMessageDialog"));
    setFixedSize(DialogWidth, DialogHeight);
    // The coloured band behind the type label; the rest is the dialog's own
    // background from the style sheet.
    m_head = FormWidgets::label(this, "lblhead", QString(), QRect(0, 0, DialogWidth, 36));
    m_msgType = FormWidgets::plainLabel(this, "lblmsgtype", QRect(20, 10, 200, 16));
    m_name = FormWidgets::plainLabel(this, "lblname", QRect(20, 55, 226, 14));
    m_name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_title = FormWidgets::plainLabel(this, "lbltitle", QRect(20, 91, 226, 61));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_title->setWordWrap(true);
    m_close = FormWidgets::button(this, "btnclose", QString(), QRect(238, 9, 18, 18));
    m_look = FormWidgets::button(this, "btnlook", QStringLiteral("查看"), QRect(198, 157, 54, 27));
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_look, &QPushButton::clicked, this, &PushMessageDialog::onbtnlookClick);
    connect(&m_slide, &QTimer::timeout, this, &PushMessageDialog::onMove);
    loadStyle();
}

void PushMessageDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("PushMessageDialog"));
}

QString PushMessageDialog::typeLabel(int msgtype)
{
    switch (msgtype) {
    case 1:
        return QStringLiteral("优惠活动");
    case 2:
        return QStringLiteral("系统消息");
    case 3:
        return QStringLiteral("私信消息");
    default:
        return QString();
    }
}

void PushMessageDialog::setSlideInterval(int ms)
{
    slideInterval() = ms;
}

void PushMessageDialog::showMessage(const MessagePack &msgpack)
{
    m_slide.stop();
    m_msg = msgpack;
    m_msgType->setText(typeLabel(msgpack.msgtype));
    // System messages (type 2) get no 查看 button.
    m_look->setVisible(msgpack.msgtype != 2);
    // The greeting uses the signed-in user's nickname, cut to NameWidth.
    m_name->setText(QStringLiteral("亲爱的") + DisplayText::shorten(CUser::instance()->nickname(), NameWidth)
                    + QStringLiteral("，"));
    m_title->setText(DisplayText::shorten(msgpack.title, TitleWidth));

    const QPoint start = PopupSlide::startPosition(this);
    m_targetY = PopupSlide::targetY(this);
    m_y = start.y();
    move(start);
    m_slide.start(slideInterval());
    show();
}

void PushMessageDialog::onMove()
{
    // A dialog already at or above the target, for instance one dragged upward, stops without
    // moving.
    if (m_y <= m_targetY) {
        m_slide.stop();
        return;
    }
    --m_y;
    move(x(), m_y);
    if (m_y <= m_targetY)
        m_slide.stop();
}

void PushMessageDialog::onbtnlookClick()
{
    // The notice is copied and the dialog closed before the signal, so a receiver finds the dialog
    // already closed.
    const MessagePack msg = m_msg;
    close();
    emit onClick(msg);
}

void PushMessageDialog::hideEvent(QHideEvent *event)
{
    // A closed dialog (the reused one stays alive) must not go on moving.
    m_slide.stop();
    // A drag begun before hiding must not move the dialog once it is shown again.
    m_dragging = false;
    QDialog::hideEvent(event);
}

void PushMessageDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QDialog::mousePressEvent(event);
    // The user takes it: the slide ends where it is.
    m_slide.stop();
    // When the system move starts, the window system moves the window and no drag state is kept.
    if (windowHandle() && WindowMove::startSystemMove(windowHandle()))
        return;
    m_dragging = true;
    // The pointer's offset from the window's corner keeps the window from jumping: a press at
    // global (500,600) with the window at (480,560) gives (20,40).
    m_dragOffset = event->globalPos() - pos();
}

void PushMessageDialog::mouseMoveEvent(QMouseEvent *event)
{
    // Moves only while the left button is still held, so a lost release does not leave the window
    // following the pointer.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPos() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void PushMessageDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // Any release ends a manual drag.
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}
