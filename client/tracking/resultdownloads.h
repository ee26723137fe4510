#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QObject>

// What the task views need of the result download: start fetching the
// marked jobs of a task, and hear how it goes. The download subsystem
// implements it; the session assembly owns the one instance of a session and
// hands it to the views, so downloads outlive the page and the window that
// started them. GUI thread; the reports arrive as queued copies.
class ResultDownloads : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResultDownloads)

public:
    using QObject::QObject;

    // Starts the download of the task's jobs whose downloadMark is set;
    // false when nothing was started (the caller leaves the task as it was).
    virtual bool start(const CTask &task) = 0;
    // The folder the task's results go to, "<result folder>/<taskName>_<orderSn>";
    // empty while no result folder is set.
    virtual QString taskFolder(const CTask &task) const = 0;

signals:
    // The task and the job whose download progressed (job status 6 with its
    // percent, 5 when done).
    void updateJobStatus(CTask task, CJob job);
    void OnTaskDownCompleted(CTask task, CJob job);
    void OnTaskDownError(CTask task, CJob job, int errcode, QString realUrl);
};
