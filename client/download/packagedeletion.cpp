/*
 * Sends a package-clearing request per task through a RequestRunner and keeps the ids under way in
 * m_running, so a second clear for the same task is refused. finish() turns the answer into an
 * outcome; on success it writes the change through TaskBoard and emits cleared with the resulting
 * row before calling done.
 */
#include "client/download/packagedeletion.h"

#include "client/core/jsonvalues.h"
#include "client/core/requestrunner.h"
#include "client/net/api/serviceapi.h"
#include "client/net/httpaccess.h"
#include "client/tracking/taskboard.h"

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
            // The id is freed before finish(), so done may ask again for the same task.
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
    const TaskBoard::Result written = TaskBoard::write(m_board, TaskChange::packageCleared(task));
    // The first row the board shows, or the task as handed in when it shows none; ModelExist is
    // set to 0 on the copy either way.
    CTask stored = written.shown.value(0, task);
    stored.ModelExist = 0;
    emit cleared(stored);
    if (done)
        done(Outcome::Cleared, stored);
}
