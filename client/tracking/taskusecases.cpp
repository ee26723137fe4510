/*
 * Carries out the user's task actions over the board. Downloads start after a MoneyCheck, re-read
 * the task as the board holds it at that moment, and go to ResultDownloads. Download failures and
 * forgotten results are written back as Status changes. Cancel and share run their network calls
 * through RequestRunner and answer through the caller's callback only while the context object
 * still lives. Delete and clear go to the board directly.
 */
#include "client/tracking/taskusecases.h"

#include "client/core/requestrunner.h"
#include "client/tracking/ctaskaction.h"
#include "client/tracking/moneycheck.h"
#include "client/tracking/resultdownloads.h"
#include "client/tracking/resultmessage.h"
#include "client/tracking/taskactions.h"
#include "client/tracking/taskboard.h"

#include <memory>
#include <utility>

TaskUseCases::TaskUseCases(TaskBoard *board, QObject *parent)
    : QObject(parent)
    , m_board(board)
    , m_requests(new RequestRunner(this))
{
}

TaskUseCases::~TaskUseCases() = default;

void TaskUseCases::setResultDownloads(ResultDownloads *downloads)
{
    m_downloads = downloads;
    // The board follows the downloads' progress and end reports; it takes them once however often
    // this is called.
    m_board->followDownloads(downloads);
}

ResultDownloads *TaskUseCases::resultDownloads() const
{
    return m_downloads;
}

// --- Result downloads -------------------------------------------------------------

void TaskUseCases::startTaskDownload(const QString &orderSn, QObject *context, DownloadDone done)
{
    const CTask task = m_board->task(orderSn);
    // A task not on the board answers Gone at once, without any check.
    if (task.orderSn.isEmpty()) {
        done(outcomeOf(DownloadOutcome::Gone, orderSn));
        return;
    }
    // The guard becomes null once the context is destroyed, and the answer is then dropped.
    const QPointer<QObject> receiver(context);
    auto *check = new MoneyCheck(this);
    // The check's answer (code and text) comes first, then whether it paid.
    auto answer = std::make_shared<ResultMessage>();
    connect(check, &MoneyCheck::OnCheckCompleted, this, [answer](ResultMessage *msg) { *answer = *msg; });
    connect(check, &MoneyCheck::taskChecked, this, [this, check, answer, orderSn, receiver, done](bool paid) {
        check->deleteLater();
        if (!receiver)
            return;
        if (paid) {
            done(downloadPaid(orderSn));
            return;
        }
        DownloadOutcome outcome = outcomeOf(DownloadOutcome::NotStarted, orderSn);
        outcome.errcode = answer->errcode;
        outcome.message = answer->message;
        // Example: errcode 0 with paid false gives Unpaid, 404 gives NetworkError, and any other
        // code, such as 500, gives QueryError.
        outcome.kind = answer->errcode == 0     ? DownloadOutcome::Unpaid
                       : answer->errcode == 404 ? DownloadOutcome::NetworkError
                                                : DownloadOutcome::QueryError;
        done(outcome);
    });
    check->checkTaskAsync(task.taskId);
}

DownloadOutcome TaskUseCases::downloadPaid(const QString &orderSn)
{
    // The task as it is now: updates may have changed it while the check ran.
    CTask task = m_board->taskWithJobs(orderSn);
    if (task.orderSn.isEmpty())
        return outcomeOf(DownloadOutcome::Gone, orderSn);
    // When prepareDownload finds nothing to fetch, the task is finished without a download,
    // written whole, and NothingToFetch is returned.
    if (!TaskActions::prepareDownload(task)) {
        TaskActions::finishWithoutDownload(task, m_downloads ? m_downloads->taskFolder(task) : QString());
        m_board->write(TaskChange::wholeTask(task));
        return outcomeOf(DownloadOutcome::NothingToFetch, orderSn);
    }
    const DownloadOutcome outcome = startMarked(task);
    if (outcome.kind == DownloadOutcome::Started)
        m_board->showTask(task); // downloading now
    return outcome;
}

DownloadOutcome TaskUseCases::startJobDownload(const QString &orderSn, const QString &jobId)
{
    CTask task = m_board->taskWithJobs(orderSn);
    if (task.orderSn.isEmpty())
        return outcomeOf(DownloadOutcome::Gone, orderSn);
    bool marked = false;
    for (CJob &own : task.jobs) {
        // Every other job's mark is cleared so that only this job is fetched. If that job needs no
        // fetch, nothing is marked and the answer is NothingToFetch.
        own.downloadMark = own.JobId == jobId && TaskActions::needsFetch(own);
        marked = marked || own.downloadMark;
    }
    return marked ? startMarked(task) : outcomeOf(DownloadOutcome::NothingToFetch, orderSn);
}

DownloadOutcome TaskUseCases::outcomeOf(DownloadOutcome::Kind kind, const QString &orderSn)
{
    DownloadOutcome outcome;
    outcome.kind = kind;
    outcome.orderSn = orderSn;
    return outcome;
}

