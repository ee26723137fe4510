#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QString>
#include <QThread>

class TaskBoard;

// Refreshes a task whose cancellation finished: the task query for it,
// merged into the store; then OnJobFinished for the pushed job when it is
// rendered (status 2) and Onrefresh with the task as stored. Nothing is
// reported when the query fails. Runs once on its own thread; started and
// deleted by CStatusUpdateQueue.
class CTaskStatusUpdateThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CTaskStatusUpdateThread)

public:
    CTaskStatusUpdateThread(const QString &taskId, const QString &jobId, int status, int finished,
                            QObject *parent = nullptr);
    // Before start(): the merge goes through the board, which outlives the thread.
    void setBoard(TaskBoard *board) { m_board = board; }

signals:
    void Onrefresh(CTask task);
    void OnError(QString message); // never emitted; kept for the documented interface
    void OnJobFinished(CTask task, CJob job);

public slots:
    // Called (directly, on this thread) for each task the merge announces.
    void refresh(CTask task);

protected:
    void run() override;

private:
    const QString m_taskId;
    const QString m_jobId;
    const int m_status;
    const int m_finished;
    TaskBoard *m_board = nullptr;
};
