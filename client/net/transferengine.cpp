/*
 * Runs HTTP transfers on one background thread through libcurl's multi interface. The body goes to
 * memory or to a file, and an upload can be read from a byte range of a file. Downloads can resume
 * by range, redirects are followed by hand, and each job has a stall limit and throttled progress
 * reports. Callers queue a request with start() or run(); the Worker moves it from a locked queue
 * into its own job map, builds an easy handle in begin(), and the header, body, read and seek
 * callbacks fill the Job. When a hop ends, ended() either follows a redirect back through begin()
 * or calls finish(), which hands a TransferResult to the job's Sink. start() delivers callbacks on
 * a QObject's thread behind an alive flag; run() blocks its caller until the job is done or a stop
 * flag is set.
 */
#include "client/net/transferengine.h"

#include "client/core/constants.h"
#include "client/net/httpaccess.h"
#include "client/net/tlssetup.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QRegularExpression>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// follow() counts hops against this: 20 redirects are followed and the 21st ends the job as
// Refused.
constexpr int MaxRedirects = 20;
// Bytes gathered before they go to the file: few system calls, and a
// killed process loses at most this much of what it had received. Small
// enough to stay in the processor's cache between the copy in and the
// write out (1 MiB made writing 1 GiB slower than curl; 64-128 KiB beat it).
constexpr size_t WriteBufferBytes = 128 * 1024;
// libcurl's receive and send buffers, for the same reason no larger.
constexpr long ReceiveBufferBytes = 128 * 1024;
// Also the upper bound for the chunks libcurl hands to onSend.
constexpr long SendBufferBytes = 128 * 1024;
// The longest the engine thread sleeps in curl_multi_poll between rounds, and run()'s wait slice.
// Stall checks, timed flushes and progress reports therefore run at least this often, and run()
// sees its stop flag within about 50 ms.
constexpr int PollMs = 50;

// Consulted only when the request has followRedirects set: decide() then discards the body and
// ended() follows the Location header.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A parsed Content-Range header. The fields mean something only when valid is true, that is when
// the whole value matched.
struct ContentRange
{
    bool valid = false;
    qint64 first = -1; // -1 for "bytes */size"
    qint64 last = -1;
    qint64 size = -1; // -1 for "/*"
};

ContentRange parseContentRange(const QByteArray &value)
{
    static const QRegularExpression form(QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"));
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(value));
    ContentRange range;
    if (!m.hasMatch())
        return range;
    range.valid = true;
    // Capture 1 is empty for the "*" form, so first and last stay -1.
    if (!m.captured(1).isEmpty()) {
        range.first = m.captured(1).toLongLong();
        range.last = m.captured(2).toLongLong();
    }
    if (m.captured(3) != QLatin1String("*"))
        range.size = m.captured(3).toLongLong();
    return range;
}

