/*
 * Keeps the user's scene-package downloads as a list of entries, each pairing its CModelDownTask
 * record with a DownLoadManager and a serial, and mirrors them into the store through CTaskDB.
 * add() asks the service for the package address through the RequestRunner; addWithAnswer() then
 * stores a row, builds the entry and starts its manager. restore() rebuilds the list from stored
 * rows, all paused. Managers report through lambdas bound to the entry's serial, so onProgress and
 * onEnded find the entry by serial, since positions shift whenever an entry leaves. Every exit
 * (remove, onEnded, restore) goes through release(), which unhooks the manager and schedules its
 * deletion.
 */
#include "client/download/modeldownloads.h"

#include "client/core/requestrunner.h"

#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/download/downloadmanager.h"
#include "client/download/resultpaths.h"
#include "client/net/api/serviceapi.h"
#include "client/net/httpaccess.h"
#include "client/store/ctaskdb.h"

#include <QDir>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QtDebug>

ModelDownloads::ModelDownloads(QObject *parent)
    : QObject(parent)
    , m_requests(new RequestRunner(this))
{
    // The registered name lets CModelDownTask travel through queued signal connections.
    qRegisterMetaType<CModelDownTask>("CModelDownTask");
}

ModelDownloads::~ModelDownloads()
{
    // Deleting a manager ends its transfer (the file closed, as a pause).
    for (const Entry &entry : qAsConst(m_entries))
        delete entry.manager;
}

QString ModelDownloads::packagePath(const CModelDownTask &task)
{
    // "_tmp" and ".zip" must fit into the file system's name limit as well:
    // a long task name loses its end, never the order number.
    const QString suffix = QStringLiteral(".zip");
    // room is the name limit less the 8 bytes of ".zip_tmp", so the base name plus both suffixes
    // still fits.
    const int room = ResultPaths::MaxNameBytes - int(qstrlen(".zip_tmp"));
    QString name = task.taskName;
    QString base = ResultPaths::taskFolderName(name, task.orderSn);
    // Counted in UTF-8 bytes: a name of 100 three-byte characters is 300 bytes, and each chop
    // removes 3. The loop also stops once the name is empty, leaving just the folder name built
    // from the order number, even if that is still over the limit.
    while (base.toUtf8().size() > room && !name.isEmpty()) {
        name.chop(1);
        base = ResultPaths::taskFolderName(name, task.orderSn);
    }
    return QDir(task.savePath).filePath(base + suffix);
}

ModelDownloads::Entry ModelDownloads::createEntry(const CModelDownTask &task)
{
    // Reports are named by the entry's serial: a report queued before a
    // release must not reach a later manager at the same address.
    auto *manager = new DownLoadManager;
    manager->setResume(true);
    manager->setUrlPath(QUrl(task.modelUrl), packagePath(task), task);
    // Serials start at 1 and only grow, so a serial is never reused while this object lives.
    const quint64 serial = ++m_lastSerial;
    // `this` is both the context and the capture, so the connections end with this object.
    connect(manager, &DownLoadManager::signalDownloadProcess, this,
        [this, serial](const CModelDownTask &, qlonglong r, qlonglong t) { onProgress(serial, r, t); });
    connect(manager, &DownLoadManager::signalDownFinished, this,
        [this, serial](const CModelDownTask &) { onEnded(serial, true); });
    connect(manager, &DownLoadManager::signalDownloadError, this,
        [this, serial](const CModelDownTask &) { onEnded(serial, false); });
    return Entry {task, manager, serial};
}

int ModelDownloads::restore()
{
    // Releasing from the end keeps each index valid; every held entry is released, managers
    // included.
    while (!m_entries.isEmpty())
        release(m_entries.size() - 1);
    const QList<CModelDownTask> stored = CTaskDB().getModelTasks();
    // Taken by value, so the reset below changes only the copy. Byte counts start at 0 because
    // they only come from a running transfer; the stored percent is kept. No manager is started
    // here.
    for (CModelDownTask task : stored) {
        task.state = CModelDownTask::RunState::Paused;
        task.bytesReceived = 0;
        task.bytesTotal = 0;
        m_entries.append(createEntry(task));
    }
    emit countChanged(m_entries.size());
    return m_entries.size();
}

void ModelDownloads::add(const CTask &task, std::function<void(AddResult)> done)
{
    // A task already listed is answered at once, without a request.
    if (indexOf(task.taskId) >= 0) {
        if (done)
            done(AddResult::Duplicate);
        return;
    }
    // The first function produces the answer text; the second receives that text and finishes the
    // add.
    m_requests->run([taskId = task.taskId] { return ServiceApi::modelAddress(taskId); },
        [this, task, done](const QString &answer) {
            const AddResult result = addWithAnswer(task, answer);
            if (done)
                done(result);
        });
}

