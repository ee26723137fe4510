#pragma once

#include <QThread>
#include <atomic>

class TaskBoard;

// Reports the tasks the user deleted on this machine (DelFlag 1) to the
// service (MoveToTrash), and after the service confirmed them removes
// exactly the reported rows from the store, through the session's board
// (setBoard; in place without one). Idle until
// wake(); a network failure is retried every retryInterval() ms (10 s),
// a refusal (errcode not 0) is logged and waits for the next wake().
// OnSubmitOk(errcode) follows every answer, after the purge: the window
// reloads its list on 0. A wake() during a report is reported next.
//
// Owned by the session assembly: created with pending set (deletions left
// from an earlier run), started, woken after every deletion; stop(),
// wait() and delete at log-out or quit. stop() also aborts a report in
// flight. Never deletes itself.
class TaskDelFlagSubmitThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskDelFlagSubmitThread)

public:
    static constexpr int DefaultRetryIntervalMs = 10000;
    static constexpr int DefaultSleepStepMs = 50;

    explicit TaskDelFlagSubmitThread(QObject *parent = nullptr);

    void wake() { m_pending = true; }
    void stop();

    void setRetryInterval(int ms) { m_retryIntervalMs = ms; }
    int retryInterval() const { return m_retryIntervalMs; }
    void setSleepStep(int ms) { m_sleepStepMs = ms; }
    // Before start(); the board outlives the thread.
    void setBoard(TaskBoard *board) { m_board = board; }

signals:
    void OnSubmitOk(int errcode);

protected:
    void run() override;

private:
    // Sleeps in steps until ms passed or a stop.
    void sleepSteps(int ms);

    std::atomic_bool m_pending{false};
    std::atomic_bool m_stopRequested{false};
    std::atomic_int m_retryIntervalMs{DefaultRetryIntervalMs};
    std::atomic_int m_sleepStepMs{DefaultSleepStepMs};
    TaskBoard *m_board = nullptr;
};
