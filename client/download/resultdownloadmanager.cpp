#include "client/download/resultdownloadmanager.h"

#include "client/core/usersettings.h"
#include "client/core/logtext.h"
#include "client/download/downloadthread.h"
#include "client/download/resultpaths.h"
#include "client/store/ctaskdb.h"
#include "client/store/workjournal.h"
#include "client/tracking/taskboard.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <algorithm>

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
    return startIn(copy, folder);
}

bool ResultDownloadManager::startIn(const CTask &copy, const QString &folder)
{
    // Every job asked for is in the journal from now on, so a quit or a
    // crash before its turn does not forget it (a test render's picture is
    // fetched again by hand).
    if (copy.isPre != 1) {
        const WorkJournal journal;
        const QList<WorkJournal::Download> known = journal.downloads();
        for (const CJob &job : copy.jobs) {
            const bool journalled = std::any_of(known.begin(), known.end(),
                [&](const WorkJournal::Download &row) { return row.jobId == job.JobId; });
            if (job.downloadMark && !journalled)
                journal.downloadStarted(DownloadModel::journalRow(copy, job, folder));
        }
    }
    auto *thread = new DownLoadThread(copy, folder);
    thread->setStallLimit(m_stallLimitMs);
    thread->setRetryPolicy(m_retry);
    thread->setBoard(m_board);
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

int ResultDownloadManager::resumeJournal()
{
    if (m_stopped)
        return 0;
    const WorkJournal journal;
    const CTaskDB store;
    QMap<QString, QList<WorkJournal::Download>> byTask;
    for (const WorkJournal::Download &row : journal.downloads())
        byTask[row.taskId].append(row);
    // A task a crash left at 4 without anything to fetch: downloaded when
    // every job has ended, else back to 2 so that it can be asked again.
    for (const QString &taskId : journal.tasksLeftDownloading()) {
        if (byTask.contains(taskId))
            continue;
        CTask task = store.getTask(taskId);
        bool complete = true;
        for (const CJob &job : store.getJobs(taskId)) {
            if (job.Status != CJob::Failed && job.Status != CJob::Cancelled && job.Status != CJob::Downloaded)
                complete = false;
            if (job.Status == CJob::Downloaded && task.SavePath.isEmpty())
                task.SavePath = job.Path;
        }
        if (complete) {
            task.status = CTask::Downloaded;
            task.progress = 100;
            TaskBoard::write(m_board, TaskChange::wholeTask(task));
        } else {
            task.status = CTask::Finished;
            TaskBoard::write(m_board, TaskChange::status(task));
        }
    }
    int started = 0;
    for (auto it = byTask.constBegin(); it != byTask.constEnd(); ++it) {
        CTask task = store.getTask(it.key());
        QSet<QString> jobIds;
        for (const WorkJournal::Download &row : it.value())
            jobIds.insert(row.jobId);
        if (!task.taskId.isEmpty() && task.DelFlag == 0) {
            task.jobs = store.getJobs(task.taskId);
            task.jobsLoaded = true;
        }
        bool any = false;
        for (CJob &job : task.jobs) {
            job.downloadMark = jobIds.contains(job.JobId) && !m_activeJobs.contains(job.JobId);
            any = any || job.downloadMark;
        }
        if (!any) {
            // The task or its jobs are gone: so is what was fetched for them.
            for (const WorkJournal::Download &row : it.value()) {
                if (m_activeJobs.contains(row.jobId))
                    continue;
                QFile::remove(row.tempFile);
                journal.downloadEnded(row.jobId);
            }
            continue;
        }
        task.status = CTask::Downloading;
        task.progress = 0;
        TaskBoard::write(m_board, TaskChange::status(task));
        if (startIn(task, it.value().first().folder))
            ++started;
    }
    return started;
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
    for (DownLoadThread *thread : threads) {
        thread->wait();
        // The download did not finish: the task may be fetched again later.
        const QString taskId = thread->currentTask().taskId;
        if (!taskId.isEmpty())
            TaskBoard::write(m_board, TaskChange::downloadStopped(taskId));
        delete thread;
    }
    m_activeJobs.clear();
}
