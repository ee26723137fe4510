/*
 * Encodes text with libqrencode, paints the modules scaled to fill the square picture, and saves
 * it through QSaveFile.
 */
#include "client/views/qrcodeimage.h"

#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include <qrencode.h>

#include <memory>

namespace QrCodeImage {

bool writeQrCode(const QString &text, const QString &path)
{
    const QByteArray data = text.toUtf8();
    // An empty or over-long text gives no symbol; a white picture would be
    // reported as a share that nobody can scan.
    if (data.isEmpty() || data.size() > MaxBytes)
        return false;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(data.constData(), 1, QR_ECLEVEL_H), &QRcode_free);
    if (!code || code->width < 1)
        return false;
    const int n = code->width;
    QImage image(Side, Side, QImage::Format_RGB32);
    if (n > std::min(image.width(), image.height()))
        return false;
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Modules need not be whole pixels: a 25-module symbol gives s = 120 / 25 = 4.8, so the last
    // module ends exactly at 120.
    const double s = double(std::min(image.width(), image.height())) / n;
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            // libqrencode marks a dark module with the lowest bit of its byte; the other bits are
            // ignored here.
            if (code->data[row * n + column] & 1)
                painter.drawRect(QRectF(column * s, row * s, s, s));
        }
    }
    painter.end();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG"))
        return false;
    // QSaveFile writes aside and replaces path only on commit.
    return file.commit();
}

} // namespace QrCodeImage
