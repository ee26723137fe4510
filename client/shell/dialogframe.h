#pragma once

#include <QObject>
#include <QPoint>

class QPainter;
class QSize;
class QWidget;

// The frameless-dialog look shared by every dialog of the client: a
// transparent margin of `shadowWidth` pixels on each side that carries a
// drop shadow painted from the skin's eight "Public" pictures, and a drag
// strip of `dragHeight` pixels just below the top margin that moves the
// window. Attach one per window (it becomes the window's child and event
// filter); the window keeps its own paintEvent, which runs after the shadow.
//
//   new DialogFrame(this, 26, 30);   // shadow 26, drag strip 30
//
// Dragging uses the window system's move where it is offered and falls back
// to moving the window on mouse moves where it is refused.
//
// Where the desktop cannot blend translucent windows (an X display without
// a compositing manager) the margin would show as a black frame: the
// window is then cut to the card inside the margin (a window mask), and no
// shadow shows.
class DialogFrame : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DialogFrame)
public:
    DialogFrame(QWidget *window, int shadowWidth, int dragHeight);

    int shadowWidth() const { return m_shadowWidth; }
    int dragHeight() const { return m_dragHeight; }
    void setDragHeight(int height) { m_dragHeight = height; }

    // Paints the nine-piece shadow frame of the current skin into a window
    // of the given size (pieces of W + 5 pixels, scaled into place).
    static void paintShadow(QPainter *painter, const QSize &size, int shadowWidth);
    // Cuts a top-level window to the rectangle inside its shadow margin when
    // translucent pixels would show black (Compositing), for its current
    // size; otherwise leaves it whole. Call on every resize.
    static void fitToDesktop(QWidget *window, int shadowWidth);
    // True when a press at window y coordinate y falls in the drag strip
    // (from W to W + D inclusive).
    static bool inDragStrip(int y, int shadowWidth, int dragHeight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    int m_shadowWidth;
    int m_dragHeight;
    bool m_manualDrag = false;
    QPoint m_dragOffset;
};
