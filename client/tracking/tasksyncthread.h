#pragma once

#include "client/tracking/ctaskpoller.h"

// Runs the change query every 60 s (CTaskLoop::sync). See CTaskPoller for
// its life.
//
// While CConfig's firstSync is set (the first login of this user on this
// machine, or a first load that has not succeeded yet) a cycle runs the
// silent full load instead. Only a load that was merged completes it: then
// the login's serverSyncid is stored for the user and becomes localSyncid,
// firstSync is cleared and firstLoadFinished(true) tells the window to
// reload its list and counters. A failed load saves nothing and is tried
// again next cycle; it reports firstLoadFinished(false). Of several pollers
// in the process only one runs the full load at a time.
class TaskSyncThread : public CTaskPoller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskSyncThread)

public:
    static constexpr int DefaultIntervalMs = 60000;

    explicit TaskSyncThread(bool runFirst, QObject *parent = nullptr);

signals:
    void firstLoadFinished(bool ok);

protected:
    void runCycle(CTaskLoop &loop) override;

private:
    void runFirstLoad(CTaskLoop &loop);
};
