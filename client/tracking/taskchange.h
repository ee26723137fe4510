#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"
#include "client/tracking/ctasksyncresult.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One change to the session's tasks, as a writer hands it to the TaskBoard:
// what to write to the store and which rows show the result. A plain value
// that crosses threads; the board writes it (write()) on its own thread's
// connection inside the transaction of its batch.
//
// Kinds and what they write:
// - Task: the whole task row; shows the task.
// - Status: status, progress and task id, plus status and path of the listed
//   jobs; shows the task (with its jobs when it carries them).
// - Merge: an answer of the task or change query (jobs and tasks as the
//   service has them, the client's own columns kept); shows each task of
//   the answer as stored now.
// - ServiceJob: one job's detail from the service; shows the task of the
//   given id as stored.
// - ServiceTask: one task's detail from the service; shows the task of the
//   given id as stored.
// - JobDownloaded: a job's results are in its folder; the task is
//   downloaded once every stored job has ended. A deleted task is left
//   alone. Shows the task.
// - DownloadStopped: a task left downloading (4) goes back to finished.
// - PackageCleared: the task's scene package is gone (ModelExist 0).
// - Purge: the deleted rows of these task ids, after the service confirmed.
// - Shown: nothing to write (written elsewhere); shows the task.
// A task the logged-in user cannot see (another user's, deleted) is not
// shown.
struct TaskChange
{
    enum class Kind {
        Task,
        Status,
        Merge,
        ServiceJob,
        ServiceTask,
        JobDownloaded,
        DownloadStopped,
        PackageCleared,
        Purge,
        Shown,
    };

    Kind kind = Kind::Shown;
    CTask task;
    QList<CJob> jobs;
    CTaskSyncResult answer;
    QString folder;
    // Purge: the ids to purge; ServiceJob, ServiceTask: the task to show.
    QStringList taskIds;

    static TaskChange wholeTask(const CTask &task);
    static TaskChange status(const CTask &task, const QList<CJob> &jobs = {});
    static TaskChange merge(const CTaskSyncResult &answer);
    static TaskChange serviceJob(const CJob &job, const QString &taskId);
    static TaskChange serviceTask(const CTask &task, const QString &taskId);
    static TaskChange jobDownloaded(const CTask &task, const CJob &job, const QString &folder);
    static TaskChange downloadStopped(const QString &taskId);
    static TaskChange packageCleared(const CTask &task);
    static TaskChange purge(const QStringList &taskIds);
    static TaskChange shown(const CTask &task);

    // Writes the change on the calling thread's connection (inside the
    // caller's transaction, in a savepoint of its own) and appends the rows
    // it shows to `shown`. False when a statement failed; the change's own
    // statements are then rolled back.
    bool write(QList<CTask> *shown) const;
    // Whether every job has ended (failed, cancelled or downloaded).
    static bool jobsEnded(const QList<CJob> &jobs);
    // Whether the change writes nothing.
    bool showOnly() const { return kind == Kind::Shown; }

private:
    static TaskChange make(Kind kind, const CTask &task = CTask(), const QList<CJob> &jobs = {},
                           const QStringList &taskIds = {});
};

Q_DECLARE_METATYPE(TaskChange)
