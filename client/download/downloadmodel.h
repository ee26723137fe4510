#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"
#include "client/store/workjournal.h"

#include <QObject>
#include <QString>

#include <atomic>

// One job's result download: asks the service for the archive's real
// address, streams the archive to "<JobId>.tmp" in the task's folder
// (through ResultFetch), unpacks it there and deletes it (a test render's
// picture is fetched straight to its own name). Created and used on the
// download thread; startDownload() blocks until the job has ended. Split
// in two, download() fetches and unpack() unpacks, which may run on
// another thread while this one fetches the next job's archive.
//
// The transfer is journalled (WorkJournal::Download): a stop (quit, log-out)
// or a crash leaves the temporary file and its row, and the next run goes
// on from the bytes on disk with Range/If-Range; a changed archive starts
// again from 0. A network outage is waited out with a growing pause (the
// job says so: waitingForNetwork) up to RetryPolicy::outageLimitMs; a busy
// storage (5xx) is asked up to MaxRefusals times. The archive is unpacked
// only when complete, and no file takes its final name before every entry
// was read and checked (CZip).
//
// Failure is jobDownError with the HTTP status or network code and the
// address that failed, 404 (no usable address answer), the service's code,
// or -1 (folder or archive). A broken archive stays as "<JobId>.tmp" (not
// taken up again); a failed transfer leaves nothing.
class DownloadModel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadModel)

public:
    // folder: the task's result folder, fixed when the download started.
    DownloadModel(const CTask &task, const CJob &job, const QString &folder, QObject *parent = nullptr);
    ~DownloadModel() override;

    // The pauses between attempts and how long an outage is waited for.
    struct RetryPolicy
    {
        int firstPauseMs = 1000;
        int maxPauseMs = 30000;
        int outageLimitMs = 30 * 60 * 1000;
    };
    static constexpr int MaxRefusals = 10;

    // "<folder>/<JobId>.tmp", the archive while it is fetched.
    static QString archivePathFor(const QString &folder, const QString &jobId);
    // The journal row of a job's download not yet begun.
    static WorkJournal::Download journalRow(const CTask &task, const CJob &job, const QString &folder);

    void setCancelFlag(const std::atomic_bool *cancel) { m_cancel = cancel; }
    void setRetryPolicy(const RetryPolicy &policy) { m_retry = policy; }
    // 0: HttpAccess's default.
    void setStallLimit(int ms) { m_stallLimitMs = ms; }
    // download() then unpack().
    void startDownload();
    // Fetches the archive (or the picture of a test render, which then is
    // done). True when an archive is on disk for unpack(); false when the
    // job ended (done, failed or cancelled).
    bool download();
    // Unpacks the fetched archive and ends the job.
    void unpack();

    QString archivePath;

signals:
    void jobDownProcess(CJob job);
    void jobDownCompleted(CJob job);
    void jobDownError(CJob job, int errcode, QString realUrl);
    // true while the transfer waits for the network, false when it goes on.
    void waitingForNetwork(CJob job, bool waiting);

public slots:
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void downError(int errcode, QString realUrl);

private:
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    void clearStalePartials(const QString &target) const;
    // The archive's signed address; empty (and the code) when refused.
    QString askArchiveAddress(const QString &address, int *errcode);
    bool fetchArchive(const QString &address);
    // Fetches until the archive is complete; false when it failed
    // (reported) or was stopped.
    bool transfer(const QString &address, WorkJournal::Download &row);
    void failTransfer(int errcode, const QString &realUrl);
    void setWaiting(bool waiting);
    void pause(int ms) const;

    CTask task;
    CJob job;
    QString m_folder;
    const std::atomic_bool *m_cancel = nullptr;
    bool m_testRender = false;
    int m_stallLimitMs = 0;
    RetryPolicy m_retry;
    bool m_waiting = false;
};
