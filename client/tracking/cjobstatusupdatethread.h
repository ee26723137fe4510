#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QString>
#include <QThread>

class TaskBoard;

// Brings one pushed job status change into the store: the job detail
// (and, when the task finished, the task detail) from the service, written
// to the store, then announced with the task and job as now stored. A task
// this user has not stored yet is fetched whole with the task query. When
// the details cannot be had, the task query is tried instead; only when
// that fails too does OnError carry "检测到网络出现异常，请修复后重启客户端".
//
// The writes go through the session's board (setBoard), which shows the
// rows; the worker waits for each. Runs once on its own thread; started and
// deleted by CStatusUpdateQueue.
// requestInterruption() plus quit() end it early without reporting.
class CJobStatusUpdateThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CJobStatusUpdateThread)

public:
    static constexpr int Attempts = 3;

    CJobStatusUpdateThread(const QString &taskId, const QString &jobId, int status, int finished,
                           QObject *parent = nullptr);
    // Before start(); the board outlives the thread.
    void setBoard(TaskBoard *board) { m_board = board; }

signals:
    void refresh(CTask task);
    void OnError(QString message);
    void OnJobStatusChange(CTask task, CJob job);
    void OntaskStart(CTask task);

protected:
    void run() override;

private:
    enum class Step { Done, Failed, Skipped };

    // A job or task detail answer (path below the API base): Done with the
    // object, Failed without an answer or with an errcode, Skipped when it is
    // no object.
    Step fetchDetail(const QString &path, QJsonObject *json);
    // GET with up to Attempts tries while the answer is empty.
    QString getWithRetries(const QString &url);
    Step applyJobDetail();
    Step applyTaskDetail();
    bool fetchWholeTask();

    const QString m_taskId;
    const QString m_jobId;
    const int m_status;
    const int m_finished;
    TaskBoard *m_board = nullptr;
};
