#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

// The byte transfer of a result archive into its temporary file, from a
// given offset: the one place that talks HTTP for a result download, so the
// transport can be replaced without touching the download's rules.
//
// With an offset and a validator it asks `Range: bytes=<offset>-` with
// `If-Range: <validator>`: a 206 starting at the offset is appended, a 200
// (the archive changed, or the server ignores ranges) truncates the file and
// takes the whole body from 0. Without a validator the transfer starts at 0.
// No token is sent (the address is the storage's signed one) and no redirect
// is followed. The bytes go through the transfer engine, whose thread reads
// the socket and writes the file; fetch() blocks the calling (worker) thread
// until it ends and makes what arrived durable at each checkpoint.
class ResultFetch
{
public:
    enum class Status {
        Complete,     // the whole archive is in the file
        NoAnswer,     // no HTTP answer, cut off or stalled: the network
        HttpError,    // an HTTP status other than 200/206
        RangeLost,    // 416 or a 206 of another range: the file was emptied
        WriteFailed,  // the file could not be written
        Cancelled,
    };

    struct Request
    {
        QUrl url;
        QString path;
        qint64 offset = 0;
        QByteArray validator;
        int stallMs = 60000;
        const std::atomic_bool *cancel = nullptr;
        // After the answer's headers and then every CheckpointBytes or
        // CheckpointMs (whichever comes first) and at the end, with
        // the bytes written and synced to the file, the archive's ETag and
        // its size (-1: unknown).
        std::function<void(qint64 bytes, const QByteArray &etag, qint64 total)> checkpoint;
        // Bytes in the file so far and the archive's size (-1: unknown).
        std::function<void(qint64 bytes, qint64 total)> progress;
    };

    struct Result
    {
        Status status = Status::NoAnswer;
        int httpStatus = 0;
        QByteArray etag;
        qint64 bytes = 0; // in the file now (synced)
        qint64 total = -1;
        QString error;
        int networkError = 0; // QNetworkReply's code, for NoAnswer
    };

    static constexpr qint64 CheckpointBytes = 4 * 1024 * 1024;
    static constexpr int CheckpointMs = 1000;

    static Result fetch(const Request &request);
};
