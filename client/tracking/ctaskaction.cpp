#include "client/tracking/ctaskaction.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

#include <QJsonObject>

CTaskAction::CTaskAction(QObject *parent)
    : QObject(parent)
{
}

int CTaskAction::cancelJob(const QString &jobId, int isCancelSave)
{
    // A failed request is logged by HttpAccess itself.
    return resultOf(ServiceApi::cancelJob(jobId, isCancelSave));
}

int CTaskAction::cancelTask(const CTask &task, int isCancelSave)
{
    return resultOf(ServiceApi::cancelTask(task.taskId, isCancelSave));
}

int CTaskAction::resultOf(const QString &answer)
{
    bool isObject = false;
    const QJsonObject json = JsonValues::parseObject(answer, &isObject);
    if (!isObject || !json.contains(QLatin1String("errcode")))
        return NetworkFailure;
    // A code that is no integer (null, 0.9, 1e300) is not taken for a
    // started cancellation.
    return JsonValues::errcode(json, NetworkFailure, NetworkFailure);
}
