#include "client/download/downloadthread.h"

#include "client/store/ctaskdb.h"
#include "client/tracking/taskboard.h"

#include <memory>

DownLoadThread::DownLoadThread(const CTask &task, const QString &folder, QObject *parent)
    : QThread(parent)
    , task(task)
    , m_jobs(task.jobs)
    , m_folder(folder)
{
    for (const CJob &job : task.jobs)
        m_statusBefore.insert(job.JobId, job.Status);
}

DownLoadThread::~DownLoadThread()
{
    stop();
    wait();
}

void DownLoadThread::stop()
{
    m_cancel.store(true);
    requestInterruption();
    // Ends the nested event loop of a running request at once, and every
    // later one in this thread returns immediately.
    quit();
}

void DownLoadThread::run()
{
    // While one job's archive unpacks, the next one's downloads: the network
    // and the disk stay busy together. One archive unpacks at a time, in the
    // jobs' order, so their reports keep that order.
    std::unique_ptr<DownloadModel> unpacking;
    std::unique_ptr<QThread> unpacker;
    const auto unpacked = [&] {
        if (unpacker)
            unpacker->wait();
        unpacker.reset();
        unpacking.reset();
    };
    for (const CJob &job : qAsConst(m_jobs)) {
        if (m_cancel.load() || isInterruptionRequested())
            break;
        if (!job.downloadMark)
            continue;
        // The user deleted the task meanwhile: nothing more to fetch.
        if (!task.taskId.isEmpty() && CTaskDB().getTask(task.taskId).taskId.isEmpty())
            break;
        auto model = std::make_unique<DownloadModel>(task, job, m_folder);
        model->setCancelFlag(&m_cancel);
        model->setStallLimit(m_stallLimitMs);
        model->setRetryPolicy(m_retry);
        connect(model.get(), &DownloadModel::waitingForNetwork, this, &DownLoadThread::SlotJobWaiting,
            Qt::QueuedConnection);
        connect(model.get(), &DownloadModel::jobDownProcess, this, &DownLoadThread::SlotJobDownProcess,
            Qt::QueuedConnection);
        connect(model.get(), &DownloadModel::jobDownCompleted, this, &DownLoadThread::SlotJobDownCompleted,
            Qt::QueuedConnection);
        connect(model.get(), &DownloadModel::jobDownError, this, &DownLoadThread::SlotJobDownError,
            Qt::QueuedConnection);
        if (!model->download())
            continue;
        unpacked();
        unpacking = std::move(model);
        unpacker.reset(QThread::create([archive = unpacking.get()] { archive->unpack(); }));
        unpacker->start();
    }
    unpacked();
}

void DownLoadThread::replaceJob(const CJob &job)
{
    for (CJob &own : task.jobs) {
        if (own.JobId == job.JobId) {
            own = job;
            return;
        }
    }
}

void DownLoadThread::recomputeProgress()
{
    if (task.jobs.isEmpty()) {
        task.progress = 100;
        return;
    }
    int sum = 0;
    for (const CJob &job : qAsConst(task.jobs))
        sum += (job.Status == CJob::Cancelled || job.Status == CJob::Downloaded) ? 100 : job.downloadPercent;
    task.progress = sum / task.jobs.size();
}

void DownLoadThread::SlotJobDownProcess(CJob job)
{
    if (stopped())
        return;
    for (CJob &own : task.jobs) {
        if (own.JobId == job.JobId) {
            own.downloadPercent = job.downloadPercent;
            own.Status = job.Status;
        }
    }
    recomputeProgress();
    emit updateJobStatus(task, job);
}

void DownLoadThread::SlotJobDownCompleted(CJob job)
{
    if (stopped())
        return;
    replaceJob(job);
    // The stored row decides (TaskChange::jobDownloaded); a task deleted
    // meanwhile is not written, and this thread's copy decides.
    const TaskBoard::Result written = TaskBoard::write(m_board, TaskChange::jobDownloaded(task, job, m_folder));
    const bool complete = written.shown.isEmpty() ? TaskChange::jobsEnded(task.jobs)
                                                  : written.shown.first().status == CTask::Downloaded;
    recomputeProgress();
    // The last jobs' archives may all be unpacked before their reports come
    // in: the first report that finds the task complete ends it, once.
    if (complete && !m_completed) {
        m_completed = true;
        task.status = CTask::Downloaded;
        task.progress = 100;
        task.SavePath = m_folder;
        emit OnTaskDownCompleted(task, job);
    }
    emit updateJobStatus(task, job);
}

void DownLoadThread::SlotJobDownError(CJob job, int errcode, QString realUrl)
{
    if (stopped())
        return;
    // Back to where it was before the download, so it can be asked again.
    job.Status = m_statusBefore.value(job.JobId, CJob::Rendered) == CJob::Cancelled ? CJob::Cancelled : CJob::Rendered;
    job.downloadPercent = 0;
    replaceJob(job);
    recomputeProgress();
    emit OnTaskDownError(task, job, errcode, realUrl);
}

void DownLoadThread::SlotJobWaiting(CJob job, bool waiting)
{
    if (stopped())
        return;
    task.statusText = waiting ? QStringLiteral("等待网络恢复...") : QString();
    emit updateJobStatus(task, job);
}
