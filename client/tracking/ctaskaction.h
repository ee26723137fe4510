#pragma once

#include "client/core/ctask.h"

#include <QObject>
#include <QString>

// The cancel requests of a task or a single job. Stateless: create one where
// needed, on a worker thread (the GUI thread goes through a RequestRunner).
// Each call is a blocking form POST (HttpAccess, with its own 10 s limit) to
// the service's API base from CConfig.
//
// The result is the answer's "errcode" (404 when it is not an integer), or 404
// when the answer is not a JSON object with an "errcode" key (no answer, an
// error page, a time-out). Callers treat 0 and 1 as a cancellation under way
// and 404 as a network failure.
class CTaskAction : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CTaskAction)

public:
    static constexpr int NetworkFailure = 404;

    explicit CTaskAction(QObject *parent = nullptr);

    // POST /v2.0/job/cancel with "jobid" and "IsCancelSave".
    int cancelJob(const QString &jobId, int isCancelSave);
    // POST /v2.0/task/cancel with "taskid" (the task's taskId) and "IsCancelSave".
    int cancelTask(const CTask &task, int isCancelSave);

    // The result of a cancel answer as described above.
    static int resultOf(const QString &answer);
};
