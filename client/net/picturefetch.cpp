/*
 * Runs a download-and-check, or a check alone, on a one-shot QThread that deletes itself. The
 * worker lambda fills a shared Result, and the finished handler reads it and emits finished() on
 * this object's thread. checkFile reads the dimensions from the header before decoding anything
 * and removes the file on any refusal. fetchBlocking downloads through HttpAccess with body and
 * time limits and then hands the file to checkFile.
 */
#include "client/net/picturefetch.h"

#include "client/net/httpaccess.h"

#include <QFile>
#include <QImageReader>
#include <QThread>

#include <memory>

namespace {

struct Result
{
    QImage image;
    QString error;
};

} // namespace

PictureFetch::PictureFetch(QObject *parent)
    : QObject(parent)
{
}

void PictureFetch::start(const QString &url, const QString &path)
{
    run(url, path);
}

void PictureFetch::startCheck(const QString &path)
{
    // An empty url is what makes run() check the file without downloading.
    run(QString(), path);
}

void PictureFetch::run(const QString &url, const QString &path)
{
    // Shared ownership keeps the Result alive for both lambdas, whichever runs last, even if this
    // object is gone.
    auto result = std::make_shared<Result>();
    QThread *worker = QThread::create([url, path, result] {
        result->image = url.isEmpty() ? checkFile(path, &result->error) : fetchBlocking(url, path, &result->error);
    });
    // The thread has no parent and deletes itself; the result reaches this
    // object through a queued call that is dropped if it is gone by then.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With this as the context, the handler is queued to this object's thread rather than run on
    // the worker.
    connect(worker, &QThread::finished, this, [this, path, result] {
        emit finished(!result->image.isNull(), path, result->image, result->error);
    });
    worker->start();
}

QImage PictureFetch::fetchBlocking(const QString &url, const QString &path, QString *error)
{
    HttpAccess http;
    http.setBodyLimit(HttpAccess::PictureBodyLimit);
    http.setTimeLimit(TimeLimitMs);
    if (!http.download(url, path)) {
        if (error)
            *error = http.lastError();
        return QImage();
    }
    return checkFile(path, error);
}

QImage PictureFetch::checkFile(const QString &path, QString *error)
{
    QString reason;
    QImage image;
    {
        QImageReader reader(path);
        // The format comes from the bytes, not from the cache file's suffix.
        reader.setDecideFormatFromContent(true);
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty()) {
            reason = QStringLiteral("无法识别的图片");
        } else if (size.width() > MaxSide || size.height() > MaxSide
                   || qint64(size.width()) * size.height() > MaxPixels) {
            reason = QStringLiteral("图片尺寸过大: %1x%2").arg(size.width()).arg(size.height());
        } else if (!reader.read(&image)) {
            reason = QStringLiteral("图片无法解码: ") + reader.errorString();
        } else if (image.width() > MaxSide || image.height() > MaxSide) {
            // A header that lied about the size.
            reason = QStringLiteral("图片尺寸过大: %1x%2").arg(image.width()).arg(image.height());
            image = QImage();
        }
    }
    if (!reason.isEmpty()) {
        QFile::remove(path);
        if (error)
            *error = reason;
        return QImage();
    }
    // Cleared on success so that a reused string carries no stale reason.
    if (error)
        error->clear();
    return image;
}
