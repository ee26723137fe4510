/*
 * Runs one task query for m_taskId on its own thread through a short-lived CTaskLoop, and turns
 * each task that the merge announces into OnJobFinished and Onrefresh.
 */
#include "client/tracking/ctaskstatusupdatethread.h"

#include "client/tracking/ctaskloop.h"

CTaskStatusUpdateThread::CTaskStatusUpdateThread(const QString &taskId, const QString &jobId, int status,
                                                 int finished, QObject *parent)
    : QThread(parent), m_taskId(taskId), m_jobId(jobId), m_status(status), m_finished(finished)
{
}

void CTaskStatusUpdateThread::run()
{
    Q_UNUSED(m_status)
    Q_UNUSED(m_finished)
    CTaskLoop loop;
    loop.setBoard(m_board);
    // Direct, so refresh runs here while fetchTasks is still running; this object belongs to the
    // starting thread, so an automatic connection would queue the call there instead.
    connect(&loop, &CTaskLoop::refresh, this, &CTaskStatusUpdateThread::refresh, Qt::DirectConnection);
    loop.fetchTasks(m_taskId);
}

void CTaskStatusUpdateThread::refresh(CTask task)
{
    for (const CJob &job : qAsConst(task.jobs)) {
        // Only the job named at construction counts, and only once rendered.
        if (job.JobId == m_jobId && job.Status == CJob::Rendered)
            emit OnJobFinished(task, job);
    }
    emit Onrefresh(task);
}