DownloadOutcome TaskUseCases::startMarked(const CTask &task)
{
    // Without a downloads module, or when start refuses the task, the answer is NotStarted and
    // nothing is written.
    if (!m_downloads || !m_downloads->start(task)) {
        qCritical("结果下载未启动:下载模块不可用[订单:%s]", qUtf8Printable(task.orderSn));
        return outcomeOf(DownloadOutcome::NotStarted, task.orderSn);
    }
    DownloadOutcome outcome = outcomeOf(DownloadOutcome::Started, task.orderSn);
    // The outcome lists the marked jobs. Example: a task with three jobs of which two are marked
    // yields those two ids.
    for (const CJob &job : task.jobs) {
        if (job.downloadMark)
            outcome.jobIds << job.JobId;
    }
    return outcome;
}

void TaskUseCases::recordDownloadFailure(const CTask &task, const CJob &job)
{
    // Uses the board's copy with jobs when the board holds the task, else the caller's copy; the
    // caller's jobs fill in when the copy has none.
    CTask own = m_board->rowOf(task.orderSn) >= 0 ? m_board->taskWithJobs(task.orderSn) : task;
    if (own.jobs.isEmpty())
        own.jobs = task.jobs;
    const QList<CJob> changed = TaskActions::recordDownloadFailure(own, job);
    m_board->write(TaskChange::status(own, changed));
}

void TaskUseCases::forgetDownloadedResults(const QString &orderSn)
{
    CTask task = m_board->taskWithJobs(orderSn);
    if (task.orderSn.isEmpty())
        return;
    const QList<CJob> changed = TaskActions::forgetDownloadedResults(task);
    m_board->write(TaskChange::status(task, changed));
}

bool TaskUseCases::forgetJobDownload(const QString &orderSn, const QString &jobId, CJob *job)
{
    CTask task = m_board->taskWithJobs(orderSn);
    for (const CJob &own : qAsConst(task.jobs)) {
        if (own.JobId != jobId)
            continue;
        CJob changed = own;
        const bool jobChanged = TaskActions::forgetJobDownload(task, changed);
        // The task's status is written even when the job did not change, then with no jobs. The
        // method returns true once a job of that id is found, and false when none is found, with
        // nothing written.
        m_board->write(TaskChange::status(task, jobChanged ? QList<CJob>{changed} : QList<CJob>()));
        if (job)
            *job = changed;
        return true;
    }
    return false;
}

// --- Cancel -----------------------------------------------------------------------

void TaskUseCases::cancelRendering(const CTask &task, int isCancelSave, QObject *context, CancelDone done)
{
    const QPointer<QObject> receiver(context);
    m_requests->run(
        [task, isCancelSave] {
            int code = 0;
            const TaskActions::CancelOutcome outcome = TaskActions::cancelRendering(task, isCancelSave, &code);
            return std::make_pair(outcome, code);
        },
        [receiver, done](const std::pair<TaskActions::CancelOutcome, int> &result) {
            if (!receiver)
                return;
            // Each cancel outcome maps to its answer, and the service code is passed along
            // unchanged.
            switch (result.first) {
            case TaskActions::CancelOutcome::Started: done(CancelAnswer::Started, result.second); return;
            case TaskActions::CancelOutcome::NetworkFailure: done(CancelAnswer::NetworkFailure, result.second); return;
            case TaskActions::CancelOutcome::Refused: done(CancelAnswer::Refused, result.second); return;
            }
        });
}

void TaskUseCases::cancelJob(const QString &jobId, int isCancelSave, QObject *context, CancelDone done)
{
    const QPointer<QObject> receiver(context);
    m_requests->run([jobId, isCancelSave] { return CTaskAction().cancelJob(jobId, isCancelSave); },
                    [receiver, done](int code) {
                        if (!receiver)
                            return;
                        // Codes 0 and 1 count as started and -6 as already cancelling; the
                        // network-failure code and every other code answer as such.
                        if (code == 0 || code == 1)
                            done(CancelAnswer::Started, code);
                        else if (code == -6)
                            done(CancelAnswer::AlreadyCancelling, code);
                        else if (code == CTaskAction::NetworkFailure)
                            done(CancelAnswer::NetworkFailure, code);
                        else
                            done(CancelAnswer::Refused, code);
                    });
}

// --- Delete -----------------------------------------------------------------------

DeleteOutcome TaskUseCases::deleteTask(const QString &orderSn)
{
    const CTask task = m_board->task(orderSn);
    if (task.orderSn.isEmpty())
        return DeleteOutcome::NotFound;
    // Only finished tasks are deleted; others answer StillProcessing and nothing changes.
    if (!task.isFinished())
        return DeleteOutcome::StillProcessing;
    m_board->markDeleted(orderSn);
    return DeleteOutcome::Deleted;
}

bool TaskUseCases::clearFinished()
{
    return m_board->clearFinished();
}

// --- Share ------------------------------------------------------------------------

void TaskUseCases::requestShareAddress(const QString &jobIds, QObject *context, ShareDone done)
{
    const QPointer<QObject> receiver(context);
    m_requests->run(
        [jobIds] {
            QString address;
            // Any outcome other than an address yields an empty string, which the reply reports as
            // done(false, ...).
            if (TaskActions::requestShareAddress(jobIds, &address) != TaskActions::ShareOutcome::Address)
                address.clear();
            return address;
        },
        [receiver, done](const QString &address) {
            if (receiver)
                done(!address.isEmpty(), address);
        });
}
