/*
 * Each poll cycle asks the loop for the user's running tasks; the timing and thread come from
 * CTaskPoller.
 */
#include "client/tracking/taskloopthread.h"

#include "client/tracking/ctaskloop.h"

TaskLoopThread::TaskLoopThread(bool runFirst, QObject *parent)
    : CTaskPoller(runFirst, DefaultIntervalMs, parent)
{
}

void TaskLoopThread::runCycle(CTaskLoop &loop)
{
    loop.pollRunning();
}