// Returns the value of the first header whose name matches regardless of case. When there is none
// it returns an empty array, so an absent header and an empty one look the same.
QByteArray headerOf(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// Returns the file size by stat(), or 0 when the file cannot be stat'ed, so a missing file counts
// as empty.
qint64 sizeOnDisk(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

// The configured extra CA (TlsSetup's addition to the system list) as PEM
// text, read again when the setting changes; empty when none is set. The
// system's CAs are libcurl's own defaults (the system store Qt reads as
// well); the extra ones are added to them for each TLS context.
QByteArray extraCaPem()
{
    // This cache is shared by every job on every thread and is guarded by the mutex below.
    static std::mutex mutex;
    static bool ready = false;
    static QString caFile;
    static QByteArray pem;
    const QString wanted = Constants::get().extraCaFile;
    std::lock_guard<std::mutex> lock(mutex);
    // Reloads on the first call or when the configured path changed. An empty path or an
    // unreadable file leaves pem empty, which begin() takes to mean no extra CA.
    if (!ready || caFile != wanted) {
        pem.clear();
        // Read as it is: OpenSSL takes the certificates out of the PEM text
        // (Qt's certificate classes would load its whole TLS set-up first).
        QFile file(wanted);
        if (!wanted.isEmpty() && file.open(QIODevice::ReadOnly))
            pem = file.readAll();
        caFile = wanted;
        ready = true;
    }
    // Returned by value, so the caller keeps its own copy once the lock is released.
    return pem;
}

// The two callbacks the engine thread calls: progress while the job runs, and done from finish().
// A job dropped by a cancel never reaches finish(), so its done is never called.
struct Sink
{
    std::function<void(const TransferProgress &)> progress;
    std::function<void(TransferResult &&)> done;
};

// One transfer, owned by the engine thread from its start to its end.
struct Job
{
    // What the current answer's body goes to, as set by decide(). Unknown lasts until the headers
    // end, Memory means the body array, File the download target, and Discard means bytes are
    // skipped. Complete is for a 416 answer that shows the file is already whole.
    enum class Take { Unknown, Memory, File, Discard, Complete };

    quint64 id = 0;
    TransferRequest request;
    Sink sink;

    // Created once in begin() and reset, not remade, for each redirect hop. The destructor frees
    // it.
    CURL *easy = nullptr;
    // Both lists are owned by the job and given to the handle as options, so they must live while
    // the handle uses them. begin() frees and rebuilds them only after resetting the handle.
    curl_slist *headerList = nullptr;
    curl_slist *resolveList = nullptr;
    // libcurl writes its detailed message here. begin() clears it, so an empty text tells ended()
    // to fall back to curl_easy_strerror.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray urlText;
    // A copy of the extra CA text taken in begin(); addExtraCa reads it through the job pointer
    // during the TLS handshake.
    QByteArray extraCa;
    QUrl currentUrl;
    // Redirects followed so far. It is never reset, so the limit counts over the whole transfer.
    int hops = 0;

    // The answer being read.
    int status = 0;
    // Headers of the latest answer only; onHeader clears them at every status line.
    QList<QPair<QByteArray, QByteArray>> headers;
    Take take = Take::Unknown;
    // None while the job is still good. refuse() sets it once, and the first cause is kept.
    TransferResult::Error abortError = TransferResult::Error::None;
    QString abortText;
    // The libcurl result, kept only when a network or TLS error is recorded, so finish() can name
    // it.
    CURLcode code = CURLE_OK;
    QByteArray memory;

    // The file being written.
    int fd = -1;
    std::vector<char> buffer;
    qint64 fileBase = 0; // bytes the file held before this body
    qint64 written = 0; // bytes of this body taken (buffered or written)
    // -1 when the total size is unknown, which makes finish() skip its completeness check.
    qint64 expected = -1; // the whole file

    // The file being sent.
    int sourceFd = -1;
    // Bytes of the upload range handed to libcurl so far; onSeek can set it back.
    qint64 sent = 0;

    // Stall and progress bookkeeping.
    qint64 moveMark = 0;
    // When moved() last advanced by StallBytes. watch() measures a stall from this point, and
    // begin() restarts it for each hop.
    Clock::time_point markTime;
    // These two throttle progress reports and timed flushes to ProgressIntervalMs.
    Clock::time_point lastProgress;
    Clock::time_point lastFlush;
    // The last progress report sent, so that unchanged numbers are not reported twice.
    TransferProgress reported;
    bool everReported = false;

    // Closes the descriptors without writing the buffer. The paths that must keep received data
    // (drop, finish and the end of the loop) call closeFile() first.
    ~Job()
    {
        if (fd >= 0)
            ::close(fd);
        if (sourceFd >= 0)
            ::close(sourceFd);
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
        curl_slist_free_all(resolveList);
    }

    // Only the first error is kept. Later ones, raised as libcurl unwinds after a refused
    // callback, do not overwrite the cause.
    void refuse(TransferResult::Error error, const QString &text)
    {
        if (abortError == TransferResult::Error::None) {
            abortError = error;
            abortText = text;
        }
    }

    // Writes the whole buffer, retrying on EINTR and on short writes. On failure it records
    // FileError, drops the buffered bytes (written still counts them) and returns false so the
    // caller stops the transfer.
    bool flush()
    {
        size_t at = 0;
        while (at < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.data() + at, buffer.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            // A zero-byte write counts as failure as well, so the loop cannot spin.
            if (n <= 0) {
                refuse(TransferResult::Error::FileError,
                    QStringLiteral("写入失败 ") + request.downloadPath + QStringLiteral(": ")
                        + QString::fromLocal8Bit(strerror(errno)));
                buffer.clear();
                return false;
            }
            at += size_t(n);
        }
        buffer.clear();
        return true;
    }

    // Flushes and closes the target; false when something could not be
    // written.
    bool closeFile()
    {
        // With no file open (a memory body, or one already closed) there is nothing to do, and the
        // call succeeds.
        if (fd < 0)
            return true;
        const bool ok = flush();
        // The file is closed even when the flush failed, so the descriptor is not leaked. fd is
        // then reset, so a second call does nothing.
        const bool closed = ::close(fd) == 0;
        fd = -1;
        if (!closed)
            refuse(TransferResult::Error::FileError, QStringLiteral("写入失败 ") + request.downloadPath);
        return ok && closed;
    }

    // append is used for a resumed body and truncation for a whole one. The reserve lets onBody
    // insert up to the flush limit without reallocating.
    bool openFile(bool append)
    {
        const QByteArray path = QFile::encodeName(request.downloadPath);
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
        if (fd < 0)
            return false;
        buffer.reserve(WriteBufferBytes);
        return true;
    }

    // Decides once per answer what its body is (see the header of the
    // engine for the resume table). False: the transfer ends here.
    bool decide()
    {
        // Later calls, one per body chunk, return the stored choice. Any take but Discard goes on,
        // and Discard goes on only when no error was recorded, which is the silent discard of a
        // redirect body.
        if (take != Take::Unknown)
            return take != Take::Discard || abortError == TransferResult::Error::None;
        // haveLength is false when the header is absent or not a number.
        const QByteArray lengthText = headerOf(headers, "content-length");
        bool haveLength = false;
        const qint64 length = lengthText.trimmed().toLongLong(&haveLength);
        if (request.followRedirects && isRedirectStatus(status)) {
            take = Take::Discard; // the body of a redirect is not the answer
            return true;
        }
        // An early refusal by declared length: with a limit of 1000 and a Content-Length of 5000,
        // TooLarge is set before any body byte arrives. onBody also checks the bytes actually
        // taken.
        if (request.bodyLimit > 0 && haveLength && length > request.bodyLimit) {
            take = Take::Discard;
            refuse(TransferResult::Error::TooLarge, QStringLiteral("答复超过 %1 字节的上限").arg(request.bodyLimit));
            return false;
        }
        // Without a download path every status goes to memory, so error pages reach the caller as
        // the body.
        if (request.downloadPath.isEmpty()) {
            take = Take::Memory;
            return true;
        }
        const QString cannotWrite = QStringLiteral("无法写入 ") + request.downloadPath;
        // A 206 is accepted only if its range starts exactly at resumeFrom and the file opened for
        // append is exactly resumeFrom bytes long. Example: resumeFrom 1000 with "bytes
        // 1000-4999/5000" appends to the file and expects 5000 bytes in all.
        if (request.resumeFrom >= 0 && status == 206) {
            const QByteArray rangeText = headerOf(headers, "content-range");
            const ContentRange range = parseContentRange(rangeText);
            // Discard is set first, so any refusal below leaves the body skipped and the choice
            // final.
            take = Take::Discard;
            if (!range.valid || range.first != request.resumeFrom) {
                refuse(TransferResult::Error::Refused,
                    QStringLiteral("206 的范围不是从 %1 开始: %2")
                        .arg(request.resumeFrom)
                        .arg(QString::fromLatin1(rangeText)));
                return false;
            }
            if (!openFile(true) || sizeOnDisk(request.downloadPath) != request.resumeFrom) {
                refuse(TransferResult::Error::FileError, cannotWrite);
                return false;
            }
            take = Take::File;
            fileBase = request.resumeFrom;
            expected = range.size;
            return true;
        }
        // A 200 for a download, even one asked to resume, is the whole file, so the target is
        // truncated and written from byte 0.
        if (status == 200) {
            take = Take::Discard;
            if (!openFile(false)) {
                refuse(TransferResult::Error::FileError, cannotWrite);
                return false;
            }
            take = Take::File;
            fileBase = 0;
            expected = haveLength ? length : -1;
            return true;
        }
        if (request.resumeFrom >= 0 && status == 416) {
            const ContentRange range = parseContentRange(headerOf(headers, "content-range"));
            if (range.valid && range.first < 0 && range.size > 0 && range.size == sizeOnDisk(request.downloadPath)) {
                take = Take::Complete;
                expected = range.size;
                fileBase = range.size;
                return true;
            }
        }
        // Every other status for a download (404, a 206 without a resume, and so on) is refused
        // with its HTTP status as the text.
        take = Take::Discard;
        refuse(TransferResult::Error::Refused, QStringLiteral("HTTP %1").arg(status));
        return false;
    }

    // Bytes moved in either direction, for stall detection only.
    qint64 moved() const { return written + sent; }

    // For File and Complete, received includes the bytes already in the file: resuming from 1000
    // after 500 new bytes reports 1500. expected is 0 when unknown, and toSend is 0 without an
    // upload.
    TransferProgress progress() const
    {
        TransferProgress p;
        p.received = take == Take::File || take == Take::Complete ? fileBase + written : written;
        p.expected = expected > 0 ? expected : 0;
        p.sent = sent;
        p.toSend = request.uploadPath.isEmpty() ? 0 : request.uploadLength;
        p.etag = headerOf(headers, "etag");
        return p;
    }
};

// libcurl calls this once per header line, including the status lines of interim and redirect
// answers and the blank line that ends each block. Returning anything other than n makes libcurl
// abort the transfer.
size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *job = static_cast<Job *>(user);
    const size_t n = size * count;
    // Trimming removes the CRLF, so the blank end line becomes empty.
    const QByteArray line = QByteArray(data, int(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (after 100 Continue, or the next hop): start over.
        job->headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        // The status is the second word of the status line, or 0 when there is none.
        job->status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        return n;
    }
    if (line.isEmpty()) {
        // At the end of a final (>= 200) header block the body's fate is decided before any body
        // byte is read, so a refusal stops the transfer at once. 1xx blocks are passed over.
        if (job->status >= 200 && !job->decide())
            return 0;
        return n;
    }
    const int colon = line.indexOf(':');
    // Lines with no name before a colon are ignored.
    if (colon > 0)
        job->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return n;
}

// libcurl calls this for each body chunk. Returning 0 makes libcurl end with an error, and the
// cause recorded by refuse() is what ended() reports.
size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *job = static_cast<Job *>(user);
    const size_t n = size * count;
    // This re-checks the stored choice, so a body refused by decide() is never taken.
    if (!job->decide())
        return 0;
    switch (job->take) {
    case Job::Take::Memory:
        // The limit is checked before appending, so memory never exceeds it. With a limit of 1000,
        // 900 bytes held and a 200-byte chunk, the job is refused.
        if (job->memory.size() + qint64(n) > job->request.memoryLimit) {
            job->refuse(TransferResult::Error::TooLarge,
                QStringLiteral("答复超过 %1 字节的上限").arg(job->request.memoryLimit));
            return 0;
        }
        job->memory.append(data, int(n));
        job->written += qint64(n);
        break;
    case Job::Take::File:
        // The buffer is flushed before it would pass WriteBufferBytes, so at most one chunk rests
        // above what was written.
        if (job->buffer.size() + n > WriteBufferBytes && !job->flush())
            return 0;
        job->buffer.insert(job->buffer.end(), data, data + n);
        job->written += qint64(n);
        break;
    // Discard and Complete accept bytes and drop them, and written is not counted.
    default:
        break;
    }
    // Counts the bytes actually taken, which catches answers with no Content-Length or longer than
    // they stated.
    if (job->request.bodyLimit > 0 && job->written > job->request.bodyLimit) {
        job->refuse(
            TransferResult::Error::TooLarge, QStringLiteral("答复超过 %1 字节的上限").arg(job->request.bodyLimit));
        return 0;
    }
    return n;
}

// Reads the upload with pread at uploadOffset + sent, so no file position is shared and a rewind
// only changes sent. Returning 0 once uploadLength is reached ends the body.
size_t onSend(char *data, size_t size, size_t count, void *user)
{
    auto *job = static_cast<Job *>(user);
    // Example: offset 4096, length 10000, sent 8192 and a 16384-byte buffer give want 1808, read
    // from byte 12288.
    const qint64 want = std::min<qint64>(qint64(size * count), job->request.uploadLength - job->sent);
    if (want <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::pread(job->sourceFd, data, size_t(want), off_t(job->request.uploadOffset + job->sent));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The file is shorter than the range announced: the length sent
        // would be a lie.
        job->refuse(TransferResult::Error::FileError, QStringLiteral("无法读取 ") + job->request.uploadPath);
        return CURL_READFUNC_ABORT;
    }
    job->sent += n;
    return size_t(n);
}

// Allows only absolute seeks inside the range, with the end itself allowed. The next onSend reads
// from the new sent, and progress may go back with it.
int onSeek(void *user, curl_off_t offset, int origin)
{
    auto *job = static_cast<Job *>(user);
    // libcurl rewinds when it sends the body again on a fresh connection.
    if (origin != SEEK_SET || offset < 0 || offset > job->request.uploadLength)
        return CURL_SEEKFUNC_CANTSEEK;
    job->sent = offset;
    return CURL_SEEKFUNC_OK;
}

// Adds the configured CA to the trust store libcurl has set up from the
// system's (never instead of it).
CURLcode addExtraCa(CURL *, void *sslContext, void *user)
{
    // The text was copied into the job in begin(), so it stays the same for this handle even if
    // the setting changes meanwhile.
    const QByteArray &pem = static_cast<Job *>(user)->extraCa;
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    // The BIO reads the array in place, and the array outlives it within this call.
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!store || !bio) {
        BIO_free(bio);
        // Returning this error fails the handshake, which ended() reports as a TLS error.
        return CURLE_SSL_CACERT_BADFILE;
    }
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate); // a duplicate is no error
        // The store takes its own reference, so this job frees its copy.
        X509_free(certificate);
    }
    ERR_clear_error(); // the end of the text reads as an error
    BIO_free(bio);
    return CURLE_OK;
}

