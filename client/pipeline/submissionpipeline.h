#pragma once

#include "client/core/ctask.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class PipeServer;
class RefreshTokenThread;
class TaskBoard;
class RequestRunner;
class UpLoadTask;
class ZipTaskThread;

// The road of a submission, from a plug-in message (socket or pending
// file) to render jobs at the service: balance check, order number, the
// stored task (status -2), packing, the storage upload (-1), the job
// request (0), and every way out - failure and cancel with the package
// removed and no row left behind; quit and log-out with the work journal
// kept, so that the user's next session carries the submission on. A
// submission is known by its order number.
//
// Owned by the session (it lives from login to log-out, so a skin change
// keeps every submission running); GUI thread, which never waits on the
// network here: packing, the upload and every service request (balance,
// order number, job request, the cancel of jobs accepted for a cancelled
// submission) run on worker threads and their results come back as
// callbacks. The plug-in connections are answered one at a time, each once
// its order number and stored task are there; a later one waits its turn
// in the socket's queue. stop() interrupts requests still running and drops
// their answers. The views follow through the signals and ask for a cancel
// with cancelSubmit().
class SubmissionPipeline : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SubmissionPipeline)

public:
    static const QString AcceptedReply;   // "任务提交成功，请切换至澜绘客户端进行查看."
    static const QString NoOrderReply;    // "获取订单号出错，请稍候再试！"
    static const QString NotStoredReply;  // the task could not be stored

    explicit SubmissionPipeline(QObject *parent = nullptr);
    // Ends every submission still running (as stop()).
    ~SubmissionPipeline() override;

    // Removes what a killed client left (packages and work folders that no
    // journal row names) and starts listening for the plug-in.
    bool start();
    // Every submission of the user's work journal goes on where it stopped
    // (packing again from the plug-in's message, the storage upload from
    // the parts the storage holds, the job request under the kept order
    // number). Returns how many went on.
    int resumeJournal();
    // Stops every running submission without ending it: threads stopped and
    // waited for, the storage upload left open, package, row and journal
    // kept for the next session of the user.
    void stop();
    // Takes a submission the plug-in left in the pending file while no
    // client ran. The file goes once its task exists (or when it can never
    // be one); pendingSubmissionTaken tells when that is decided. A call
    // while an earlier one still waits for its order number does nothing.
    void takePendingSubmission();

    // The job request of a stored task whose package is uploaded (its
    // ossModelPath names the package), the one way jobs are asked for: after
    // an upload, or for a task whose upload had finished before the client
    // stopped. Returns at once; `answer` then runs on the GUI thread with
    // whether the service accepted the jobs and the task (status 0 with its
    // task id and jobs when accepted; lastSubmitErrcode() says why not).
    // When the task's submission was cancelled meanwhile, accepted jobs are
    // cancelled at the service before `answer` runs. Nothing runs after
    // stop() or the pipeline's end.
    using JobAnswer = std::function<void(bool accepted, const CTask &task)>;
    void submitJobs(const CTask &task, JobAnswer answer);
    int lastSubmitErrcode() const { return m_lastSubmitErrcode; }
    // The storage credentials of running uploads follow the refresher.
    void setCredentialRefresher(RefreshTokenThread *refresher);
    // The board the submissions' task rows go through (written in place
    // without one); it outlives the pipeline.
    void setBoard(TaskBoard *board) { m_board = board; }
    // Pause before an upload part or completion is tried again (tests).
    void setUploadRetryPause(int ms) { m_retryPauseMs = ms; }
    // How long an upload part waits out a network outage (ms; tests).
    void setUploadOutageLimit(int ms) { m_outageLimitMs = ms; }
    // The HTTP upload's pause after a refused chunk, its longest growth and
    // the stall limit of an attempt (ms; tests).
    void setHttpUploadTiming(int firstPauseMs, int maxPauseMs, int stallMs)
    {
        m_httpPauseMs = firstPauseMs;
        m_httpMaxPauseMs = maxPauseMs;
        m_httpStallMs = stallMs;
    }
    // Asks the user whether a failed storage upload is tried again through
    // the HTTP upload server; `text` is the question's text. Runs modally
    // on the GUI thread; true means yes. While none is set nobody is asked
    // and the submission ends as after "no".
    using RetryQuestion = std::function<bool(const CTask &task, const QString &text)>;
    void setRetryQuestion(RetryQuestion question) { m_retryQuestion = std::move(question); }

    PipeServer *server() const { return m_server; }
    int runningCount() const { return m_active.size(); }
    bool isRunning(const QString &orderSn) const { return m_active.contains(orderSn); }
    // The question before quit and log-out while submissions run; %1 is
    // their number.
    static const QString LeaveQuestion;

