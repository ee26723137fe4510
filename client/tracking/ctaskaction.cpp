#include "client/tracking/ctaskaction.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"

#include <QJsonObject>
#include <memory>

CTaskAction::CTaskAction(QObject *parent)
    : QObject(parent)
{
}

int CTaskAction::cancelJob(const QString &jobId, int isCancelSave)
{
    return send(QStringLiteral("/v2.0/job/cancel"), QStringLiteral("jobid"), jobId, isCancelSave);
}

int CTaskAction::cancelTask(const CTask &task, int isCancelSave)
{
    return send(QStringLiteral("/v2.0/task/cancel"), QStringLiteral("taskid"), task.taskId, isCancelSave);
}

int CTaskAction::resultOf(const QString &answer)
{
    bool isObject = false;
    const QJsonObject json = JsonValues::parseObject(answer, &isObject);
    if (!isObject || !json.contains(QLatin1String("errcode")))
        return NetworkFailure;
    return JsonValues::integer(json, "errcode", 0);
}

int CTaskAction::send(const QString &path, const QString &idField, const QString &id, int isCancelSave)
{
    // The ids travel in the form body, which HttpAccess percent-encodes.
    std::unique_ptr<HttpAccess, void (*)(HttpAccess *)> http(new HttpAccess, [](HttpAccess *h) { h->deleteLater(); });
    http->addParam(idField, id);
    http->addParam(QStringLiteral("IsCancelSave"), isCancelSave);
    // A failed request is logged by HttpAccess itself.
    return resultOf(http->post(CConfig::instance()->apiBase() + path));
}