// Maps libcurl results onto the names of Qt's QNetworkReply error values, so callers see the same
// names as for Qt requests. Any code not listed becomes UnknownNetworkError.
QByteArray errorName(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return "ConnectionRefusedError";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "HostNotFoundError";
    case CURLE_OPERATION_TIMEDOUT:
        return "TimeoutError";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return "SslHandshakeFailedError";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return "RemoteHostClosedError";
    case CURLE_ABORTED_BY_CALLBACK:
        return "OperationCanceledError";
    default:
        return "UnknownNetworkError";
    }
}

// A TLS error is exactly a code grouped under the handshake name, so the two functions stay in
// step.
bool isTlsError(CURLcode code)
{
    return errorName(code) == "SslHandshakeFailedError";
}

} // namespace

// Case-insensitive lookup of the final answer's headers: the first match, or empty.
QByteArray TransferResult::header(const QByteArray &name) const
{
    return headerOf(headers, name);
}

// Owns libcurl's multi handle and the one engine thread that runs every job. Other threads touch
// only the queues, m_active and m_lastId, under m_mutex, plus the alive map under its own mutex.
// m_jobs and every Job belong to the engine thread.
class TransferEngine::Worker
{
public:
    Worker()
    {
        // Global initialisation comes before any handle; the destructor undoes it last.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        // The thread starts last because loop() uses m_multi at once.
        m_thread = std::thread([this] {
            // Otherwise it carries the name of whichever thread made it first.
            pthread_setname_np(pthread_self(), "TransferEngine");
            loop();
        });
    }

