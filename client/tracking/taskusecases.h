#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class RequestRunner;
class ResultDownloads;
class TaskBoard;

// What a user's action on a task comes to, for the view that turns it into
// its own texts and dialogs.
struct DownloadOutcome
{
    enum Kind {
        Started,        // the marked jobs are being fetched
        NothingToFetch, // every result is there: the task is marked downloaded
        NotStarted,     // no download module, or it refused: nothing changed
        Unpaid,         // payment check answered 0
        NetworkError,   // payment check answered 404 (message says why)
        QueryError,     // payment check answered another code (errcode)
        Gone,           // the task left the board meanwhile
    };
    Kind kind = NotStarted;
    int errcode = 0;
    QString message;
    QString orderSn;
    // The jobs whose download started.
    QStringList jobIds;
};

// A cancellation: under way, already under way (a job), or not started.
enum class CancelAnswer { Started, AlreadyCancelling, NetworkFailure, Refused };
enum class DeleteOutcome { Deleted, StillProcessing, NotFound };

// The use-cases of the task list and the task detail page, over the
// session's TaskBoard: starting a result download (the whole task after the
// payment check, or single jobs), cancelling a rendering or a job, deleting
// one task or every finished one, and asking for a share address. One
// implementation for both views; each answers with a typed outcome and
// leaves texts and dialogs to the view.
//
// GUI thread. Service requests run on workers (RequestRunner) and answer on
// this object's thread; an answer whose receiver (the context object) is
// gone is dropped. Deleting writes only the local store (the deletion is
// reported to the service later) and answers at once.
class TaskUseCases : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskUseCases)

public:
    explicit TaskUseCases(TaskBoard *board, QObject *parent = nullptr);
    ~TaskUseCases() override;

    TaskBoard *board() const { return m_board; }
    // The session's result downloads; without them no download starts.
    void setResultDownloads(ResultDownloads *downloads);
    ResultDownloads *resultDownloads() const;

    using DownloadDone = std::function<void(const DownloadOutcome &)>;
    using CancelDone = std::function<void(CancelAnswer, int code)>;
    using ShareDone = std::function<void(bool ok, const QString &address)>;

    // The payment check, then the download of every job that needs its
    // results fetched. done runs once, on this thread.
    void startTaskDownload(const QString &orderSn, QObject *context, DownloadDone done);
    // The download of one job of a task, when its results need fetching (no
    // payment check: the task's own download ran it). Answers at once.
    DownloadOutcome startJobDownload(const QString &orderSn, const QString &jobId);

    // One job's download failed: the job goes back to rendered (or stays
    // cancelled), the task to finished, both stored.
    void recordDownloadFailure(const CTask &task, const CJob &job);
    // The task's results are gone: back to finished, its downloaded jobs to
    // rendered without a path, stored.
    void forgetDownloadedResults(const QString &orderSn);
    // One job's result file is gone: a downloaded job goes back to rendered
    // (and a downloaded task to finished), stored. Returns the job as it is
    // now; false when the board holds no such job.
    bool forgetJobDownload(const QString &orderSn, const QString &jobId, CJob *job);

    // Cancels the rendering of a task (isCancelSave 0 keeps the rendered
    // pictures) or of one job.
    void cancelRendering(const CTask &task, int isCancelSave, QObject *context, CancelDone done);
    void cancelJob(const QString &jobId, int isCancelSave, QObject *context, CancelDone done);

    // Marks a finished task deleted; its row leaves the board.
    DeleteOutcome deleteTask(const QString &orderSn);
    // Marks every finished task deleted.
    bool clearFinished();

    // The share address of one job, or of several (comma separated ids).
    void requestShareAddress(const QString &jobIds, QObject *context, ShareDone done);

private:
    // After the payment check: prepares and starts the task's download.
    DownloadOutcome downloadPaid(const QString &orderSn);
    // Starts the jobs marked in the task.
    DownloadOutcome startMarked(const CTask &task);
    static DownloadOutcome outcomeOf(DownloadOutcome::Kind kind, const QString &orderSn);

    TaskBoard *m_board;
    QPointer<ResultDownloads> m_downloads;
    RequestRunner *m_requests;
};
