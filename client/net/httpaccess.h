#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include "client/net/callsite.h"

#include <atomic>

class QNetworkReply;
class QSaveFile;

// The client's HTTP access to the service: blocking GET and form POST with
// the service's common headers, and blocking downloads to a file.
//
// A caller creates one instance per request or per worker, uses it from one
// thread only and releases it with deleteLater(). Every blocking call builds
// its own network access manager and waits in a local event loop, so worker
// threads may call concurrently. The GUI thread would keep repainting, but
// other slots would run inside the wait: the pipeline, tracking and download
// code never make these calls on it (guiThreadCheck).
//
// Failure is an empty string (get/post) or false (downloads); lastError()
// then says why. get() and post() give up after 10 s, postQuiet() after
// 30 s; downloads have no overall limit (unless setTimeLimit) but end when
// less than StallProgressBytes arrive within stallLimit() ms, so a transfer
// that trickles for ever ends too. Failures are logged at critical level
// (never by postQuiet), with token-like query values redacted from every
// logged URL and outside text cut (LogText).
//
// Limits that keep a server from filling memory or disk: answers of
// get/post are at most bodyLimit() bytes (DefaultBodyLimit unless set; use
// PictureBodyLimit for pictures); downloads are streamed to disk and are
// unlimited unless a limit is set (the expected size). An answer over its
// limit is refused as soon as its length is announced or reached.
//
// Addresses: only http and https are fetched (Qt would also read file: and
// qrc:). Redirects are followed by hand: never from https to http, and a
// request that carries a body or credentials (the Bearer token, user info
// in the URL) follows a redirect only to the same scheme, host and port -
// so a 307/308 re-sends a body only there.
class HttpAccess : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpAccess)

public:
    static constexpr int RequestLimitMs = 10000;
    static constexpr int QuietRequestLimitMs = 30000;
    static constexpr int DefaultStallLimitMs = 60000;
    static constexpr qint64 DefaultBodyLimit = 8 * 1024 * 1024;
    static constexpr qint64 PictureBodyLimit = 4 * 1024 * 1024;
    static constexpr qint64 StallProgressBytes = 1024;
    static constexpr qint64 DownloadReadBuffer = 1024 * 1024;

    explicit HttpAccess(QObject *parent = nullptr);
    ~HttpAccess() override;

    // Inserts or replaces a pair. Pairs go out in ascending order of their
    // names: as form fields of a POST, as request headers of a GET or a
    // download. Cleared by every request.
    void addParam(const QString &name, const QVariant &value);
    // Text appended to the next POST body ("form&extra", or extra alone).
    void setExtraBody(const QString &text);

    // The blocking calls take the caller's place (filled in by default) for
    // the GUI-thread check below.
    QString get(const QString &url, CallSite site = CallSite::here());
    QString post(const QString &url, CallSite site = CallSite::here());
    // Like post(), with a 30 s limit and no log line on failure: used by the
    // log upload, so a failing upload can never cause another one.
    QString postQuiet(const QString &url, CallSite site = CallSite::here());
    // Like post(), for answers that may take long to produce or to arrive
    // (the full task load): no overall limit, but it ends when nothing
    // arrives for stallLimit() ms. The answer as it came (UTF-8), so a large
    // one is not held twice.
    QByteArray postUntilStall(const QString &url, CallSite site = CallSite::here());

    // Both write to a temporary file beside path and rename it over path
    // only on success, so a failure never leaves a partial or error body in
    // place of the target. Emit downfinished() on success.
    bool download(const QString &url, const QString &path, CallSite site = CallSite::here());
    // Also re-emits progress as downloadProgress(); a status other than 200
    // emits OnError(status, url), a network error OnError(code, url).
    bool downloadWithProgress(const QString &url, const QString &path, CallSite site = CallSite::here());

    // Whether requests of this instance carry the session's token to the
    // service's hosts (default true); the log upload sends none.
    void setSendsToken(bool sends) { m_sendsToken = sends; }
    // Whether downloads of this instance carry the token too, under the same
    // rule (default false: a download usually goes to storage or to an
    // address an answer named, and the updater's never reads the session).
    void setDownloadsSendToken(bool sends) { m_downloadsSendToken = sends; }

    void setStallLimit(int ms) { m_stallLimitMs = ms; }
    int stallLimit() const { return m_stallLimitMs; }
    // The most bytes an answer or a download of this instance may have; 0:
    // none. Unset (-1): DefaultBodyLimit for get/post, none for downloads.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    qint64 bodyLimit() const { return m_bodyLimit; }
    // An overall time limit for the downloads of this instance (0: none), for
    // small files such as pictures.
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    // Why the last call failed (empty after a success).
    QString lastError() const { return m_lastError; }

    int chunkSize() const { return m_chunkSize; }
    int retryLimit() const { return m_retryLimit; }

    // Sends the file to the HTTP upload server at url in chunkSize() pieces,
    // one multipart form POST each ("?uid=&chunks=&chunk=", the form fields
    // id, name, type, size, chunks, chunk and file), without token, appVer
    // or redirects. A chunk counts when the answer is a JSON document whose
    // "code" is 1; otherwise it is sent again, after a pause that grows from
    // the first to the longest retry pause, up to retryLimit() attempts.
    // Each attempt ends when it makes no progress (up or down) for
    // stallLimit() ms. After each accepted chunk emits OnProgress with the
    // percent sent before it; a receiver that sets the flag stops the
    // upload. The stop flag (setStopFlag) is checked between attempts,
    // during the pause and while a request runs. True when every chunk was
    // accepted (an empty file sends nothing).
    bool uploadChunked(const QString &path, const QString &url, CallSite site = CallSite::here());
    // A flag another thread may set to stop uploadChunked (not owned).
    void setStopFlag(const std::atomic_bool *flag) { m_stopFlag = flag; }
    // Without a flag of its own, a request made on a RequestRunner's worker
    // follows that runner's stop flag: once set, a running request ends
    // within 50 ms as interrupted and new ones are refused.

    // The GUI thread never waits on the network for the submission
    // pipeline, the task tracking or the downloads: when the check is on, a
    // blocking call on the GUI thread of a widget application made from
    // code under client/pipeline/, client/tracking/ or client/download/
    // stops the program with a message naming the caller. On in debug
    // builds and wherever SKYREND_GUI_THREAD_CHECK=1 (the test runs);
    // setGuiThreadCheck overrides both.
    static void setGuiThreadCheck(bool on);
    static bool guiThreadCheck();
    // Whether a call from `site` made on this thread breaks that rule.
    static bool blocksGuiThread(const CallSite &site);
    // Pause after a chunk's first refusal and the longest it grows to (ms).
    void setRetryPause(int firstMs, int maxMs)
    {
        m_retryPauseMs = firstMs;
        m_maxRetryPauseMs = maxMs;
    }
    static constexpr int DefaultRetryPauseMs = 500;
    static constexpr int MaxRetryPauseMs = 10000;

    // The form body of a POST: name=value pairs in name order, each value
    // UTF-8 percent-encoded (all but A-Z a-z 0-9 - . _ ~), names as they are;
    // joined with "&", then "&extra" (or extra alone when there are no pairs).
    static QByteArray formBody(const QMap<QString, QVariant> &params, const QString &extra);
    // The URL with access_token, token and storage signature query values
    // replaced by "***", for log lines.
    static QString redactUrl(const QString &url);
    // The same applied to every URL-like occurrence inside a text (Qt's
    // error strings quote the URL).
    static QString redactText(const QString &text);
    // Whether the Bearer token may go to this URL: https to one of the
    // service's own hosts (API, upload and preview, by name or resolved
    // address).
    static bool isServiceUrl(const QUrl &url);
    // An http or https URL with a host.
    static bool isHttpUrl(const QUrl &url);
    // Why a redirect from `from` to `to` is not followed; empty when it is.
    static QString redirectRefusal(const QUrl &from, const QUrl &to, bool carriesBody, bool carriesCredentials);

