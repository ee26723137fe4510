/*
 * Builds TaskChange values through one private factory (make) and writes them. write() opens a
 * transaction of its own on the calling thread's connection and dispatches on the kind to the
 * CTaskDB or CTaskLoop writes. Where another writer may have changed the task meanwhile, it
 * collects the rows to show by reading them back from the store, and hands them to the caller only
 * after the commit. A Shown change never touches the store. storedWithJobs is the shared
 * read-back: the task of an id as stored now, with its jobs loaded.
 */
#include "client/tracking/taskchange.h"

#include "client/store/ctaskdb.h"
#include "client/tracking/ctaskloop.h"

#include <QSet>

namespace {

// The task of this id as stored now, with its jobs; false when the user
// cannot see it.
bool storedWithJobs(const QString &taskId, CTask *task)
{
    // An empty id reads nothing, so a ServiceJob or ServiceTask change made without an id still
    // writes but shows no row.
    if (taskId.isEmpty())
        return false;
    const CTaskDB store;
    *task = store.getTask(taskId);
    // The store answers with a task whose id is empty when the user cannot see that id (another
    // user's task, a deleted one). That task is then not shown.
    if (task->taskId.isEmpty())
        return false;
    store.loadJobs(*task);
    return true;
}

} // namespace

// An empty list counts as ended, since the loop never runs and the result is true.
bool TaskChange::jobsEnded(const QList<CJob> &jobs)
{
    for (const CJob &job : jobs) {
        // Any other job status means the task is not complete yet.
        if (job.Status != CJob::Failed && job.Status != CJob::Cancelled && job.Status != CJob::Downloaded)
            return false;
    }
    return true;
}

TaskChange TaskChange::wholeTask(const CTask &task)
{
    return make(Kind::Task, task);
}

TaskChange TaskChange::status(const CTask &task, const QList<CJob> &jobs)
{
    return make(Kind::Status, task, jobs);
}

TaskChange TaskChange::merge(const CTaskSyncResult &answer)
{
    TaskChange change = make(Kind::Merge);
    change.answer = answer;
    return change;
}

TaskChange TaskChange::serviceJob(const CJob &job, const QString &taskId)
{
    // The job alone carries the write and the task stays default; the id in taskIds picks the row
    // read back and shown.
    return make(Kind::ServiceJob, CTask(), {job}, {taskId});
}

TaskChange TaskChange::serviceTask(const CTask &task, const QString &taskId)
{
    return make(Kind::ServiceTask, task, {}, {taskId});
}

TaskChange TaskChange::jobDownloaded(const CTask &task, const CJob &job, const QString &folder)
{
    TaskChange change = make(Kind::JobDownloaded, task, {job});
    change.folder = folder;
    return change;
}

TaskChange TaskChange::downloadStopped(const QString &taskId)
{
    // Only the id is set, because write() reads the stored row and uses nothing else of this copy.
    CTask task;
    task.taskId = taskId;
    return make(Kind::DownloadStopped, task);
}

TaskChange TaskChange::packageCleared(const CTask &task)
{
    return make(Kind::PackageCleared, task);
}

TaskChange TaskChange::purge(const QStringList &taskIds)
{
    return make(Kind::Purge, CTask(), {}, taskIds);
}

TaskChange TaskChange::shown(const CTask &task)
{
    return make(Kind::Shown, task);
}

TaskChange TaskChange::make(Kind kind, const CTask &task, const QList<CJob> &jobs, const QStringList &taskIds)
{
    TaskChange change;
    change.kind = kind;
    change.task = task;
    change.jobs = jobs;
    change.taskIds = taskIds;
    return change;
}

