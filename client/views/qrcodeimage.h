#pragma once

#include <QString>

// The QR code of a share address as the share card shows it: a 120 x 120
// PNG, black modules on white, no quiet zone. Pure function of its inputs
// apart from the file; GUI or any other thread.
namespace QrCodeImage {

constexpr int Side = 120;
// The longest text the symbol takes in 8-bit mode at level H (version 40).
constexpr int MaxBytes = 1273;

// Encodes text (level H, 8-bit, smallest version that fits) and saves the
// picture at path. False - and no file is written - when the text is empty
// or too long, the symbol has more modules than the picture has pixels, or
// the file cannot be saved.
bool writeQrCode(const QString &text, const QString &path);

} // namespace QrCodeImage
