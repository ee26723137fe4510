#pragma once

#include "client/download/downloadmodel.h"
#include "client/tracking/resultdownloads.h"

#include <QList>
#include <QSet>
#include <QString>

class DownLoadThread;
class TaskBoard;

// The session's result downloads: one DownLoadThread per started task,
// at most one download of a job at a time (whether the list or the detail
// page asked), the reports relayed to whoever listens. Created by the
// session assembly (GUI thread) and owned by it, so downloads outlive the
// page and the window; stop() or the destructor ends and waits for every
// download, writing nothing for an unfinished job (a task left at 4 in the
// store goes back to 2); its journal row and temporary file stay, and
// resumeJournal() of the next session goes on with them.
class ResultDownloadManager : public ResultDownloads
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResultDownloadManager)

public:
    explicit ResultDownloadManager(QObject *parent = nullptr);
    ~ResultDownloadManager() override;

    // The folder is "<result folder>/<taskName>_<orderSn>", fixed now.
    // Jobs already being downloaded are left out; false when none is left,
    // after stop(), or without a result folder.
    bool start(const CTask &task) override;
    QString taskFolder(const CTask &task) const override;
    // Ends every download and waits for it; later starts are refused. A
    // transfer under way keeps its temporary file and journal row.
    void stop();
    // At session start: the result downloads of this user that an earlier
    // session left unfinished go on into the folders they began in (the
    // journal's rows). Rows of a task gone meanwhile are dropped with their
    // files. Returns how many tasks were started.
    int resumeJournal();

    bool isDownloading(const QString &jobId) const { return m_activeJobs.contains(jobId); }
    int runningCount() const { return m_threads.size(); }
    // How long a transfer may go without progress (0: HttpAccess's default);
    // for tests.
    void setStallLimit(int ms) { m_stallLimitMs = ms; }
    void setRetryPolicy(const DownloadModel::RetryPolicy &policy) { m_retry = policy; }
    // The board the downloads' task changes go through (written in place
    // without one); it outlives the manager.
    void setBoard(TaskBoard *board) { m_board = board; }

private:
    void release(DownLoadThread *thread);
    bool startIn(const CTask &task, const QString &folder);

    QList<DownLoadThread *> m_threads;
    QSet<QString> m_activeJobs;
    bool m_stopped = false;
    int m_stallLimitMs = 0;
    DownloadModel::RetryPolicy m_retry;
    TaskBoard *m_board = nullptr;
};