    // The wakeup makes the poll return so the loop sees m_quit. The join comes before m_jobs is
    // cleared, so no callback runs on a freed job. Handles leave the multi handle in loop()'s
    // exit, jobs and their easy handles are destroyed, and only then is the multi handle freed.
    ~Worker()
    {
        m_quit = true;
        curl_multi_wakeup(m_multi);
        m_thread.join();
        m_jobs.clear();
        curl_multi_cleanup(m_multi);
        curl_global_cleanup();
    }

    // May be called from any thread. The id is taken and marked active under the lock, and the
    // wakeup makes the engine thread pick the job up now, not after PollMs. Ids start at 1.
    quint64 add(const TransferRequest &request, Sink sink)
    {
        auto job = std::make_unique<Job>();
        job->request = request;
        job->sink = std::move(sink);
        quint64 id;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            id = ++m_lastId;
            job->id = id;
            m_active.insert(id);
            m_incoming.push_back(std::move(job));
        }
        curl_multi_wakeup(m_multi);
        return id;
    }

    // Blocks until the engine thread has dropped or finished the job and settled its id; an
    // unknown or settled id returns at once. It waits on the engine thread, so it must be called
    // from another thread.
    void cancel(quint64 id)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_active.count(id))
            return;
        m_cancels.push_back(id);
        curl_multi_wakeup(m_multi);
        // The predicate covers spurious wakeups; settle() and loop()'s exit both notify.
        m_settled.wait(lock, [&] { return !m_active.count(id); });
    }

    // Callers' flags that drop callbacks already queued once cancelled.
    std::mutex m_aliveMutex;
    // Keyed by job id. An entry is removed by TransferEngine::cancel or when the queued done runs.
    std::map<quint64, std::shared_ptr<std::atomic_bool>> m_alive;

