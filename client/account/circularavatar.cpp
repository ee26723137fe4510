/*
 * Composes a round avatar: it paints the mask, then draws the picture with SourceIn so it survives
 * only where the mask has alpha.
 */
#include "client/account/circularavatar.h"

#include <QPainter>

namespace CircularAvatar {

QImage make(const QString &path, const QString &maskPath, const QSize &size)
{
    return make(QImage(path), maskPath, size);
}

QImage make(const QImage &picture, const QString &maskPath, const QSize &size)
{
    // A new QImage holds undefined pixels, so it is cleared to transparent in Source mode first.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(image.rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The mask is drawn at its own size from the top-left corner, without scaling.
    painter.drawImage(0, 0, QImage(maskPath));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The picture is stretched to the whole size. A null picture paints transparent, which under
    // SourceIn clears even the mask.
    if (!picture.isNull())
        painter.drawImage(QRect(QPoint(0, 0), size), picture);
    else
        painter.fillRect(image.rect(), Qt::transparent);
    painter.end();
    return image;
}

} // namespace CircularAvatar