ModelDownloads::AddResult ModelDownloads::addWithAnswer(const CTask &task, const QString &answer)
{
    // A second click may have come while the address was asked for.
    if (indexOf(task.taskId) >= 0)
        return AddResult::Duplicate;
    bool parsed = false;
    const QJsonObject json = JsonValues::parseObject(answer, &parsed);
    const QString modelPath = JsonValues::text(json, "modelPath");
    // Only a web address: a file: address would copy a local file.
    if (!parsed || JsonValues::errcode(json) != 0 || !HttpAccess::isHttpUrl(QUrl(modelPath))) {
        // The answer goes through HttpAccess::redactText before it is logged.
        qCritical().noquote() << QStringLiteral("获取模型地址异常：") + HttpAccess::redactText(answer);
        return AddResult::AddressError;
    }

    CModelDownTask entry;
    // A new random id for each add, written without braces.
    entry.downId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.uid = CUser::instance()->uid();
    entry.modelUrl = modelPath;
    entry.orderSn = task.orderSn;
    entry.taskId = task.taskId;
    entry.taskName = task.taskName;
    // The result folder is read now, so a later change of the setting does not move this download.
    entry.savePath = UserSettings::instance()->resultPath();
    entry.state = CModelDownTask::RunState::Running;
    entry.percent = 0;
    // The row is stored before the manager starts, so it exists by the time the first report
    // arrives.
    CTaskDB().insertModelTask(entry);
    m_entries.append(createEntry(entry));
    // The pointer and the path are taken beforehand because start() may end the download at once
    // and onEnded then removes the entry.
    DownLoadManager *manager = m_entries.last().manager;
    emit countChanged(m_entries.size());
    // May end at once (the file is there): the entry is gone after this.
    const QString path = packagePath(entry);
    manager->start(QUrl(entry.modelUrl), path, entry);
    return AddResult::Started;
}

void ModelDownloads::pause(const QString &taskId)
{
    const int index = indexOf(taskId);
    if (index < 0)
        return;
    // State is set before pause(), so a progress report already queued is dropped by onProgress's
    // Running check. Neither pause nor start writes the store.
    m_entries[index].task.state = CModelDownTask::RunState::Paused;
    m_entries[index].manager->pause();
}

void ModelDownloads::start(const QString &taskId)
{
    const int index = indexOf(taskId);
    if (index < 0)
        return;
    m_entries[index].task.state = CModelDownTask::RunState::Running;
    m_entries[index].manager->resume();
}

void ModelDownloads::remove(const QString &taskId)
{
    const int index = indexOf(taskId);
    if (index < 0)
        return;
    // The record is copied before release() removes the entry, and the row is deleted afterwards.
    m_entries[index].manager->stop();
    const CModelDownTask task = m_entries[index].task;
    release(index);
    CTaskDB().deleteModelTask(task);
    emit countChanged(m_entries.size());
}

int ModelDownloads::indexOf(const QString &taskId) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        // Linear search; the first entry with the id wins.
        if (m_entries[i].task.taskId == taskId)
            return i;
    }
    return -1;
}

int ModelDownloads::indexOfSerial(quint64 serial) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        // A released entry is no longer here, so a late report finds -1 and is ignored.
        if (m_entries[i].serial == serial)
            return i;
    }
    return -1;
}

QList<CModelDownTask> ModelDownloads::tasks() const
{
    QList<CModelDownTask> out;
    for (const Entry &e : m_entries)
        out.append(e.task);
    return out;
}

CModelDownTask ModelDownloads::task(int index) const
{
    // Out of range gives a default record.
    return index >= 0 && index < m_entries.size() ? m_entries[index].task : CModelDownTask();
}

DownLoadManager *ModelDownloads::manager(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries[index].manager : nullptr;
}

void ModelDownloads::onProgress(quint64 serial, qlonglong received, qlonglong total)
{
    const int index = indexOfSerial(serial);
    // A report queued before a pause is not shown or stored after it.
    if (index < 0 || m_entries[index].task.state != CModelDownTask::RunState::Running)
        return;
    CModelDownTask &task = m_entries[index].task;
    // A total of 0 or less means the size is unknown, so no percent is computed. With 512 of 2048
    // bytes the percent is 25; qBound keeps it within 0 to 100 if received exceeds total.
    if (total > 0) {
        const int percent = int(qBound<qint64>(0, received * 100 / total, 100));
        // Stored only when it moves: a report comes with every few kilobytes.
        if (percent != task.percent) {
            task.percent = percent;
            CTaskDB().updateModelTask(task);
        }
    }
    // The byte counts and the signal follow every report, even when the percent stays the same.
    task.bytesReceived = received;
    task.bytesTotal = total;
    emit progress(index, task, received, total);
}

void ModelDownloads::onEnded(quint64 serial, bool ok)
{
    const int index = indexOfSerial(serial);
    if (index < 0)
        return;
    // Both outcomes delete the row, so a failed package is not restored on the next run.
    CModelDownTask task = m_entries[index].task;
    task.state = ok ? CModelDownTask::RunState::Finished : CModelDownTask::RunState::Failed;
    release(index);
    CTaskDB().deleteModelTask(task);
    emit countChanged(m_entries.size());
    if (ok)
        emit finished(task);
    else
        emit failed(task);
}

void ModelDownloads::release(int index)
{
    DownLoadManager *manager = m_entries[index].manager;
    // The entry leaves first and the manager is disconnected before pause(), so nothing the pause
    // reports reaches onProgress or onEnded.
    m_entries.removeAt(index);
    disconnect(manager, nullptr, this, nullptr);
    manager->pause();
    // Never deleted inside one of its own signals.
    manager->deleteLater();
}
