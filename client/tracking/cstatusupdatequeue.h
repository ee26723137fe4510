#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

class QThread;
class TaskBoard;

// Runs the status workers of pushed status changes (CJobStatusUpdateThread,
// CTaskStatusUpdateThread): at most maxRunning() at once, the rest waiting
// in the order they came. Re-emits the workers' signals, so a window
// connects once: refresh (both workers' refresh/Onrefresh), OnError,
// OnJobStatusChange, OntaskStart, OnJobFinished.
//
// Owned by the session assembly on the GUI thread. Each worker is deleted
// when it has finished. stop() (also run by the destructor) drops the
// waiting workers, aborts the running ones' requests and waits for them,
// which takes about as long as a worker needs to notice (well under a
// second); nothing is started after it.
class CStatusUpdateQueue : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CStatusUpdateQueue)

public:
    static constexpr int DefaultMaxRunning = 4;

    explicit CStatusUpdateQueue(QObject *parent = nullptr);
    ~CStatusUpdateQueue() override;

    void setMaxRunning(int count) { m_maxRunning = count; }
    // The board the workers write through (they write in place without one).
    void setBoard(TaskBoard *board) { m_board = board; }
    int maxRunning() const { return m_maxRunning; }
    int runningCount() const { return m_running.size(); }
    int waitingCount() const { return m_waiting.size(); }

    void stop();

public slots:
    void startJobStatusUpdate(const QString &taskId, const QString &jobId, int status, int finished);
    void startTaskStatusUpdate(const QString &taskId, const QString &jobId, int status, int finished);

signals:
    void refresh(CTask task);
    void OnError(QString message);
    void OnJobStatusChange(CTask task, CJob job);
    void OntaskStart(CTask task);
    void OnJobFinished(CTask task, CJob job);
    // No worker running or waiting any more.
    void idle();

private:
    void enqueue(QThread *worker);
    void startWaiting();
    void workerFinished(QThread *worker);

    int m_maxRunning = DefaultMaxRunning;
    TaskBoard *m_board = nullptr;
    bool m_stopped = false;
    QList<QThread *> m_running;
    QQueue<QThread *> m_waiting;
};
