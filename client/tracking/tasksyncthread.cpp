/*
 * Chooses per cycle between the full first load and the change sync, and guards the full load with
 * a process-wide flag.
 */
#include "client/tracking/tasksyncthread.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/store/usersync.h"
#include "client/tracking/ctaskloop.h"

#include <atomic>

namespace {
std::atomic_bool firstLoadRunning{false};
}

TaskSyncThread::TaskSyncThread(bool runFirst, QObject *parent)
    : CTaskPoller(runFirst, DefaultIntervalMs, parent)
{
}

void TaskSyncThread::runCycle(CTaskLoop &loop)
{
    if (CConfig::instance()->firstSync())
        runFirstLoad(loop);
    else
        loop.sync();
}

void TaskSyncThread::runFirstLoad(CTaskLoop &loop)
{
    // exchange returns the previous value, so a second poller that finds the flag set returns at
    // once and emits nothing.
    if (firstLoadRunning.exchange(true))
        return;
    loop.setSilent(true);
    const bool ok = loop.loadAll();
    // A load that failed or was stopped midway saves no sync id and keeps firstSync, so the next
    // cycle loads again.
    if (ok && !stopRequested()) {
        CConfig *config = CConfig::instance();
        const QString syncid = config->serverSyncid();
        saveSyncId(CUser::instance()->uid(), syncid);
        config->setLocalSyncid(syncid);
        config->setFirstSync(false);
    }
    firstLoadRunning = false;
    emit firstLoadFinished(ok);
}