bool TaskChange::write(QList<CTask> *shown) const
{
    // There is nothing to write, so no transaction is opened and the copy as handed in is shown;
    // this branch cannot fail.
    if (kind == Kind::Shown) {
        shown->append(task);
        return true;
    }
    // A savepoint of its own inside the batch: a failed change leaves the
    // others of its batch written.
    CTaskDB::Transaction transaction;
    // Returning here happens before any statement, so nothing is left to roll back.
    if (!transaction.isActive())
        return false;
    const CTaskDB store;
    QList<CTask> rows;
    // Each early return false below skips the commit, so the change's statements are rolled back
    // and nothing is appended to shown.
    switch (kind) {
    case Kind::Task:
        if (!store.updateTask(task))
            return false;
        rows.append(task);
        break;
    case Kind::Status:
        if (!store.updateTaskStatus(task))
            return false;
        for (const CJob &job : jobs) {
            if (!store.updateJobStatusPath(job))
                return false;
        }
        rows.append(task);
        break;
    case Kind::Merge: {
        if (!CTaskLoop::writeMerge(answer, false))
            return false;
        // An answer may list a task more than once; seen lets each task id be read back once.
        // Records without an order number are skipped. Example: records A, A and B (B with no
        // orderSn) show A once and B not at all.
        QSet<QString> seen;
        for (const CTask &record : answer.tasks) {
            CTask stored;
            if (record.orderSn.isEmpty() || seen.contains(record.taskId))
                continue;
            seen.insert(record.taskId);
            if (storedWithJobs(record.taskId, &stored))
                rows.append(stored);
        }
        break;
    }
    case Kind::ServiceJob: {
        // serviceJob always supplies exactly one job, which first() relies on.
        const CJob &job = jobs.first();
        CTaskDB::MergeWriter writer;
        bool exists = false;
        // A failed lookup fails the change. Otherwise the job is updated when it is already stored
        // and inserted when it is new.
        if (!writer.jobExists(job.JobId, &exists) || !(exists ? writer.updateJob(job) : writer.insertJob(job)))
            return false;
        CTask stored;
        if (storedWithJobs(taskIds.value(0), &stored))
            rows.append(stored);
        break;
    }
    case Kind::ServiceTask: {
        CTaskDB::MergeWriter writer;
        if (!writer.updateServiceTask(task))
            return false;
        CTask stored;
        if (storedWithJobs(taskIds.value(0), &stored))
            rows.append(stored);
        break;
    }
    case Kind::JobDownloaded: {
        // The store has the last word over the download's own copy, which
        // would undo what happened meanwhile (a deletion, a newer row);
        // another download of the same task may have fetched its other
        // jobs, so the stored jobs decide whether the task is complete.
        CTask fresh = store.getTask(task.taskId);
        // A task the store no longer returns (deleted, or not the user's) is left alone. The break
        // still commits, so the change succeeds but shows no row.
        if (fresh.taskId.isEmpty())
            break;
        if (!store.updateJobStatusPath(jobs.first()))
            return false;
        // Reading back all stored jobs after this one is updated lets jobs fetched by another
        // download count. Example: J1 was already downloaded elsewhere and J2 is written now, so
        // both have ended and the task becomes Downloaded.
        fresh.jobs = store.getJobs(fresh.taskId);
        fresh.jobsLoaded = true;
        // When the store holds no jobs, the download's own copy decides instead.
        if (jobsEnded(fresh.jobs.isEmpty() ? task.jobs : fresh.jobs)) {
            fresh.status = CTask::Downloaded;
            fresh.progress = 100;
            // The task takes this change's folder only when it completes; otherwise only the job
            // row was written.
            fresh.SavePath = folder;
            if (!store.updateTask(fresh))
                return false;
        }
        rows.append(fresh);
        break;
    }
    case Kind::DownloadStopped: {
        CTask fresh = store.getTask(task.taskId);
        // Only a task still downloading goes back to Finished. A missing row or any other status
        // is left as stored, shows nothing, and the change still succeeds.
        if (fresh.taskId.isEmpty() || fresh.status != CTask::Downloading)
            break;
        fresh.status = CTask::Finished;
        if (!store.updateTaskStatus(fresh))
            return false;
        rows.append(fresh);
        break;
    }
    case Kind::PackageCleared: {
        // The row as it is now (other changes may have come meanwhile),
        // without its package.
        CTask stored = store.getTask(task.taskId);
        // When the store has no row with an order number, the handed copy is written in its place.
        if (stored.orderSn.isEmpty())
            stored = task;
        stored.ModelExist = 0;
        if (!store.updateTask(stored))
            return false;
        rows.append(stored);
        break;
    }
    case Kind::Purge:
        // A purge appends no rows to shown.
        if (!store.purgeTasks(taskIds))
            return false;
        break;
    case Kind::Shown:
        break;
    }
    // Rows are handed out only after the commit, so a failed commit shows nothing even though rows
    // were read.
    if (!transaction.commit())
        return false;
    shown->append(rows);
    return true;
}
