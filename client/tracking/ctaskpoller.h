#pragma once

#include "client/core/ctask.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>

class CTaskLoop;
class TaskBoard;

// The common loop of the two pollers (TaskLoopThread, TaskSyncThread): one
// cycle at once when runFirst, then one cycle each interval counted from
// construction, sleeping in short steps meanwhile; no cycles while paused.
// Each cycle runs a fresh CTaskLoop on this thread, whose refresh reaches
// refreshTask on the poller's own (GUI) thread by a queued connection.
//
// Owned by the session assembly, which starts it, and at log-out or quit
// calls stop(), wait() and deletes it. stop() also aborts a request in
// flight, so a stop completes within a sleep step or so even when the
// service does not answer. Never deletes itself.
class CTaskPoller : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CTaskPoller)

public:
    static constexpr int DefaultSleepStepMs = 50;

    void stop();
    void pause() { m_paused = true; }
    void resume() { m_paused = false; }
    bool isPaused() const { return m_paused; }

    // For tests and the assembly; safe to change while running.
    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }
    void setSleepStep(int ms) { m_sleepStepMs = ms; }
    // Before start(): the merges go through the board, which outlives the
    // poller (without one they are written in place).
    void setBoard(TaskBoard *board) { m_board = board; }

signals:
    void refreshTask(CTask task);

protected:
    CTaskPoller(bool runFirst, int intervalMs, QObject *parent);
    void run() override;
    virtual void runCycle(CTaskLoop &loop) = 0;
    bool stopRequested() const { return m_stopRequested; }

private:
    void cycle();

    std::atomic_bool m_stopRequested{false};
    std::atomic_bool m_paused{false};
    const bool m_runFirst;
    std::atomic_int m_intervalMs;
    std::atomic_int m_sleepStepMs{DefaultSleepStepMs};
    QElapsedTimer m_clock;
    qint64 m_lastCycle = 0;
    TaskBoard *m_board = nullptr;
};
