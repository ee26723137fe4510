#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

// The render preview image: placed to fit its area the first time, then
// zoomed with the wheel (never below the fitted size) and dragged with the
// left button, and kept at its place and size when new images arrive. A
// non-interactive view only reports clicks. GUI thread; owned by its area.
// Bytes that form no image leave the view as it was.
class ImageView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageView)

public:
    explicit ImageView(QWidget *parent = nullptr);

    // False when the bytes form no image.
    bool loadImage(const QByteArray &bytes);
    void setInteractive(bool interactive) { m_interactive = interactive; }
    bool isInteractive() const { return m_interactive; }
    bool isFitted() const { return m_fitted; }
    double scale() const { return m_scale; }
    QSize fitBox() const { return QSize(m_fitW, m_fitH); }
    QSize imageSize() const { return m_pixmap.size(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPixmap m_pixmap;
    int m_areaW = 1000;
    int m_areaH = 570;
    int m_fitW = 0;
    int m_fitH = 0;
    double m_scale = 1.0;
    QPoint m_dragOffset;
    bool m_fitted = false;
    bool m_interactive = true;
};
