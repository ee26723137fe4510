#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"
#include "client/download/downloadmodel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

class TaskBoard;

// Downloads the marked jobs of one task one after another, each through a
// DownloadModel made in this thread; a job's archive unpacks on a thread of
// its own while the next job's downloads. The thread object lives on the GUI
// thread: its slots receive the models' reports (queued), keep the task's
// copy, hand what the store keeps to the session's board and re-emit. Owned by ResultDownloadManager, which
// stops it (stop(), then wait()) and deletes it.
//
// A failed job does not stop the others; it is reported with the status it
// had before the download (2, or 4 for a cancelled job fetched again).
// Completion re-reads the task: one deleted meanwhile is not written. After
// stop() nothing more is reported or written.
class DownLoadThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownLoadThread)

public:
    // folder: the task's result folder, fixed now for every job.
    DownLoadThread(const CTask &task, const QString &folder, QObject *parent = nullptr);
    ~DownLoadThread() override;

    // Asks the run to end at once: the running transfer or unpacking stops
    // and removes what it wrote. Returns immediately; wait() for the end.
    void stop();
    bool stopped() const { return m_cancel.load(); }
    void setStallLimit(int ms) { m_stallLimitMs = ms; }
    void setRetryPolicy(const DownloadModel::RetryPolicy &policy) { m_retry = policy; }
    // Before start(); the board outlives the thread (without one the store
    // is written in place).
    void setBoard(TaskBoard *board) { m_board = board; }
    const CTask &currentTask() const { return task; }
    const QString &folder() const { return m_folder; }

signals:
    void updateJobStatus(CTask task, CJob job);
    void OnTaskDownCompleted(CTask task, CJob job);
    void OnTaskDownError(CTask task, CJob job, int errcode, QString realUrl);

public slots:
    void SlotJobDownProcess(CJob job);
    void SlotJobDownCompleted(CJob job);
    void SlotJobDownError(CJob job, int errcode, QString realUrl);
    // The task's row says so while a transfer waits for the network.
    void SlotJobWaiting(CJob job, bool waiting);

protected:
    void run() override;

private:
    void replaceJob(const CJob &job);
    void recomputeProgress();

    CTask task;
    QList<CJob> m_jobs; // the run's own copy, taken at construction
    QString m_folder;
    QHash<QString, int> m_statusBefore;
    bool m_completed = false; // OnTaskDownCompleted was emitted
    std::atomic_bool m_cancel {false};
    int m_stallLimitMs = 0;
    DownloadModel::RetryPolicy m_retry;
    TaskBoard *m_board = nullptr;
};