signals:
    void OnQuestCompleted(QString *answer);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void downfinished();
    void OnError(int errcode, QString realurl);
    void OnProgress(int percent, bool *cancel);

public slots:
    // Reads a finished reply whole (an answer over bodyLimit() reads as
    // empty), releases it and emits OnQuestCompleted.
    void replyFinished(QNetworkReply *reply);
    // Commits and releases the target file, releases the current reply and
    // emits downfinished().
    void replyDownFinished();
    // Appends what the current reply has available to the target file.
    void onReadyRead();

private:
    enum class Ending { Finished, TimedOut, Stalled, Interrupted, TooManyRedirects, RedirectRefused, TooLarge };
    enum class HeaderSet { Common, ParamsOnly };

    struct Outcome
    {
        Ending ending = Ending::Finished;
        int networkError = 0;
        QString errorText;
        int status = 0;
        QByteArray body;
    };

    QByteArray blockingRequest(const QString &url, bool isPost, bool quiet, int limitMs, int stallMs = 0);
    static void checkCaller(const CallSite &site);
    bool commitTarget();
    bool blockingDownload(const QString &url, const QString &path, bool withProgress);
    Outcome perform(const QUrl &url, QByteArray method, QByteArray body, HeaderSet headers,
                    const QMap<QString, QVariant> &params, int limitMs, int stallMs, bool emitProgress,
                    qint64 bodyLimit);

    QMap<QString, QVariant> m_params;
    QString m_extraBody;
    QNetworkReply *m_reply = nullptr;
    QSaveFile *m_file = nullptr;
    QString m_answer;
    bool m_writeFailed = false;

    // Bookkeeping of the chunked upload.
    QFileInfo m_uploadFileInfo;
    qint64 m_uploadPosition = 0;
    int m_chunkSize = 2097152;
    int m_retryLimit = 100;
    int m_retryPauseMs = DefaultRetryPauseMs;
    int m_maxRetryPauseMs = MaxRetryPauseMs;
    const std::atomic_bool *m_stopFlag = nullptr;
    bool m_followsRedirects = true;

    int m_stallLimitMs = DefaultStallLimitMs;
    int m_timeLimitMs = 0;
    qint64 m_bodyLimit = -1;
    bool m_sendsToken = true;
    bool m_downloadsSendToken = false;
    qint64 m_received = 0; // bytes written to the target file by this download
    QString m_lastError;
};
