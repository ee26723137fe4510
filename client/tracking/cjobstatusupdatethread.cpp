/*
 * Fetches the service's detail of one pushed job, and of its task when the change marked it
 * finished, writes each through the task board and emits the task and job as the board stored
 * them. run() chooses the path: a task missing from the local store goes straight to the
 * whole-task query; otherwise the job detail comes first, the task detail only if that did not
 * fail, and the whole-task query only as a fallback after a failure. Each network step checks
 * isInterruptionRequested(), so an interrupted run returns without emitting OnError.
 */
#include "client/tracking/cjobstatusupdatethread.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/taskboard.h"

#include <QJsonObject>

CJobStatusUpdateThread::CJobStatusUpdateThread(const QString &taskId, const QString &jobId, int status,
                                               int finished, QObject *parent)
    : QThread(parent), m_taskId(taskId), m_jobId(jobId), m_status(status), m_finished(finished)
{
}

QString CJobStatusUpdateThread::getWithRetries(const QString &url)
{
    // Each try uses a fresh HttpAccess; a non-empty answer returns at once, so with Attempts 3,
    // three empty answers in a row yield an empty string, and an interruption ends the loop early
    // with the same empty result.
    for (int attempt = 0; attempt < Attempts && !isInterruptionRequested(); ++attempt) {
        HttpAccess http;
        const QString answer = http.get(url);
        if (!answer.isEmpty())
            return answer;
    }
    return QString();
}

bool CJobStatusUpdateThread::fetchWholeTask()
{
    CTaskLoop loop;
    loop.setBoard(m_board);
    // The loop's refresh is forwarded, so rows brought by the whole-task query are announced like
    // those of the detail path.
    connect(&loop, &CTaskLoop::refresh, this, &CJobStatusUpdateThread::refresh);
    return loop.fetchTasks(m_taskId);
}

CJobStatusUpdateThread::Step CJobStatusUpdateThread::fetchDetail(const QString &path, QJsonObject *json)
{
    const QString answer = getWithRetries(CConfig::instance()->apiBase() + path);
    if (answer.isEmpty())
        return Step::Failed;
    bool isObject = false;
    *json = JsonValues::parseObject(answer, &isObject);
    // An answer that is no object, or an empty one, is Skipped rather than Failed, so run() does
    // not fall back to the whole-task query for it.
    if (!isObject || json->isEmpty())
        return Step::Skipped;
    // A non-zero errcode counts as Failed and leads run() to the fallback.
    if (JsonValues::errcode(*json) != 0)
        return Step::Failed;
    return Step::Done;
}

CJobStatusUpdateThread::Step CJobStatusUpdateThread::applyJobDetail()
{
    QJsonObject json;
    const Step fetched = fetchDetail(QStringLiteral("/v2.0/job/detail/") + CTaskLoop::urlValue(m_jobId), &json);
    if (fetched != Step::Done)
        return fetched;

    CJob job = CJob::fromJson(json.value(QLatin1String("job")).toObject());
    // An answer without ids takes those of the pushed change before it is written.
    if (job.JobId.isEmpty())
        job.JobId = m_jobId;
    if (job.TaskId.isEmpty())
        job.TaskId = m_taskId;
    const TaskBoard::Result written = TaskBoard::write(m_board, TaskChange::serviceJob(job, m_taskId));
    if (!written.ok)
        return Step::Failed;
    if (written.shown.isEmpty())
        return Step::Done; // not this user's visible task: nothing to announce
    CTask task = written.shown.first();
    CJob stored = job;
    // The board's stored row is preferred to the fetched job, so the signals carry the job as
    // written; when no row matches, the fetched job is used.
    for (const CJob &row : qAsConst(task.jobs)) {
        if (row.JobId == job.JobId) {
            stored = row;
            break;
        }
    }
    // Only a task still waiting starts; one that is finished or whose
    // results are here stays as it is when a late "rendering" arrives.
    if (stored.Status == CJob::Rendering && task.status == CTask::AtService) {
        task.status = CTask::Rendering;
        TaskBoard::write(m_board, TaskChange::status(task));
        emit OntaskStart(task);
    }
    emit OnJobStatusChange(task, stored);
    emit refresh(task);
    return Step::Done;
}

CJobStatusUpdateThread::Step CJobStatusUpdateThread::applyTaskDetail()
{
    QJsonObject json;
    const Step fetched = fetchDetail(QStringLiteral("/v2.0/task/detail/") + CTaskLoop::urlValue(m_taskId), &json);
    if (fetched != Step::Done)
        return fetched;

    CTask detail = CTask::fromServiceJson(json.value(QLatin1String("task")).toObject());
    const TaskBoard::Result written = TaskBoard::write(m_board, TaskChange::serviceTask(detail, m_taskId));
    if (!written.ok)
        return Step::Failed;
    if (!written.shown.isEmpty())
        emit refresh(written.shown.first());
    return Step::Done;
}

void CJobStatusUpdateThread::run()
{
    Q_UNUSED(m_status)
    if (CTaskDB().getTask(m_taskId).taskId.isEmpty()) {
        // New to this machine (or hidden): the task query brings it whole.
        fetchWholeTask();
        return;
    }
    bool failed = applyJobDetail() == Step::Failed;
    // The task detail is fetched only when the push marked the job finished (1) and the job step
    // did not fail; Skipped counts as success here.
    if (!failed && m_finished == 1)
        failed = applyTaskDetail() == Step::Failed;
    // Success, or an interruption, ends the run without the fallback query.
    if (!failed || isInterruptionRequested())
        return;
    if (!fetchWholeTask() && !isInterruptionRequested())
        emit OnError(QStringLiteral("检测到网络出现异常，请修复后重启客户端"));
}
