#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The round avatar of the account button and panel: the picture at path,
// scaled to size (aspect ratio ignored), kept only where the mask picture is
// opaque. A picture that cannot be loaded gives a transparent image.
namespace CircularAvatar {
QImage make(const QString &path, const QString &maskPath, const QSize &size);
// The same from a picture already decoded (off the GUI thread).
QImage make(const QImage &picture, const QString &maskPath, const QSize &size);
}
