/*
 * Free functions that change a task record and its jobs in place for one user action, plus two
 * that ask the service and turn its answer into an outcome. The record-changing ones first fill
 * the job list through loadJobs where they need it, then set task and job statuses together and
 * return what changed, leaving storage to the caller. cancelRendering keeps the cancel-pending
 * mark in the CConfig singleton in step with the service's answer. requestShareAddress reads the
 * JSON text the service returns.
 */
#include "client/tracking/taskactions.h"

#include "client/core/cconfig.h"
#include "client/net/api/serviceapi.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/ctaskaction.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace TaskActions {
namespace {

// Clears jobsLoaded only when the task carries no jobs, then has CTaskDB load them; a task that
// already holds jobs keeps its flag as it was.
void loadJobs(CTask &task)
{
    if (task.jobs.isEmpty())
        task.jobsLoaded = false;
    CTaskDB().loadJobs(task);
}

} // namespace

bool needsFetch(const CJob &job)
{
    // Relies on the order of the CJob status values. Example: a job past Failed with a non-empty
    // OssOutput and no file left at Path is fetched again; a Rendered job is fetched whatever its
    // Path.
    return job.Status == CJob::Rendered
           || (job.Status > CJob::Failed && !job.OssOutput.isEmpty() && !QFile::exists(job.Path));
}

bool prepareDownload(CTask &task)
{
    loadJobs(task);
    // Status and progress change even when no job turns out to need fetching, so the caller
    // decides by the return value.
    task.status = CTask::Downloading;
    task.progress = 0;
    bool any = false;
    for (CJob &job : task.jobs) {
        // Every job's mark is rewritten, so marks left over from an earlier preparation are
        // cleared.
        job.downloadMark = needsFetch(job);
        any = any || job.downloadMark;
    }
    return any;
}

void finishWithoutDownload(CTask &task, const QString &folder)
{
    task.status = CTask::Downloaded;
    if (!folder.isEmpty())
        task.SavePath = folder;
}

QList<CJob> recordDownloadFailure(CTask &task, const CJob &job)
{
    QList<CJob> changed;
    // Each entry with the failed job's JobId is reset. An unknown JobId changes no job, but the
    // task still becomes Finished.
    for (CJob &own : task.jobs) {
        if (own.JobId != job.JobId)
            continue;
        // A cancelled job whose results were fetched again stays cancelled.
        own.Status = job.Status == CJob::Cancelled ? CJob::Cancelled : CJob::Rendered;
        own.downloadPercent = 0;
        changed << own;
    }
    task.status = CTask::Finished;
    return changed;
}

bool resultFolderPresent(const CTask &task)
{
    return !task.SavePath.isEmpty() && QDir(task.SavePath).exists();
}

QList<CJob> forgetDownloadedResults(CTask &task)
{
    loadJobs(task);
    task.status = CTask::Finished;
    QList<CJob> changed;
    // Only Downloaded jobs change; jobs in any other status keep their path and percent.
    for (CJob &job : task.jobs) {
        if (job.Status != CJob::Downloaded)
            continue;
        job.Status = CJob::Rendered;
        job.downloadPercent = 0;
        job.Path.clear();
        changed << job;
    }
    return changed;
}

CancelOutcome cancelRendering(const CTask &task, int isCancelSave, int *code)
{
    CConfig *config = CConfig::instance();
    // Read before the add, so a failed request removes only a mark it placed itself.
    const bool alreadyPending = config->isCancelPending(task.taskId);
    config->addCancelPending(task.taskId);
    const int result = CTaskAction().cancelTask(task, isCancelSave);
    if (code)
        *code = result;
    // Codes 0 and 1 count as started. Any other code, NetworkFailure included, still reaches
    // *code.
    if (result == 0 || result == 1)
        return CancelOutcome::Started;
    // The cancellation did not start, so the push updates of this task must
    // not be ignored any longer (unless an earlier request had started one).
    if (!alreadyPending)
        config->removeCancelPending(task.taskId);
    return result == CTaskAction::NetworkFailure ? CancelOutcome::NetworkFailure : CancelOutcome::Refused;
}

bool forgetJobDownload(CTask &task, CJob &job)
{
    // Done before the job check, so a Downloaded task becomes Finished even when false is returned
    // for a job that was not downloaded.
    if (task.status == CTask::Downloaded)
        task.status = CTask::Finished;
    if (job.Status != CJob::Downloaded)
        return false;
    job.Status = CJob::Rendered;
    job.downloadPercent = 0;
    job.Path.clear();
    // The job is changed through its reference first; every entry of the task's list with the same
    // JobId is then overwritten so both agree.
    for (CJob &own : task.jobs) {
        if (own.JobId == job.JobId)
            own = job;
    }
    return true;
}

ShareOutcome requestShareAddress(const QString &jobId, QString *address)
{
    // Text that is not a JSON object yields an empty object, whose missing "errcode" makes the
    // request refused.
    const QJsonObject answer = QJsonDocument::fromJson(ServiceApi::shareAddress(jobId).toUtf8()).object();
    const QJsonValue code = answer.value(QStringLiteral("errcode"));
    // A code that is no number is no success either.
    if (!code.isDouble() || code.toDouble() != 0)
        return ShareOutcome::Refused;
    const QString shared = answer.value(QStringLiteral("shareAddress")).toString();
    if (shared.isEmpty())
        return ShareOutcome::Refused;
    // The address is written only on success, and a null pointer is allowed.
    if (address)
        *address = shared;
    return ShareOutcome::Address;
}

} // namespace TaskActions
