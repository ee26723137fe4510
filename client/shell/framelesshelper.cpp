/*
 * Lets frameless windows be resized by their edges and corners and moved by a top strip, by
 * watching their events through one event filter. attach() keeps a FramedWidgetState for each
 * window in m_states, turns on mouse tracking and hover so moves arrive with no button held, and
 * drops the record when the window is destroyed. On a left press, eventFilter records the
 * title-strip flag, the edge hit and the cursor offset. Each later move either resizes through
 * resizedRect or moves by that offset, and a release applies an outline's geometry. With no press
 * held, moves and hovers only update the resize cursor.
 */
#include "client/shell/framelesshelper.h"

#include <QEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

namespace {
// The number of pixels inward from each frame side that count as the edge. Every hit test reads
// it, so a change takes effect on the next mouse event of every helper.
int g_edgeWidth = 5;
// The height, in the widget's own coordinates, of the top strip where a press must start for a
// move.
int g_titleHeight = 30;

bool isMaximised(const QWidget *w)
{
    return w->isFullScreen() || w->isMaximized();
}
} // namespace

// Each side test includes both ends, so a band is b+1 pixels wide. With frame x=100, width 400 and
// b=5, x from 100 to 105 is left and x from 495 to 500 is right. A corner is set only when both of
// its sides are, and onEdges is set when any side is.
EdgeHit EdgeHit::compute(const QPoint &g, const QRect &frame, int b)
{
    EdgeHit h;
    const int x = frame.x(), y = frame.y(), W = frame.width(), H = frame.height();
    h.left = g.x() >= x && g.x() <= x + b;
    h.right = g.x() >= x + W - b && g.x() <= x + W;
    h.top = g.y() >= y && g.y() <= y + b;
    h.bottom = g.y() >= y + H - b && g.y() <= y + H;
    h.topLeft = h.top && h.left;
    h.bottomLeft = h.bottom && h.left;
    h.topRight = h.top && h.right;
    h.bottomRight = h.bottom && h.right;
    h.onEdges = h.left || h.right || h.top || h.bottom;
    return h;
}

FramelessHelper::FramelessHelper(QObject *parent)
    : QObject(parent)
{
}

FramelessHelper::~FramelessHelper()
{
    // Undoes attach() for each window still recorded and deletes each outline, since a rubber band
    // is created with no parent.
    for (auto it = m_states.begin(); it != m_states.end(); ++it) {
        QWidget *w = it.key();
        w->removeEventFilter(this);
        w->setMouseTracking(false);
        // Restoring the flags re-creates a visible window; only do it while
        // the window is not already being torn down.
        if (w->windowFlags() != it->savedFlags)
            w->setWindowFlags(it->savedFlags);
        w->setAttribute(Qt::WA_Hover, false);
        delete it->outline;
    }
    m_states.clear();
}

void FramelessHelper::attach(QWidget *w)
{
    // A null widget or a second attach of the same widget is ignored, so each window has at most
    // one record and one installed filter.
    if (!w || m_states.contains(w))
        return;
    FramedWidgetState s;
    s.helper = this;
    s.widget = w;
    // Kept so the destructor can put the window's flags back.
    s.savedFlags = w->windowFlags();
    // Tracking delivers MouseMove with no button held, which the resize cursor needs.
    w->setMouseTracking(true);
    w->setAttribute(Qt::WA_Hover, true);
    // Outlines exist only while either outline mode is on; updateOutlines keeps existing records
    // in step when a mode changes.
    if (m_moveOutline || m_resizeOutline)
        s.outline = new QRubberBand(QRubberBand::Rectangle);
    m_states.insert(w, s);
    // The lambda uses the captured pointer only as a hash key, so it never touches the dying
    // widget. It leaves no dangling key in m_states.
    connect(w, &QObject::destroyed, this, [this, w] {
        auto it = m_states.find(w);
        if (it != m_states.end()) {
            delete it->outline;
            m_states.erase(it);
        }
    });
    w->installEventFilter(this);
}

void FramelessHelper::setMoveOutline(bool on)
{
    m_moveOutline = on;
    updateOutlines();
}

void FramelessHelper::setResizeOutline(bool on)
{
    m_resizeOutline = on;
    updateOutlines();
}

// Creates a band where one is wanted and missing, and deletes it where none is wanted, for every
// record.
void FramelessHelper::updateOutlines()
{
    const bool want = m_moveOutline || m_resizeOutline;
    for (FramedWidgetState &s : m_states) {
        if (want && !s.outline) {
            s.outline = new QRubberBand(QRubberBand::Rectangle);
        } else if (!want && s.outline) {
            delete s.outline;
            s.outline = nullptr;
        }
    }
}

void FramelessHelper::setEdgeWidth(int width)
{
    if (width != 0)
        g_edgeWidth = width;
}

void FramelessHelper::setTitleStripHeight(int height)
{
    if (height != 0)
        g_titleHeight = height;
}

int FramelessHelper::edgeWidth() { return g_edgeWidth; }
int FramelessHelper::titleStripHeight() { return g_titleHeight; }