private:
    // Each round takes new jobs and cancels under the lock and begins the new jobs before the
    // cancels are applied, so a job cancelled just after being added is begun and then dropped. It
    // then lets libcurl work, handles finished hops, runs watch(), and sleeps until activity, a
    // wakeup or PollMs.
    void loop()
    {
        while (!m_quit) {
            std::deque<std::unique_ptr<Job>> incoming;
            std::vector<quint64> cancels;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Swapping keeps the lock short. Job work runs without m_mutex, so settle() can
                // take it.
                incoming.swap(m_incoming);
                cancels.swap(m_cancels);
            }
            for (auto &job : incoming) {
                Job *j = job.get();
                m_jobs[j->id] = std::move(job);
                begin(j);
            }
            for (quint64 id : cancels) {
                auto it = m_jobs.find(id);
                // The id may already be finished and erased; settle() still runs so the waiting
                // cancel() returns.
                if (it != m_jobs.end())
                    drop(it->second.get());
                settle(id);
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                Job *job = nullptr;
                // Gives back the Job pointer that begin() stored on the handle.
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
                if (job)
                    ended(job, msg->data.result);
            }
            watch();
            curl_multi_poll(m_multi, nullptr, 0, PollMs, nullptr);
        }
        // On quit, each remaining job keeps on disk what it received; no done is sent.
        for (auto &entry : m_jobs) {
            if (entry.second->easy)
                curl_multi_remove_handle(m_multi, entry.second->easy);
            entry.second->closeFile();
        }
        // Clearing m_active releases every cancel() still waiting.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active.clear();
        m_settled.notify_all();
    }

    // Removes the id from the active set and wakes any waiting cancel(). Erasing an id twice does
    // no harm.
    void settle(quint64 id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active.erase(id);
        m_settled.notify_all();
    }

    // Sets up the easy handle for the job's current address and hands it
    // to the multi handle; a request we cannot make ends at once.
    void begin(Job *job)
    {
        // The first hop uses the request URL; later hops use the URL that follow() set.
        if (job->currentUrl.isEmpty())
            job->currentUrl = job->request.url;
        // The stall and throttling clocks start fresh for each hop.
        const auto now = Clock::now();
        job->markTime = now;
        job->lastProgress = now;
        job->lastFlush = now;
        const QUrl url = job->currentUrl;
        // A URL that is not HTTP is refused before any handle is made, and finish() reports it at
        // once.
        if (!HttpAccess::isHttpUrl(url)) {
            job->refuse(TransferResult::Error::Refused, QStringLiteral("不支持的网址"));
            return finish(job);
        }
        // The upload file is opened once and kept across hops; the destructor closes it.
        if (!job->request.uploadPath.isEmpty() && job->sourceFd < 0) {
            job->sourceFd = ::open(QFile::encodeName(job->request.uploadPath).constData(), O_RDONLY | O_CLOEXEC);
            if (job->sourceFd < 0) {
                job->refuse(TransferResult::Error::FileError, QStringLiteral("无法读取 ") + job->request.uploadPath);
                return finish(job);
            }
        }

        // A reset clears every option but keeps libcurl's caches and connections, so each option
        // below must be set again on every hop.
        if (!job->easy)
            job->easy = curl_easy_init();
        else
            curl_easy_reset(job->easy);
        CURL *e = job->easy;
        // The old lists are freed only after the reset, when the handle no longer refers to them.
        curl_slist_free_all(job->headerList);
        job->headerList = nullptr;
        curl_slist_free_all(job->resolveList);
        job->resolveList = nullptr;

        // A certificate for the API host name, reached at the address start-up
        // resolved: the name goes into the URL (and so into SNI and the
        // check), libcurl is told the address, and the Host header stays the
        // address as Qt sends it.
        QUrl connectUrl = url;
        // A Host header from the caller takes the place of the one added below.
        bool hostGiven = false;
        for (const auto &h : job->request.headers)
            hostGiven = hostGiven || h.first.compare("host", Qt::CaseInsensitive) == 0;
        // When TlsSetup gives a name for this URL, the connection is made to the URL's address
        // under that name.
        const QString peerName = TlsSetup::peerVerifyName(url);
        if (!peerName.isEmpty()) {
            const QHostAddress address(url.host());
            const int port = url.port(443);
            // The resolve entry has the form name:port:address, with an IPv6 address in brackets;
            // the port is 443 when the URL gives none.
            const QString addressText = address.protocol() == QAbstractSocket::IPv6Protocol
                ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                : address.toString();
            connectUrl.setHost(peerName);
            job->resolveList = curl_slist_append(
                nullptr, QStringLiteral("%1:%2:%3").arg(peerName).arg(port).arg(addressText).toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_RESOLVE, job->resolveList);
            if (!hostGiven) {
                job->headerList = curl_slist_append(
                    job->headerList, ("Host: " + url.authority(QUrl::FullyEncoded).toUtf8()).constData());
            }
        }
        job->urlText = connectUrl.toEncoded();
        curl_easy_setopt(e, CURLOPT_URL, job->urlText.constData());
        curl_easy_setopt(e, CURLOPT_PRIVATE, job);
        // No signals, since libcurl runs on a thread of its own.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Only HTTP and HTTPS may be used by this handle.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects go through follow(), which applies HttpAccess's rules and the method changes.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // As the client's Qt requests: no proxy from the environment.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, SendBufferBytes);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errorBuffer);
        // Cleared after the option is set, so no message from a previous hop is reported.
        job->errorBuffer[0] = 0;
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // Read again for each hop, so a changed setting takes effect from the next hop.
        job->extraCa = extraCaPem();
        if (!job->extraCa.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
            curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, job);
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, job);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, job);

        // Upper-cased so the checks below match whatever case the caller used.
        const QByteArray method = job->request.method.toUpper();
        const bool hasBody = !job->request.uploadPath.isEmpty();
        if (hasBody) {
            curl_easy_setopt(e, CURLOPT_READFUNCTION, onSend);
            curl_easy_setopt(e, CURLOPT_READDATA, job);
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, job);
            // A file body is sent by POST with its exact size. Other methods use upload mode,
            // which is PUT unless a custom verb such as PATCH is given.
            if (method == "POST") {
                curl_easy_setopt(e, CURLOPT_POST, 1L);
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job->request.uploadLength));
            } else {
                curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(job->request.uploadLength));
                if (method != "PUT")
                    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
            }
            // The body goes at once, as Qt sends it; no "100 Continue" round.
            job->headerList = curl_slist_append(job->headerList, "Expect:");
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        }
        for (const auto &h : job->request.headers)
            job->headerList = curl_slist_append(job->headerList, (h.first + ": " + h.second).constData());
        // Range is sent only when resuming a download. With If-Range, a server whose validator no
        // longer matches sends the whole file as 200, which decide() writes from the start.
        if (job->request.resumeFrom >= 0 && !job->request.downloadPath.isEmpty()) {
            job->headerList = curl_slist_append(
                job->headerList, ("Range: bytes=" + QByteArray::number(job->request.resumeFrom) + "-").constData());
            if (!job->request.ifRange.isEmpty())
                job->headerList = curl_slist_append(job->headerList, ("If-Range: " + job->request.ifRange).constData());
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headerList);

        // State of the previous hop's answer is cleared; hops, fileBase and expected are not
        // touched here.
        job->status = 0;
        job->headers.clear();
        job->take = Job::Take::Unknown;
        job->memory.clear();
        job->written = 0;
        job->sent = 0;
        job->moveMark = 0;
        // The handle becomes active at the next curl_multi_perform.
        curl_multi_add_handle(m_multi, e);
    }

    // Ends a cancelled job: whatever was received goes to the file, nothing
    // is reported.
    void drop(Job *job)
    {
        if (job->easy)
            curl_multi_remove_handle(m_multi, job->easy);
        job->closeFile();
        // Erasing destroys the Job and its handle. The caller's done never runs, and loop()
        // settles the id afterwards.
        m_jobs.erase(job->id);
    }

    // A hop has ended: follow a redirect, or report.
    void ended(Job *job, CURLcode code)
    {
        // Removed first, so begin() can add the handle again for the next hop or finish() can free
        // it.
        curl_multi_remove_handle(m_multi, job->easy);
        // If the headers ended without a choice, decide now so decide()'s rules still apply; a 200
        // download then still creates or truncates the file.
        if (code == CURLE_OK && job->abortError == TransferResult::Error::None && job->take == Job::Take::Unknown
            && job->status >= 200)
            job->decide();
        // Only a clean redirect that has a Location is followed. One without a Location is
        // reported as it came.
        if (code == CURLE_OK && job->abortError == TransferResult::Error::None && job->request.followRedirects
            && isRedirectStatus(job->status)) {
            const QByteArray location = headerOf(job->headers, "location");
            if (!location.isEmpty()) {
                follow(job, location);
                return;
            }
        }
        // A libcurl error is recorded only when no cause of our own was. A write error caused by
        // refuse() therefore keeps the refusal text.
        if (job->abortError == TransferResult::Error::None && code != CURLE_OK) {
            const QString text = job->errorBuffer[0] ? QString::fromUtf8(job->errorBuffer)
                                                     : QString::fromUtf8(curl_easy_strerror(code));
            job->refuse(isTlsError(code) ? TransferResult::Error::Tls : TransferResult::Error::Network, text);
            job->code = code;
        }
        finish(job);
    }

    void follow(Job *job, const QByteArray &location)
    {
        // Location is resolved against the current URL, so relative redirects work.
        const QUrl next = job->currentUrl.resolved(QUrl::fromEncoded(location));
        // Credentials are user info in the URL or an Authorization header. HttpAccess decides with
        // that and with whether a body is sent.
        bool credentials = !job->currentUrl.userInfo().isEmpty();
        for (const auto &h : job->request.headers)
            credentials = credentials || h.first.compare("authorization", Qt::CaseInsensitive) == 0;
        const QString refusal
            = HttpAccess::redirectRefusal(job->currentUrl, next, !job->request.uploadPath.isEmpty(), credentials);
        if (!refusal.isEmpty()) {
            job->refuse(TransferResult::Error::Refused, refusal);
            return finish(job);
        }
        // Hops are counted after the refusal check.
        if (++job->hops > MaxRedirects) {
            job->refuse(TransferResult::Error::Refused, QStringLiteral("too many redirects"));
            return finish(job);
        }
        // As browsers do: 303, and 301/302 after anything but GET, go on
        // as a GET without body.
        if (job->status == 303 || ((job->status == 301 || job->status == 302) && job->request.method != "GET")) {
            // 307 and 308 keep the method and the body. Here the cleared uploadPath drops the body
            // in the next begin(), while sourceFd stays open until the job ends.
            job->request.method = "GET";
            job->request.uploadPath.clear();
        }
        // A redirect body opens no file, so this only makes sure the next hop starts with no
        // target and an empty buffer.
        if (job->fd >= 0) {
            ::close(job->fd);
            job->fd = -1;
        }
        job->buffer.clear();
        job->currentUrl = next;
        begin(job);
    }

    // Reports the job's end and forgets it.
    void finish(Job *job)
    {
        // Gathers the result, checks a download against its expected size, reports, then erases
        // the job and settles its id.
        TransferResult result;
        result.status = job->status;
        result.headers = job->headers;
        result.finalUrl = job->currentUrl;
        // Read before closeFile(), which resets fd.
        const bool fileBody = job->take == Job::Take::File;
        // Flushes the last buffer. A failure here becomes FileError only if nothing else was
        // recorded, through refuse().
        job->closeFile();
        result.error = job->abortError;
        result.errorText = job->abortText;
        // errorName stays empty for Refused, TooLarge and Incomplete.
        if (result.error == TransferResult::Error::Network || result.error == TransferResult::Error::Tls)
            result.errorName = errorName(job->code);
        else if (result.error == TransferResult::Error::Stalled)
            result.errorName = "TimeoutError";
        else if (result.error == TransferResult::Error::FileError)
            result.errorName = "FileError";
        if (!job->request.downloadPath.isEmpty()) {
            // Always taken from disk, so the caller sees what is there even after an error.
            result.fileSize = sizeOnDisk(job->request.downloadPath);
            result.expectedSize = job->expected;
            // A download whose answer was never decided is reported as having no answer.
            if (result.error == TransferResult::Error::None && job->take == Job::Take::Unknown) {
                result.error = TransferResult::Error::Refused;
                result.errorText = QStringLiteral("没有答复");
            }
            // Example: expected 5000 but 4800 bytes on disk gives Incomplete. Complete is skipped
            // here, since its size already matched.
            if (result.error == TransferResult::Error::None && fileBody && job->expected >= 0
                && result.fileSize != job->expected) {
                result.error = TransferResult::Error::Incomplete;
                result.errorText = QStringLiteral("文件不完整: %1/%2").arg(result.fileSize).arg(job->expected);
            }
        } else {
            // Downloads leave body empty; their data is in the file.
            result.body = std::move(job->memory);
        }
        const TransferProgress last = job->progress();
        // One last report on success, unless it would repeat the last one, so listeners see the
        // final numbers before done.
        if (job->sink.progress && result.ok()
            && (!job->everReported || last.received != job->reported.received || last.sent != job->reported.sent))
            job->sink.progress(last);
        // done runs on the engine thread. Both sinks built in this file only queue or store the
        // result.
        job->sink.done(std::move(result));
        const quint64 id = job->id;
        // Erasing destroys the Job; no caller may touch it after finish().
        m_jobs.erase(id);
        settle(id);
    }

    // Stall limits and progress reports of the running jobs.
    void watch()
    {
        // Runs once per loop round over every job that holds a handle.
        const auto now = Clock::now();
        std::vector<Job *> ending;
        for (auto &entry : m_jobs) {
            Job *job = entry.second.get();
            if (!job->easy)
                continue;
            const qint64 moved = job->moved();
            // Progress counts only when at least StallBytes moved since the mark, so a trickle
            // below that within stallMs still counts as a stall.
            if (moved - job->moveMark >= TransferEngine::StallBytes) {
                job->moveMark = moved;
                job->markTime = now;
            } else if (job->request.stallMs > 0
                && now - job->markTime >= std::chrono::milliseconds(job->request.stallMs)) {
                // A stallMs of 0 turns the limit off.
                ending.push_back(job);
                continue;
            }
            // A slow transfer still reaches the disk about as it arrives.
            if (!job->buffer.empty() && now - job->lastFlush >= std::chrono::milliseconds(ProgressIntervalMs)) {
                job->lastFlush = now;
                if (!job->flush()) {
                    ending.push_back(job);
                    continue;
                }
            }
            // Sent at most once per ProgressIntervalMs and only when something changed;
            // lastProgress moves only when a report goes out.
            if (job->sink.progress && now - job->lastProgress >= std::chrono::milliseconds(ProgressIntervalMs)) {
                const TransferProgress p = job->progress();
                if (!job->everReported || p.received != job->reported.received || p.sent != job->reported.sent
                    || p.expected != job->reported.expected) {
                    job->reported = p;
                    job->everReported = true;
                    job->lastProgress = now;
                    job->sink.progress(p);
                }
            }
        }
        // Ended jobs are finished after the loop because finish() erases them from m_jobs, which
        // would break the iteration.
        for (Job *job : ending) {
            curl_multi_remove_handle(m_multi, job->easy);
            job->refuse(
                TransferResult::Error::Stalled, QStringLiteral("%1 秒内未收到数据").arg(job->request.stallMs / 1000.0));
            finish(job);
        }
    }

    CURLM *m_multi = nullptr;
    std::thread m_thread;
    std::atomic_bool m_quit {false};
    // Guards m_incoming, m_cancels, m_active and m_lastId.
    std::mutex m_mutex;
    // Notified by settle() and by loop()'s exit.
    std::condition_variable m_settled;
    std::deque<std::unique_ptr<Job>> m_incoming;
    std::vector<quint64> m_cancels;
    // Ids added and not yet settled; cancel() waits on this set.
    std::set<quint64> m_active;
    quint64 m_lastId = 0;
    // This is the only place where a Job lives while it runs.
    std::map<quint64, std::unique_ptr<Job>> m_jobs; // engine thread only
};

