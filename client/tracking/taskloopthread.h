#pragma once

#include "client/tracking/ctaskpoller.h"

// Polls the user's running tasks (status 0 or 1) with the task query every
// 5 s (CTaskLoop::pollRunning). See CTaskPoller for its life.
class TaskLoopThread : public CTaskPoller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskLoopThread)

public:
    static constexpr int DefaultIntervalMs = 5000;

    explicit TaskLoopThread(bool runFirst, QObject *parent = nullptr);

protected:
    void runCycle(CTaskLoop &loop) override;
};
