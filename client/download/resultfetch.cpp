#include "client/download/resultfetch.h"

#include "client/net/httpaccess.h"
#include "client/net/transferengine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkReply>

#include <unistd.h>

namespace {

QString cannotWrite(const QString &path)
{
    return QStringLiteral("无法写入文件 ") + path;
}

// The network error's code by its name, as Qt's requests report it.
int networkErrorCode(const QByteArray &name)
{
    bool known = false;
    const int code = QMetaEnum::fromType<QNetworkReply::NetworkError>().keyToValue(name.constData(), &known);
    return known ? code : int(QNetworkReply::UnknownNetworkError);
}

} // namespace

ResultFetch::Result ResultFetch::fetch(const Request &request)
{
    Result result;
    if (!HttpAccess::isHttpUrl(request.url)) {
        result.status = Status::HttpError;
        result.error = QStringLiteral("不支持的网址");
        return result;
    }
    // The engine writes the file on its own thread; this handle only trims
    // it to the resume offset and makes what arrived durable at each
    // checkpoint (a sync of any handle of the file syncs its data).
    QFile file(request.path);
    if (!file.open(QIODevice::ReadWrite)) {
        result.status = Status::WriteFailed;
        result.error = cannotWrite(request.path);
        return result;
    }
    const qint64 offset = request.validator.isEmpty() ? 0 : std::min(request.offset, file.size());
    if (!file.resize(offset)) {
        result.status = Status::WriteFailed;
        result.error = cannotWrite(request.path);
        return result;
    }
    result.bytes = offset;

    TransferRequest ask;
    ask.url = request.url;
    ask.downloadPath = request.path;
    ask.headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    if (offset > 0) {
        ask.resumeFrom = offset;
        ask.ifRange = request.validator;
    }
    ask.stallMs = request.stallMs;

    bool syncFailed = false;
    qint64 synced = -1;
    QElapsedTimer sinceSync;
    sinceSync.start();
    QByteArray etag; // the answer's, from its headers on
    // What the file holds now, made durable: at most what was reported.
    const auto checkpoint = [&](qint64 reported, qint64 total) {
        // Every byte of the size read here was written before the sync.
        const qint64 onDisk = std::min(reported, QFileInfo(request.path).size());
        if (::fdatasync(file.handle()) != 0) {
            syncFailed = true;
            return;
        }
        synced = onDisk;
        sinceSync.restart();
        if (request.checkpoint)
            request.checkpoint(onDisk, etag, total);
    };
    const auto progress = [&](const TransferProgress &now) {
        etag = now.etag;
        const qint64 total = now.expected > 0 ? now.expected : -1;
        if (request.progress)
            request.progress(now.received, total);
        if (synced < 0 || now.received - synced >= CheckpointBytes || sinceSync.elapsed() >= CheckpointMs)
            checkpoint(now.received, total);
    };
    const TransferResult got = TransferEngine::instance().run(ask, request.cancel, progress);

    result.httpStatus = got.status;
    // A transfer stopped or cut off may end without its answer's headers:
    // the ETag seen while it ran is the one the bytes on disk belong to.
    const QByteArray answered = got.header("ETag");
    if (!answered.isEmpty())
        etag = answered;
    result.etag = etag;
    result.bytes = got.fileSize;
    result.total = got.expectedSize;
    switch (got.error) {
    case TransferResult::Error::None:
        result.status = Status::Complete;
        if (result.total < 0)
            result.total = result.bytes;
        break;
    case TransferResult::Error::Cancelled:
        result.status = Status::Cancelled;
        break;
    case TransferResult::Error::FileError:
        result.status = Status::WriteFailed;
        result.error = QStringLiteral("写入文件失败 ") + request.path;
        break;
    case TransferResult::Error::Refused:
        if (got.status == 416 || got.status == 206) {
            // Not the range asked for: what the file holds is of no use.
            result.status = Status::RangeLost;
            file.resize(0);
            result.bytes = 0;
            if (request.checkpoint)
                request.checkpoint(0, QByteArray(), -1);
            return result;
        }
        result.status = Status::HttpError;
        result.error = QStringLiteral("HTTP %1").arg(got.status);
        return result;
    case TransferResult::Error::TooLarge:
        result.status = Status::HttpError;
        result.error = got.errorText;
        return result;
    default: // no answer, cut off, stalled, TLS: the network
        result.status = Status::NoAnswer;
        result.error = got.error == TransferResult::Error::Stalled ? QStringLiteral("stalled") : got.errorText;
        result.networkError = got.error == TransferResult::Error::Stalled ? int(QNetworkReply::TimeoutError)
                                                                          : networkErrorCode(got.errorName);
        break;
    }
    // What arrived stays, even from a transfer cut off.
    if (result.status != Status::WriteFailed) {
        checkpoint(result.bytes, result.total);
        if (syncFailed) {
            result.status = Status::WriteFailed;
            result.error = QStringLiteral("写入文件失败 ") + request.path;
        }
    }
    return result;
}
