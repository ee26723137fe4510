#include "client/download/resultfetch.h"

#include "client/net/httpaccess.h"
#include "client/net/tlssetup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <unistd.h>

namespace {

// "bytes a-b/total": the first byte and the total (-1 when "*").
bool parseContentRange(const QByteArray &value, qint64 *first, qint64 *total)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(value.trimmed()));
    if (!m.hasMatch())
        return false;
    *first = m.captured(1).toLongLong();
    *total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    return true;
}

bool sync(QFile &file)
{
    return file.flush() && ::fdatasync(file.handle()) == 0;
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
    QFile file(request.path);
    if (!file.open(QIODevice::ReadWrite)) {
        result.status = Status::WriteFailed;
        result.error = QStringLiteral("无法写入文件 ") + request.path;
        return result;
    }
    qint64 offset = request.validator.isEmpty() ? 0 : std::min(request.offset, file.size());
    if (!file.resize(offset) || !file.seek(offset)) {
        result.status = Status::WriteFailed;
        result.error = QStringLiteral("无法写入文件 ") + request.path;
        return result;
    }
    result.bytes = offset;

    QNetworkRequest ask(request.url);
    ask.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    TlsSetup::prepare(ask);
    ask.setRawHeader("Accept-Encoding", "identity");
    if (offset > 0) {
        ask.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
        ask.setRawHeader("If-Range", request.validator);
    }

    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply *reply = manager.get(ask);
    reply->setReadBufferSize(1024 * 1024);
    bool headersSeen = false;
    bool accepted = false;
    bool writeFailed = false;
    bool stalled = false;
    qint64 synced = offset;
    qint64 stallMark = offset;
    QElapsedTimer sinceSync;
    sinceSync.start();

    QTimer stall;
    stall.setSingleShot(true);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        loop.quit();
    });
    QTimer cancelPoll;
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (request.cancel && request.cancel->load())
            loop.quit();
    });
    cancelPoll.start(50);
    stall.start(request.stallMs);

    auto checkpoint = [&] {
        if (!sync(file)) {
            writeFailed = true;
            return;
        }
        synced = result.bytes;
        sinceSync.restart();
        if (request.checkpoint)
            request.checkpoint(synced, result.etag, result.total);
    };
    auto onHeaders = [&] {
        headersSeen = true;
        result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.etag = reply->rawHeader("ETag");
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).isValid()
            ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
            : -1;
        if (result.httpStatus == 206 && offset > 0) {
            qint64 first = -1;
            if (!parseContentRange(reply->rawHeader("Content-Range"), &first, &result.total) || first != offset) {
                result.status = Status::RangeLost;
                return;
            }
            accepted = true;
        } else if (result.httpStatus == 200) {
            // The whole archive again: what the file holds is of no use.
            offset = 0;
            result.bytes = 0;
            stallMark = 0;
            if (!file.resize(0) || !file.seek(0)) {
                writeFailed = true;
                return;
            }
            result.total = length;
            accepted = true;
        } else if (result.httpStatus == 416) {
            result.status = Status::RangeLost;
            return;
        } else {
            result.status = Status::HttpError;
            return;
        }
        checkpoint();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!headersSeen)
            onHeaders();
        if (headersSeen && !accepted)
            loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (!headersSeen)
            onHeaders();
        if (!accepted || writeFailed) {
            loop.quit();
            return;
        }
        const QByteArray data = reply->readAll();
        if (data.isEmpty())
            return;
        if (file.write(data) != data.size()) {
            writeFailed = true;
            loop.quit();
            return;
        }
        result.bytes += data.size();
        // A transfer trickling a few bytes at a time is as stuck as one
        // that sends nothing: only real progress counts.
        if (result.bytes - stallMark >= HttpAccess::StallProgressBytes) {
            stallMark = result.bytes;
            stall.start(request.stallMs);
        }
        if (request.progress)
            request.progress(result.bytes, result.total);
        if (result.bytes - synced >= CheckpointBytes || sinceSync.elapsed() >= CheckpointMs) {
            checkpoint();
            if (writeFailed)
                loop.quit();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    stall.stop();
    cancelPoll.stop();
    if (!headersSeen && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        onHeaders();

    if (reply->isFinished() && accepted && !writeFailed) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty()) {
            if (file.write(rest) != rest.size())
                writeFailed = true;
            else
                result.bytes += rest.size();
        }
    }
    const bool cancelled = request.cancel && request.cancel->load();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->abort();
    delete reply;

    if (accepted && !writeFailed)
        checkpoint(); // what arrived stays, even from a transfer cut off
    if (writeFailed) {
        result.status = Status::WriteFailed;
        result.error = QStringLiteral("写入文件失败 ") + request.path;
    } else if (cancelled) {
        result.status = Status::Cancelled;
    } else if (result.status == Status::RangeLost) {
        file.resize(0);
        result.bytes = 0;
        if (request.checkpoint)
            request.checkpoint(0, QByteArray(), -1);
    } else if (result.status == Status::HttpError) {
        result.error = QStringLiteral("HTTP %1").arg(result.httpStatus);
    } else if (stalled || !accepted || error != QNetworkReply::NoError
               || (result.total >= 0 && result.bytes != result.total)) {
        result.status = Status::NoAnswer;
        result.error = stalled ? QStringLiteral("stalled") : errorText;
        result.networkError = error != QNetworkReply::NoError ? int(error) : int(QNetworkReply::TimeoutError);
    } else {
        result.status = Status::Complete;
        if (result.total < 0)
            result.total = result.bytes;
    }
    return result;
}
