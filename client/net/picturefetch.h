#pragma once

#include <QImage>
#include <QObject>
#include <QString>

// Fetches a picture named by the service (the avatar, a preview) into a
// cache file and decodes it, on a worker thread of its own, so that neither
// the transfer nor the decoding holds up the GUI thread.
//
// Limits, since the picture comes from outside: the file is at most
// HttpAccess::PictureBodyLimit bytes and arrives within TimeLimitMs; its
// dimensions are read from the header before anything is decoded, and a
// picture wider or higher than MaxSide, or larger than MaxPixels, is refused
// (a few hundred bytes can declare 30000 x 30000 pixels). A cache file that
// fails the check is removed, so it is not shown on the next start either.
//
// Owned by the window that shows the picture (parent); emits finished()
// once per start on the owner's thread. Deleting the object drops a pending
// result; the worker thread still ends by itself within the limits.
class PictureFetch : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureFetch)

public:
    static constexpr int MaxSide = 4096;
    static constexpr qint64 MaxPixels = 16 * 1024 * 1024;
    static constexpr int TimeLimitMs = 30000;

    explicit PictureFetch(QObject *parent = nullptr);

    // Downloads url into path (replacing it only on success) and checks it.
    void start(const QString &url, const QString &path);
    // Checks a file already in the cache (shown before the fresh one comes).
    void startCheck(const QString &path);

    // The same work, blocking the calling thread: for worker threads.
    static QImage fetchBlocking(const QString &url, const QString &path, QString *error);
    // Reads the header, then decodes; on any failure removes the file and
    // returns a null image with the reason in error.
    static QImage checkFile(const QString &path, QString *error);

signals:
    // image is null and error says why when ok is false.
    void finished(bool ok, const QString &path, const QImage &image, const QString &error);

private:
    void run(const QString &url, const QString &path);
};