// Works on QRect's inclusive left, top, right and bottom. A corner moves two sides, otherwise one
// side moves, with corners tested first. Example: for frame (100,100)-(499,399) dragged by its
// right edge to x=300 with minimum width 200, the width is 201 and stands. At x=250 the width is
// 151, and since left did not move, right goes back to 499.
QRect FramelessHelper::resizedRect(const QRect &frame, const EdgeHit &hit, const QPoint &g, const QSize &minimum)
{
    int left = frame.left(), top = frame.top(), right = frame.right(), bottom = frame.bottom();
    const int oldLeft = left, oldTop = top, oldRight = right, oldBottom = bottom;
    if (hit.topLeft) {
        left = g.x();
        top = g.y();
    } else if (hit.bottomLeft) {
        left = g.x();
        bottom = g.y();
    } else if (hit.topRight) {
        right = g.x();
        top = g.y();
    } else if (hit.bottomRight) {
        right = g.x();
        bottom = g.y();
    } else if (hit.left) {
        left = g.x();
    } else if (hit.right) {
        right = g.x();
    } else if (hit.top) {
        top = g.y();
    } else if (hit.bottom) {
        bottom = g.y();
    }
    // A point past the opposite side would invert the rectangle.
    if (left > right || top > bottom)
        return frame;
    QRect r(QPoint(left, top), QPoint(right, bottom));
    // Only the side that moved is put back.
    if (r.width() < minimum.width()) {
        if (left == oldLeft)
            r.setRight(oldRight);
        else
            r.setLeft(oldLeft);
    }
    if (r.height() < minimum.height()) {
        if (top == oldTop)
            r.setBottom(oldBottom);
        else
            r.setTop(oldTop);
    }
    return r;
}

// On a maximised window only a cursor this helper set is removed. Otherwise the hit is recomputed
// and a cursor chosen, diagonals first, then sides. cursorChanged makes sure only a cursor the
// helper set itself is unset.
void FramelessHelper::updateCursor(FramedWidgetState &s, const QPoint &global)
{
    QWidget *w = s.widget;
    if (isMaximised(w)) {
        if (s.cursorChanged)
            w->unsetCursor();
        return;
    }
    s.hoverHit = EdgeHit::compute(global, w->frameGeometry(), g_edgeWidth);
    const EdgeHit &h = s.hoverHit;
    if (h.topLeft || h.bottomRight) {
        w->setCursor(Qt::SizeFDiagCursor);
        s.cursorChanged = true;
    } else if (h.bottomLeft || h.topRight) {
        w->setCursor(Qt::SizeBDiagCursor);
        s.cursorChanged = true;
    } else if (h.left || h.right) {
        w->setCursor(Qt::SizeHorCursor);
        s.cursorChanged = true;
    } else if (h.top || h.bottom) {
        w->setCursor(Qt::SizeVerCursor);
        s.cursorChanged = true;
    } else if (s.cursorChanged) {
        w->unsetCursor();
        s.cursorChanged = false;
    }
}

// Every path returns false, so the window still gets each event after the helper has seen it.
bool FramelessHelper::eventFilter(QObject *watched, QEvent *event)
{
    auto *w = qobject_cast<QWidget *>(watched);
    auto it = w ? m_states.find(w) : m_states.end();
    if (it == m_states.end())
        return false;
    FramedWidgetState &s = *it;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            break;
        s.leftPressed = true;
        // pos() is in widget coordinates, so this is the window's top g_titleHeight pixels.
        s.titlePressed = me->pos().y() < g_titleHeight;
        const QRect frame = w->frameGeometry();
        // A maximised window has no edges to pull; without this guard a
        // press near the screen border would un-maximise it by resizing.
        s.pressHit = isMaximised(w) ? EdgeHit() : EdgeHit::compute(me->globalPos(), frame, g_edgeWidth);
        // A move places the top-left at the cursor minus this offset, so the window stays under
        // the cursor.
        s.dragOffset = me->globalPos() - frame.topLeft();
        if (s.outline) {
            // The outline appears only for a press that will drag it.
            if ((s.pressHit.onEdges && m_resizeOutline) || (!s.pressHit.onEdges && m_moveOutline && s.titlePressed)) {
                s.outline->setGeometry(frame);
                s.outline->show();
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            break;
        s.leftPressed = false;
        s.titlePressed = false;
        s.pressHit = EdgeHit();
        if (s.outline && s.outline->isVisible()) {
            s.outline->hide();
            w->setGeometry(s.outline->geometry());
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (s.leftPressed) {
            // An edge press wins over a title press. With resizing off or the window maximised, a
            // title press can still move it.
            if (m_resizable && s.pressHit.onEdges && !isMaximised(w)) {
                const bool viaOutline = m_resizeOutline && s.outline;
                // In outline mode each step starts from the outline's rectangle; the window stays
                // put until release.
                const QRect from = viaOutline ? s.outline->geometry() : w->frameGeometry();
                const QRect to = resizedRect(from, s.pressHit, me->globalPos(), w->minimumSize());
                if (viaOutline)
                    s.outline->setGeometry(to);
                else
                    w->setGeometry(to);
            } else if (m_movable && s.titlePressed) {
                const QPoint topLeft = me->globalPos() - s.dragOffset;
                if (m_moveOutline && s.outline)
                    s.outline->move(topLeft);
                else
                    w->move(topLeft);
            }
        } else if (m_resizable) {
            updateCursor(s, me->globalPos());
        }
        break;
    }
    case QEvent::Leave:
        // The cursor stays during a drag, since pulling an edge may take the pointer outside.
        if (!s.leftPressed)
            w->unsetCursor();
        break;
    case QEvent::HoverMove:
        if (m_resizable)
            updateCursor(s, w->mapToGlobal(static_cast<QHoverEvent *>(event)->pos()));
        break;
    default:
        break;
    }
    return false;
}
