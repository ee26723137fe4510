#pragma once

#include "client/core/cjob.h"
#include "client/core/cmodeldowntask.h"
#include "client/core/ctask.h"

#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <memory>

#include "client/store/storeconnection.h"

// The task store: every read and write of the `task` and `task_detail` tables
// of render.db, with the mapping between rows and CTask/CJob records.
//
// Stateless and cheap: create one wherever needed, on any thread. Each thread
// runs its statements on a connection of its own (StoreConnection), so the GUI
// thread, the synchronisation and status workers and the download workers
// may use the store at the same time; SQLite's locking orders the writers and
// a busy database is waited for, not failed.
//
// Every task statement is limited to the logged-in user: the uid comes from
// CUser at the moment of the call, never from the caller's record. Every
// value is bound. A failed statement is logged at critical level with the
// driver's error text; the operation then carries on: writes return false,
// getTask gives a default CTask, lists give the rows read so far,
// countTasks gives -1, existence checks give false.
class CTaskDB
{
public:
    // The store's write transaction (StoreConnection::Transaction).
    using Transaction = StoreConnection::Transaction;

    // List types of the task pages and counts.
    enum ListType { InProgress = 1, Finished = 2, AllOrdinary = 3, TestRenders = 4 };

    // Tasks.
    bool insertTask(const CTask &task) const;
    bool updateTask(const CTask &task) const;
    // status, progress and taskId only.
    bool updateTaskStatus(const CTask &task) const;
    // insertTask/updateTask for each task in order; the calling thread's
    // pending events are processed once before each row.
    bool insertTasks(const QList<CTask> &tasks) const;
    bool updateTasks(const QList<CTask> &tasks) const;
    // The task row, then the jobs of its task id.
    bool deleteTask(const CTask &task) const;
    bool markTaskDeleted(const CTask &task) const;
    // Every finished task (status 2 to 4) of the user.
    bool markFinishedDeleted() const;
    QStringList getDeletedTaskIds() const;
    // Removes the user's deleted rows, then every job whose task is gone.
    bool purgeDeletedTasks() const;
    // Removes the user's rows with a negative status (an interrupted
    // submission) that the work journal does not hold, then every job whose
    // task is gone.
    bool purgeInterruptedTasks() const;
    // The user's visible task with this id; a default CTask when none.
    CTask getTask(const QString &taskId) const;
    // Status 0 or 1, deleted ones included, newest order number first.
    QList<CTask> getRunningTasks() const;
    // Offset 0: the first 20 rows; any other offset: 10 rows from there.
    QList<CTask> getTaskPage(int type, int offset) const;
    // -1 when the statement fails.
    int countTasks(int type) const;
    // Any user's row with this order number / task id.
    bool taskExistsByOrder(const CTask &task) const;
    bool taskExistsById(const QString &taskId) const;

    // Jobs.
    QList<CJob> getJobs(const QString &taskId) const;
    // Fills task.jobs from task_detail when they are not loaded yet and the
    // task has a task id; sets jobsLoaded then.
    void loadJobs(CTask &task) const;
    bool jobExists(const CJob &job) const;
    bool insertJob(const CJob &job) const;
    // Leaves a row whose status is 5 or 6 (set by the client) alone.
    bool updateJob(const CJob &job) const;
    bool updateJobStatusPath(const CJob &job) const;
    bool insertJobs(const QList<CJob> &jobs) const;
    bool updateJobs(const QList<CJob> &jobs) const;

    // Removes the user's deleted rows (DelFlag 1) of exactly these task ids,
    // then every job whose task is gone; one write transaction. Used after
    // the service confirmed a deletion report, so a deletion made while the
    // report was under way stays until it is reported itself.
    bool purgeTasks(const QStringList &taskIds) const;

    // Scene package downloads (ModelDownTask) of the logged-in user: uid
    // from CUser, never from the record. The list is newest first; the
    // byte counts and run state are not stored (a read row is paused).
    QList<CModelDownTask> getModelTasks() const;
    bool insertModelTask(const CModelDownTask &task) const;
    bool updateModelTask(const CModelDownTask &task) const;
    // By task id.
    bool deleteModelTask(const CModelDownTask &task) const;

    class MergeWriter;
};

// The writes of one synchronisation merge, on the calling thread's
// connection: every statement is prepared once per writer and reused for
// every row. Use inside a CTaskDB::Transaction, on one thread, within one
// scope. Existence checks are limited to the logged-in user's tasks.
//
// updateServiceTask writes only the columns the service's task object
// carries; what the client keeps on its own (DelFlag, SavePath, progress,
// statusText, showProgress, the plug-in and upload columns) stays, and a
// stored 3 or 4 (results downloaded or downloading) stays when the service
// says 2. Every call returns false when its statement failed.
class CTaskDB::MergeWriter
{
public:
    MergeWriter();
    ~MergeWriter();
    MergeWriter(const MergeWriter &) = delete;
    MergeWriter &operator=(const MergeWriter &) = delete;

    bool jobExists(const QString &jobId, bool *exists);
    bool insertJob(const CJob &job);
    // Leaves a row in status 5 or 6 alone.
    bool updateJob(const CJob &job);
    bool taskExistsByOrder(const QString &orderSn, bool *exists);
    // Every stored job id, and every order number of the user's tasks: for
    // a large answer one scan is cheaper than a look-up per row.
    bool allJobIds(QSet<QString> *ids);
    bool userOrderSns(QSet<QString> *orderSns);
    bool insertTask(const CTask &task);
    bool updateServiceTask(const CTask &task);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
