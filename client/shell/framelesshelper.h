#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>

class QRubberBand;
class QWidget;
class FramelessHelper;

// Edges of a frame under a global point, with edge width B.
struct EdgeHit
{
    bool left = false, right = false, top = false, bottom = false;
    bool topLeft = false, bottomLeft = false, topRight = false, bottomRight = false;
    bool onEdges = false;

    static EdgeHit compute(const QPoint &global, const QRect &frame, int edgeWidth);
};

// Per-window record of a FramelessHelper.
struct FramedWidgetState
{
    FramelessHelper *helper = nullptr;
    QRubberBand *outline = nullptr;
    QWidget *widget = nullptr;
    QPoint dragOffset;
    EdgeHit pressHit;
    EdgeHit hoverHit;
    bool leftPressed = false;
    bool cursorChanged = false;
    bool titlePressed = false;
    Qt::WindowFlags savedFlags;
};

// Gives frameless windows back what a window frame gives: resizing by their
// edges and corners (with the resize cursors) and, when movable, moving by a
// title strip. A child of the window it serves (usually the main window);
// GUI thread only. It only watches events; the window still receives them.
// A maximised or full-screen window is neither given a resize cursor nor
// resized through its edges.
class FramelessHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FramelessHelper)
public:
    explicit FramelessHelper(QObject *parent = nullptr);
    ~FramelessHelper() override;

    void attach(QWidget *w);
    bool isAttached(QWidget *w) const { return m_states.contains(w); }

    void setMovable(bool on) { m_movable = on; }
    void setResizable(bool on) { m_resizable = on; }
    void setMoveOutline(bool on);
    void setResizeOutline(bool on);
    bool movable() const { return m_movable; }
    bool resizable() const { return m_resizable; }

    // Shared by every helper of the process; 0 is ignored.
    static void setEdgeWidth(int width);
    static void setTitleStripHeight(int height);
    static int edgeWidth();
    static int titleStripHeight();

    // The rectangle after dragging the edges named by hit to the global
    // point; the original when the result would be inverted; an edge that
    // would make the window smaller than minimum stays where it was.
    static QRect resizedRect(const QRect &frame, const EdgeHit &hit, const QPoint &global, const QSize &minimum);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateOutlines();
    void updateCursor(FramedWidgetState &s, const QPoint &global);

    QHash<QWidget *, FramedWidgetState> m_states;
    bool m_movable = true;
    bool m_resizable = true;
    bool m_moveOutline = false;
    bool m_resizeOutline = false;
};
