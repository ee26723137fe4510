/*
 * A frameless, translucent tool window that paints one side of a shadow around its owner. setType
 * picks the side. Each paint asks placement() for the rectangle beside the owner, taken from the
 * owner's position and size, and moves the form there if it differs. It then stretches that side's
 * three skin pictures, corner, edge and corner, over the form. The top and bottom forms overhang
 * the owner by Thickness at both ends.
 */
#include "client/shell/shadowform.h"

#include "client/shell/skin.h"

#include <QPainter>
#include <QPixmap>

ShadowForm::ShadowForm(QWidget *owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner)
{
    Skin::ensureReady();
    setAttribute(Qt::WA_TranslucentBackground);
}

void ShadowForm::setType(int side)
{
    // Setting the same side again skips the repaint.
    if (side == m_side)
        return;
    m_side = side;
    update();
}

QRect ShadowForm::placement() const
{
    if (!m_owner)
        return geometry();
    const QPoint o = m_owner->pos();
    const QSize os = m_owner->size();
    const int T = Thickness, w = width(), h = height();
    switch (m_side) {
    // Example: an owner at (100, 100) sized 800 x 600, with a form height of 32, gives the
    // rectangle (68, 68, 864, 32).
    case 1:
        return QRect(o.x() - T, o.y() - h, os.width() + 2 * T, h);
    case 2:
        // The right side keeps the form's own width and takes the owner's height.
        return QRect(o.x() + os.width(), o.y(), w, os.height());
    case 3:
        return QRect(o.x() - T, o.y() + os.height(), os.width() + 2 * T, h);
    // Side 0, and any other value, starts Thickness left of the owner and keeps the form's own
    // width.
    default:
        return QRect(o.x() - T, o.y(), w, os.height());
    }
}

void ShadowForm::paintEvent(QPaintEvent *)
{
    const QRect where = placement();
    // Placement is checked on every paint, so the form follows its owner whenever it repaints.
    if (where != geometry())
        setGeometry(where);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const int T = Thickness, w = width(), h = height();
    auto draw = [&](const char *name, const QRect &r) {
        // Each picture is loaded from the current skin on every paint.
        p.drawPixmap(r, QPixmap(Skin::picture(QStringLiteral("shade/%1.png").arg(QLatin1String(name)))));
    };
    switch (m_side) {
    case 0:
        draw("left_top", QRect(0, 0, T, T));
        draw("left", QRect(0, T, T, h - 2 * T));
        draw("left_bottom", QRect(0, h - T, T, T));
        break;
    case 1:
        // Corners are 2*T wide and the middle piece stretches over w - 4*T, so a width of 864
        // leaves 736 px for it. Top and bottom pieces sit one pixel in from the outer edge.
        draw("top_left", QRect(0, 1, 2 * T, T));
        draw("top", QRect(2 * T, 1, w - 4 * T, T));
        draw("top_right", QRect(w - 2 * T, 1, 2 * T, T));
        break;
    case 2:
        draw("right_top", QRect(w - T, 0, T, T));
        draw("right", QRect(w - T, T, T, h - 2 * T));
        draw("right_bottom", QRect(w - T, h - T, T, T));
        break;
    case 3:
        draw("bottom_left", QRect(0, h - T - 1, 2 * T, T));
        draw("bottom", QRect(2 * T, h - T - 1, w - 4 * T, T));
        draw("bottom_right", QRect(w - 2 * T, h - T - 1, 2 * T, T));
        break;
    // Any other side value paints nothing.
    default:
        break;
    }
}
