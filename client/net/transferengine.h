#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

// What one bulk transfer asks for: a GET into a file (from an offset, with
// Range), or a PUT/POST whose body is a range of a file, with an answer
// small enough for memory.
struct TransferRequest
{
    QUrl url;
    QByteArray method = "GET";
    // Sent as they are; a "Host" header replaces the one of the URL.
    QList<QPair<QByteArray, QByteArray>> headers;

    // The request body: `length` bytes of `uploadPath` from `uploadOffset`,
    // read as they are sent. None when uploadPath is empty.
    QString uploadPath;
    qint64 uploadOffset = 0;
    qint64 uploadLength = 0;

    // Where the answer's body goes. Empty: into memory, at most
    // memoryLimit bytes (an error page, an XML answer).
    QString downloadPath;
    qint64 memoryLimit = 1024 * 1024;
    // >= 0: "Range: bytes=<resumeFrom>-" is asked for, and the answer is
    // taken by the resume table (see TransferEngine). -1: a plain GET whose
    // only good answer is 200, written over the file.
    qint64 resumeFrom = -1;
    // A validator (ETag or date) sent as "If-Range" with a Range.
    QByteArray ifRange;
    // The most bytes the answer may have (0: no bound). Over it the
    // transfer ends as TooLarge, as soon as the length is announced.
    qint64 bodyLimit = 0;

    // Redirects are followed only when asked, by the client's rules: never
    // from https to http, and a body or credentials only to the same origin.
    bool followRedirects = false;
    // A transfer that moves fewer than StallBytes (up or down) within this
    // many milliseconds ends as Stalled; this includes the connection set-up.
    int stallMs = 60000;
};

// How a transfer ended. For downloads to a file, ok() means the file holds
// the whole body; for other requests, that an answer came (any status).
struct TransferResult
{
    enum class Error {
        None,
        Network, // no answer: refused, reset, name not found
        Tls, // the peer could not be verified
        Stalled,
        Cancelled,
        Refused, // an answer we do not take (status, range, redirect)
        TooLarge,
        Incomplete, // the body ended before its announced size
        FileError, // the target could not be written or the source read
    };

    Error error = Error::None;
    int status = 0; // the final HTTP status; 0 without answer
    QList<QPair<QByteArray, QByteArray>> headers; // of the final answer
    QByteArray body; // memory answers only
    QString errorText; // why, for the log (no secrets in it)
    QByteArray errorName; // a short code name, e.g. "ConnectionRefusedError"
    qint64 fileSize = 0; // downloads: bytes in the file at the end
    qint64 expectedSize = -1; // downloads: the whole file as announced
    QUrl finalUrl; // after followed redirects

    bool ok() const { return error == Error::None; }
    // The first header of that name (case-insensitive); empty when none.
    QByteArray header(const QByteArray &name) const;
};

// What has moved so far. For downloads `received` counts the bytes in the
// file (the resume offset included) and `expected` the whole file (0:
// unknown); for uploads `sent` of `toSend`.
struct TransferProgress
{
    qint64 received = 0;
    qint64 expected = 0;
    qint64 sent = 0;
    qint64 toSend = 0;
    QByteArray etag; // downloads: the answer's ETag, once its headers came
};

// The client's one path for large bodies - scene packages, release
// packages, storage parts: libcurl's multi interface on a thread of the
// engine's own, which reads the socket and writes the file (or reads the
// file and writes the socket) itself, so no body passes through the GUI
// thread or an event queue.
//
// It keeps the rules of the client's Qt requests: TLS always verified with
// the CA list of TlsSetup (the system's plus the configured extra CA) and,
// for the resolved API address, against the API host name; only http and
// https; redirects as HttpAccess follows them (when asked); the stall and
// body limits; answers without content coding unless the caller asks.
//
// Downloads with a resume offset take the answer by this table:
// - 206 whose Content-Range starts at the offset: appended to the file,
//   which must hold exactly `offset` bytes;
// - 200: the whole body; the file starts again from 0;
// - 416 "bytes */<size>" where size is what the file holds: the file is
//   already whole, nothing is written;
// - anything else is Refused and the file is left as it was.
// A download ends well only when the file holds the announced size.
//
// One process-wide instance, created on first use and stopped at exit.
// Any thread may start and cancel transfers. Callbacks of start() run on
// the thread of `context`, queued; cancel() returns once the engine has let
// go of the transfer (its file closed, everything received written), and
// no callback of it runs after that. run() is the blocking form for worker
// threads (never the GUI thread: it waits).
class TransferEngine
{
public:
    using ProgressFn = std::function<void(const TransferProgress &)>;
    using DoneFn = std::function<void(const TransferResult &)>;

    // Progress is reported at most this often.
    static constexpr int ProgressIntervalMs = 100;
    // What counts as moving for the stall limit.
    static constexpr qint64 StallBytes = 1024;

    static TransferEngine &instance();

    // Starts a transfer; `progress` (may be empty) and then `done` run on
    // context's thread. Returns its id (never 0). `done` always comes,
    // unless the transfer is cancelled or the context is gone.
    quint64 start(const TransferRequest &request, QObject *context, ProgressFn progress, DoneFn done);
    // Ends a transfer (a finished one: nothing happens). Must be called on
    // the context's thread to be sure no queued callback runs afterwards.
    void cancel(quint64 id);

    // Runs a transfer and waits for it. `stop` (may be null) cancels it
    // within 50 ms (error Cancelled); `progress` runs on this thread.
    TransferResult run(const TransferRequest &request, const std::atomic_bool *stop = nullptr,
        const ProgressFn &progress = ProgressFn());

    ~TransferEngine();
    TransferEngine(const TransferEngine &) = delete;
    TransferEngine &operator=(const TransferEngine &) = delete;

private:
    TransferEngine();

    class Worker;
    std::unique_ptr<Worker> m_worker;
};