signals:
    // A submission's task was stored (status -2): the list shows it now.
    void taskStored(CTask task);
    // Packing or upload progress of a running submission.
    void taskChanged(CTask task);
    // The service accepted the jobs: status 0 with its task id and jobs.
    void taskSubmitted(CTask task);
    // The submission ended without jobs (failure or cancel); its row is gone.
    void taskRemoved(CTask task);
    // A failure the user is told about.
    void submissionFailed(CTask task, QString message);
    void raiseWindowRequested();
    // The "render progress reminder" notice bar (unless switched off).
    void submissionNoticeRequested();
    // The pending submission file was taken (a task exists) or kept.
    void pendingSubmissionTaken(bool becameTask);
    // A job request (submitJobs) was answered, before its caller hears of it.
    void jobRequestAnswered(CTask task, bool accepted);

public slots:
    void RecvSubmitTask(QString message);
    void cancelSubmit(CTask task);

private slots:
    void RefreshNewTask(CTask task);
    void ZipFinish(CTask task, QString zipfile);
    void SubmitError(CTask task, QString error);
    void SubmitCancel(CTask task);
    void SubmitFinish(CTask task);

private:
    struct Submission
    {
        QPointer<ZipTaskThread> zip;
        QPointer<UpLoadTask> upload;
        QString package;
        bool cancelled = false;
        bool cancelledAtService = false;
        // A job request, or the cancel of its jobs, is on its way.
        bool jobRequestRunning = false;
        bool resumed = false; // taken over from the journal of an earlier session
    };

    // Asks for an order number; then stores the task (status -2) with its
    // journal row (the plug-in's message), replies to the plug-in when
    // `reply` and starts packing. `created` (may be empty) hears whether a
    // task came of it.
    void createTask(const CTask &task, bool reply, const QString &message, std::function<void(bool)> created);
    bool startTask(CTask task, bool reply, const QString &message, bool ordered, const QString &orderSn,
                   const QString &orderTime);
    void jobAnswered(const QString &orderSn, bool accepted, const CTask &task, const JobAnswer &answer);
    void startPacking(const CTask &task, bool resumed);
    UpLoadTask *startUpload(const CTask &task, const QString &package, bool resumed);
    void resumeOrdering(const CTask &task, const QString &package);
    // A resumed submission that cannot go on: its row stays with the reason.
    void keepFailed(CTask task, const QString &reason);
    void release(const QString &orderSn);
    static void removePackage(const QString &path);
    // A journal write: it carries the task row and the journal row that
    // settles it in one transaction of its own (a crash leaves neither
    // without the other), so it is made here, not batched by the board; the
    // board first writes what it holds pending (a progress of the same task
    // must not land after it) and then shows `shown` (nothing when it has
    // no order number).
    bool journal(const std::function<bool()> &write, const CTask &shown = CTask());
    // The task row, its jobs and its journal row go; so does its row on the
    // board.
    void discard(const CTask &task);

    PipeServer *m_server;
    TaskBoard *m_board = nullptr;
    QPointer<RefreshTokenThread> m_refresher;
    QHash<QString, Submission> m_active;
    int m_retryPauseMs = -1;
    int m_outageLimitMs = -1;
    int m_httpPauseMs = -1;
    int m_httpMaxPauseMs = -1;
    int m_httpStallMs = -1;
    int m_lastSubmitErrcode = 0;
    RetryQuestion m_retryQuestion;
    bool m_stopping = false;
    bool m_takingPending = false;
    RequestRunner *m_requests;
};