// Making the Worker starts the engine thread.
TransferEngine::TransferEngine()
    : m_worker(std::make_unique<Worker>())
{ }

TransferEngine::~TransferEngine() = default;

// A function-local static, so there is one engine, made on first use; its destruction at exit
// joins the thread.
TransferEngine &TransferEngine::instance()
{
    static TransferEngine engine;
    return engine;
}

// Does not block. Callbacks are queued to context's thread and run there. The alive flag, shared
// by the callbacks and m_alive, lets cancel() silence callbacks already queued.
quint64 TransferEngine::start(const TransferRequest &request, QObject *context, ProgressFn progress, DoneFn done)
{
    auto alive = std::make_shared<std::atomic_bool>(true);
    Worker *worker = m_worker.get();
    // Shared because the sink is built before add() returns the id.
    auto id = std::make_shared<std::atomic<quint64>>(0);
    Sink sink;
    if (progress) {
        sink.progress = [context, alive, progress](const TransferProgress &p) {
            QMetaObject::invokeMethod(
                context,
                [alive, progress, p] {
                    // A progress call queued before a cancel does nothing once the flag is false.
                    if (*alive)
                        progress(p);
                },
                Qt::QueuedConnection);
        };
    }
    // Queued to context's thread like progress.
    sink.done = [context, alive, done, worker, id](TransferResult &&result) {
        QMetaObject::invokeMethod(
            context,
            [alive, done, worker, id, result = std::move(result)] {
                {
                    std::lock_guard<std::mutex> lock(worker->m_aliveMutex);
                    // The entry is removed when done runs, cancelled or not.
                    worker->m_alive.erase(*id);
                }
                // exchange makes done run at most once, and never after cancel() cleared the flag.
                if (alive->exchange(false) && done)
                    done(result);
            },
            Qt::QueuedConnection);
    };
    // The id is known only after add(); the flag must be findable by
    // cancel() as soon as the caller has it.
    std::lock_guard<std::mutex> lock(worker->m_aliveMutex);
    *id = worker->add(request, std::move(sink));
    // The queued done takes the same lock, so it reads the id and erases this entry only after
    // both are in place.
    worker->m_alive[*id] = alive;
    return *id;
}

