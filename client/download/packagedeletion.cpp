#include "client/download/packagedeletion.h"

#include "client/core/jsonvalues.h"
#include "client/core/requestrunner.h"
#include "client/net/api/serviceapi.h"
#include "client/net/httpaccess.h"
#include "client/store/ctaskdb.h"

#include <QtDebug>

PackageDeletion::PackageDeletion(QObject *parent)
    : QObject(parent)
    , m_requests(new RequestRunner(this))
{ }

PackageDeletion::~PackageDeletion() = default;

bool PackageDeletion::clear(const CTask &task, Done done)
{
    if (m_running.contains(task.taskId))
        return false;
    m_running.insert(task.taskId);
    m_requests->run([taskId = task.taskId] { return ServiceApi::deleteModel(taskId); },
        [this, task, done](const QString &answer) {
            m_running.remove(task.taskId);
            finish(task, answer, done);
        });
    return true;
}

void PackageDeletion::finish(const CTask &task, const QString &answer, const Done &done)
{
    bool parsed = false;
    const QJsonObject json = JsonValues::parseObject(answer, &parsed);
    if (!parsed || JsonValues::errcode(json) != 0) {
        qCritical().noquote() << QStringLiteral("删除模型异常：") + HttpAccess::redactText(answer);
        if (done)
            done(Outcome::Refused, task);
        return;
    }
    // The row as it is now (other changes may have come meanwhile), without
    // its package.
    const CTaskDB store;
    CTask stored = store.getTask(task.taskId);
    if (stored.orderSn.isEmpty())
        stored = task;
    stored.ModelExist = 0;
    store.updateTask(stored);
    emit cleared(stored);
    if (done)
        done(Outcome::Cleared, stored);
}
