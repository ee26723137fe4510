/*
 * Shows one image, fitted and centred in the parent's area when the first image arrives. Later
 * images replace the pixmap but keep the current size and position. When interactive, the wheel
 * zooms and a left drag moves the widget. Every press emits clicked.
 */
#include "client/preview/imageview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("imageView"));
    // The fitting area is the parent's size at construction.
    if (parent) {
        m_areaW = parent->width();
        m_areaH = parent->height();
    }
    resize(0, 0);
}

bool ImageView::loadImage(const QByteArray &bytes)
{
    QPixmap pixmap;
    if (bytes.isEmpty() || !pixmap.loadFromData(bytes) || pixmap.isNull())
        return false;
    m_pixmap = pixmap;
    // Fitting happens once, so later images keep the user's zoom and position.
    if (!m_fitted) {
        const int w = m_pixmap.width();
        const int h = m_pixmap.height();
        if (w > m_areaW || h > m_areaH) {
            m_fitW = m_areaW;
            m_fitH = m_areaH;
        } else {
            m_fitW = w;
            m_fitH = h;
        }
        // For a 2000x1000 image in an 800x600 area, the fit is 800x600 and the scale is min(0.4,
        // 0.6) = 0.4, giving 800x400 at (0, 100). Smaller images keep scale 1 and are centred.
        m_scale = (w <= m_fitW && h <= m_fitH) ? 1.0 : qMin(double(m_fitW) / w, double(m_fitH) / h);
        const double x = (m_areaW - w * m_scale) / 2;
        const double y = (m_areaH - h * m_scale) / 2;
        setGeometry(x > 0 ? int(x) : 0, y > 0 ? int(y) : 0, int(w * m_scale), int(h * m_scale));
        m_fitted = true;
    }
    update();
    return true;
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_pixmap);
}

void ImageView::wheelEvent(QWheelEvent *event)
{
    // Nothing to zoom before the first image (its size would divide by 0).
    if (!m_interactive || m_pixmap.isNull()) {
        event->ignore();
        return;
    }
    const int delta = event->angleDelta().y();
    // A typical 120-unit notch changes the scale by 0.12.
    double scale = m_scale + delta * 0.001;
    const double sw = double(m_fitW) / m_pixmap.width();
    const double sh = double(m_fitH) / m_pixmap.height();
    // The side with the smaller fit ratio limits zooming out: shrinking below the fitted size on
    // that side snaps to the fit scale.
    if (sh <= sw) {
        if (m_pixmap.height() * scale < m_fitH && delta < 0)
            scale = sh;
    } else {
        if (m_pixmap.width() * scale < m_fitW && delta < 0)
            scale = sw;
    }
    m_scale = scale;
    resize(int(m_pixmap.width() * m_scale), int(m_pixmap.height() * m_scale));
    event->accept();
}

void ImageView::mousePressEvent(QMouseEvent *event)
{
    emit clicked();
    if (!m_interactive || m_pixmap.isNull() || event->button() != Qt::LeftButton)
        return;
    // Keeps the grab point under the cursor while dragging.
    m_dragOffset = event->globalPos() - pos();
}

void ImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_interactive || m_pixmap.isNull() || !(event->buttons() & Qt::LeftButton))
        return;
    move(event->globalPos() - m_dragOffset);
}
