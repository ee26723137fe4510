/*
 * Adds the shadow frame and the drag strip to a window from outside, as an event filter that the
 * constructor installs. Resize and Show recut the window mask. Paint draws the shadow before the
 * window's own paintEvent. A left press in the strip asks for a system move; when that is refused,
 * a manual drag follows mouse moves until release. CustomMenu also calls the static helpers
 * directly.
 */
#include "client/shell/dialogframe.h"

#include "client/shell/skin.h"
#include "platform/compositing.h"
#include "platform/windowmove.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <QWindow>

DialogFrame::DialogFrame(QWidget *window, int shadowWidth, int dragHeight)
    : QObject(window), m_window(window), m_shadowWidth(shadowWidth), m_dragHeight(dragHeight)
{
    Skin::ensureReady();
    window->installEventFilter(this);
    fitToDesktop(window, shadowWidth);
}

void DialogFrame::fitToDesktop(QWidget *window, int shadowWidth)
{
    if (!window->isWindow() || !Compositing::translucencyShowsBlack())
        return;
    // Example: a 300×200 window with shadow 26 is cut to 248×148 at (26,26); a window no larger
    // than twice the margin gives an invalid rectangle and setMask is skipped.
    const QRect card = window->rect().adjusted(shadowWidth, shadowWidth, -shadowWidth, -shadowWidth);
    if (card.isValid())
        window->setMask(QRegion(card));
}

void DialogFrame::paintShadow(QPainter *p, const QSize &size, int shadowWidth)
{
    // b is shadowWidth + 5, so each corner reaches 5 pixels into the card; with shadow 26 a corner
    // is 31×31, and in a 300-wide window the top edge is stretched over 238 pixels.
    const int w = size.width(), h = size.height(), b = shadowWidth + 5;
    auto piece = [&](const char *name, const QRect &r) {
        p->drawPixmap(r, QPixmap(Skin::picture(QStringLiteral("Public/%1.png").arg(QLatin1String(name)))));
    };
    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    piece("left_top", QRect(0, 0, b, b));
    // Edges are drawn only when there is room between the corners; in a smaller window the corners
    // alone are drawn and overlap.
    if (2 * b < w)
        piece("top", QRect(b, 0, w - 2 * b, b));
    piece("right_top", QRect(w - b, 0, b, b));
    if (2 * b < h)
        piece("left", QRect(0, b, b, h - 2 * b));
    piece("left_bottom", QRect(0, h - b, b, b));
    if (2 * b < h)
        piece("right", QRect(w - b, b, b, h - 2 * b));
    piece("right_bottom", QRect(w - b, h - b, b, b));
    if (2 * b < w)
        piece("bottom", QRect(b, h - b, w - 2 * b, b));
    p->restore();
}

bool DialogFrame::inDragStrip(int y, int shadowWidth, int dragHeight)
{
    // Both ends are inclusive: with shadow 26 and a strip of 30, presses at y from 26 to 56 start
    // a drag.
    return y >= shadowWidth && y <= shadowWidth + dragHeight;
}

bool DialogFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
        fitToDesktop(m_window, m_shadowWidth);
        break;
    case QEvent::Paint: {
        // Qt marks the widget as being in its paint event while filters run,
        // so the shadow goes down first and the widget paints over it.
        QPainter p(m_window);
        paintShadow(&p, m_window->size(), m_shadowWidth);
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || !inDragStrip(me->pos().y(), m_shadowWidth, m_dragHeight))
            break;
        m_manualDrag = false;
        if (m_window->isWindow()) {
            // The manual fallback is used only when the window system refuses the move, and the
            // offset keeps the grabbed point under the cursor.
            if (!WindowMove::startSystemMove(m_window->windowHandle())) {
                m_manualDrag = true;
                m_dragOffset = me->globalPos() - m_window->frameGeometry().topLeft();
            }
        }
        // The filter returns false below, so the window still receives the press.
        me->ignore();
        break;
    }
    case QEvent::MouseMove:
        if (m_manualDrag) {
            auto *me = static_cast<QMouseEvent *>(event);
            // A move with the left button up means the release was not seen, so the manual drag
            // ends here.
            if (me->buttons() & Qt::LeftButton)
                m_window->move(me->globalPos() - m_dragOffset);
            else
                m_manualDrag = false;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_manualDrag = false;
        break;
    default:
        break;
    }
    return false;
}