// Clears the flag first, so callbacks already queued to the context do nothing, then waits for the
// engine thread to let the job go. An unknown or finished id just returns.
void TransferEngine::cancel(quint64 id)
{
    std::shared_ptr<std::atomic_bool> alive;
    {
        std::lock_guard<std::mutex> lock(m_worker->m_aliveMutex);
        auto it = m_worker->m_alive.find(id);
        if (it != m_worker->m_alive.end()) {
            alive = it->second;
            m_worker->m_alive.erase(it);
        }
    }
    if (alive)
        *alive = false;
    m_worker->cancel(id);
}

// Blocking form: waits on the calling thread, calls progress there, and returns the result. The
// stop flag is polled every PollMs.
TransferResult TransferEngine::run(
    const TransferRequest &request, const std::atomic_bool *stop, const ProgressFn &progress)
{
    // Shared between this call and the sink lambdas on the engine thread, and owned by both.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool moved = false;
        TransferProgress progress;
        TransferResult result;
    };
    auto shared = std::make_shared<Shared>();
    Sink sink;
    if (progress) {
        // Only the latest report is kept, so reports faster than the caller reads them are merged.
        sink.progress = [shared](const TransferProgress &p) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->progress = p;
            shared->moved = true;
            shared->changed.notify_all();
        };
    }
    sink.done = [shared](TransferResult &&result) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
        shared->done = true;
        shared->changed.notify_all();
    };
    // If stop is already set, nothing is queued.
    if (stop && *stop) {
        TransferResult result;
        result.error = TransferResult::Error::Cancelled;
        result.errorName = "OperationCanceledError";
        result.errorText = QStringLiteral("请求被中断");
        return result;
    }
    const quint64 id = m_worker->add(request, std::move(sink));
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        // Wakes on done, on progress, or after PollMs to check stop.
        shared->changed.wait_for(
            lock, std::chrono::milliseconds(PollMs), [&] { return shared->done || shared->moved; });
        if (shared->moved && progress) {
            const TransferProgress p = shared->progress;
            shared->moved = false;
            // progress runs without the lock, so the engine thread's sink never waits on the
            // caller.
            lock.unlock();
            progress(p);
            lock.lock();
        }
        if (shared->done)
            return std::move(shared->result);
        // cancel() blocks until the job is dropped or finished. If it finished meanwhile, its real
        // result is returned.
        if (stop && *stop) {
            lock.unlock();
            m_worker->cancel(id);
            lock.lock();
            if (shared->done)
                return std::move(shared->result);
            TransferResult result;
            result.error = TransferResult::Error::Cancelled;
            result.errorName = "OperationCanceledError";
            result.errorText = QStringLiteral("请求被中断");
            // For a download this reports what is on disk, since drop() wrote out the data
            // received.
            if (!request.downloadPath.isEmpty())
                result.fileSize = sizeOnDisk(request.downloadPath);
            return result;
        }
    }
}
