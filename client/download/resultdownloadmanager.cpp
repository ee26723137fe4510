#include "client/download/resultdownloadmanager.h"

#include "client/core/usersettings.h"
#include "client/core/logtext.h"
#include "client/download/downloadthread.h"
#include "client/download/resultpaths.h"
#include "client/store/ctaskdb.h"

#include <QDir>

ResultDownloadManager::ResultDownloadManager(QObject *parent)
    : ResultDownloads(parent)
{ }

ResultDownloadManager::~ResultDownloadManager()
{
    stop();
}

bool ResultDownloadManager::start(const CTask &task)
{
    if (m_stopped)
        return false;
    CTask copy = task;
    bool any = false;
    for (CJob &job : copy.jobs) {
        if (job.downloadMark && m_activeJobs.contains(job.JobId))
            job.downloadMark = false;
        any = any || job.downloadMark;
    }
    if (!any)
        return false;
    const QString folder = taskFolder(copy);
    if (folder.isEmpty()) {
        qCritical().noquote()
            << QStringLiteral("结果下载未启动:未设置结果文件夹[订单:%1]").arg(LogText::quote(task.orderSn));
        return false;
    }

    auto *thread = new DownLoadThread(copy, folder);
    thread->setStallLimit(m_stallLimitMs);
    for (const CJob &job : qAsConst(copy.jobs)) {
        if (job.downloadMark)
            m_activeJobs.insert(job.JobId);
    }
    connect(thread, &DownLoadThread::updateJobStatus, this, &ResultDownloads::updateJobStatus);
    connect(thread, &DownLoadThread::OnTaskDownCompleted, this, &ResultDownloads::OnTaskDownCompleted);
    connect(thread, &DownLoadThread::OnTaskDownError, this, &ResultDownloads::OnTaskDownError);
    connect(thread, &QThread::finished, this, [this, thread] { release(thread); });
    m_threads << thread;
    thread->start();
    return true;
}

QString ResultDownloadManager::taskFolder(const CTask &task) const
{
    const QString root = UserSettings::instance()->resultPath();
    if (root.isEmpty())
        return QString();
    return QDir(root).filePath(ResultPaths::taskFolderName(task.taskName, task.orderSn));
}

void ResultDownloadManager::release(DownLoadThread *thread)
{
    if (!m_threads.removeOne(thread))
        return;
    for (const CJob &job : thread->currentTask().jobs) {
        if (job.downloadMark)
            m_activeJobs.remove(job.JobId);
    }
    // Its queued reports were sent before it finished and are delivered
    // before this deferred deletion.
    thread->deleteLater();
}

void ResultDownloadManager::stop()
{
    m_stopped = true;
    const QList<DownLoadThread *> threads = std::exchange(m_threads, {});
    for (DownLoadThread *thread : threads)
        thread->stop();
    const CTaskDB store;
    for (DownLoadThread *thread : threads) {
        thread->wait();
        // The download did not finish: the task may be fetched again later.
        const QString taskId = thread->currentTask().taskId;
        CTask fresh = taskId.isEmpty() ? CTask() : store.getTask(taskId);
        if (!fresh.taskId.isEmpty() && fresh.status == CTask::Downloading) {
            fresh.status = CTask::Finished;
            store.updateTaskStatus(fresh);
        }
        delete thread;
    }
    m_activeJobs.clear();
}
