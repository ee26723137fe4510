#include "client/tracking/ctaskloop.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/store/ctaskdb.h"
#include "client/store/usersync.h"
#include "client/tracking/ctasksyncresult.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>
#include <QtDebug>
#include <memory>

namespace {

// Rows written between two looks at the thread's pending events.
constexpr int rowsPerEventCheck = 64;
// Above this many rows the merge reads the known ids in one scan instead
// of looking each row up.
constexpr int prefetchThreshold = 256;

// A user's whole task list (the first load, or changes since an id the
// service no longer knows) is far larger than an ordinary answer: 10,000
// tasks with 5 jobs each is about 20 MB.
constexpr qint64 taskAnswerLimit = 512ll * 1024 * 1024;

std::unique_ptr<HttpAccess, void (*)(HttpAccess *)> newHttp()
{
    std::unique_ptr<HttpAccess, void (*)(HttpAccess *)> http{new HttpAccess, [](HttpAccess *h) { delete h; }};
    http->setBodyLimit(taskAnswerLimit);
    return http;
}

QString taskQueryUrl()
{
    return CConfig::instance()->apiBase() + QStringLiteral("/v2.0/task?uid=")
           + CTaskLoop::urlValue(CUser::instance()->uid());
}

} // namespace

CTaskLoop::CTaskLoop(QObject *parent)
    : QObject(parent)
{
}

QString CTaskLoop::taskIdsBody(const QStringList &taskIds)
{
    QJsonObject body;
    body.insert(QStringLiteral("taskids"), QJsonArray::fromStringList(taskIds));
    QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Indented);
    text.replace('\n', QByteArray());
    return QString::fromUtf8(text);
}

QString CTaskLoop::urlValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString CTaskLoop::postTaskQuery(const QString &body, bool untilStall)
{
    auto http = newHttp();
    if (!body.isEmpty())
        http->setExtraBody(body);
    return untilStall ? http->postUntilStall(taskQueryUrl()) : http->post(taskQueryUrl());
}

bool CTaskLoop::loadAll()
{
    // A whole task list is tens of MiB in each of its forms (text, JSON,
    // records): each goes as soon as the next exists, so the peak holds two
    // of them rather than all.
    CTaskSyncResult result;
    {
        QJsonObject json;
        QElapsedTimer parseClock;
        {
            QString answer = postTaskQuery(QString(), true);
            parseClock.start();
            bool isObject = false;
            json = JsonValues::parseObject(answer, &isObject);
            answer.clear();
            answer.squeeze();
            if (!isObject || json.isEmpty() || JsonValues::errcode(json) != 0) {
                qCritical("%s", qUtf8Printable(QStringLiteral("全量同步任务失败：应答无效")));
                return false;
            }
        }
        result = CTaskSyncResult::fromJson(json);
        qInfo("%s", qUtf8Printable(QStringLiteral("Parse Time:%1").arg(parseClock.elapsed())));
    }
    const bool merged = merge(result);
    result = CTaskSyncResult();
#ifdef __GLIBC__
    // Hand the tens of MiB of the answer back to the system: the client
    // runs all day and a later full load should not grow it further.
    malloc_trim(0);
#endif
    return merged;
}

bool CTaskLoop::fetchTasks(const QString &taskId)
{
    const QString answer = postTaskQuery(taskIdsBody({taskId}), false);
    if (answer.isEmpty())
        return false;
    bool isObject = false;
    const QJsonObject json = JsonValues::parseObject(answer, &isObject);
    if (!isObject || JsonValues::errcode(json) != 0)
        return false;
    return merge(CTaskSyncResult::fromJson(json));
}

void CTaskLoop::pollRunning()
{
    QStringList ids;
    const QList<CTask> running = CTaskDB().getRunningTasks();
    for (const CTask &task : running) {
        if (!task.taskId.isEmpty())
            ids.append(task.taskId);
    }
    if (ids.isEmpty())
        return;
    bool isObject = false;
    const QJsonObject json = JsonValues::parseObject(postTaskQuery(taskIdsBody(ids), false), &isObject);
    if (!isObject || JsonValues::integer(json, "errcode", 0) != 0)
        return;
    merge(CTaskSyncResult::fromJson(json));
}

CTaskLoop::SyncOutcome CTaskLoop::sync()
{
    CConfig *config = CConfig::instance();
    const QString sent = config->localSyncid();
    const QString uid = CUser::instance()->uid();
    auto http = newHttp();
    const QString answer = http->get(config->apiBase() + QStringLiteral("/v2.0/sync?syncid=%1&uid=%2")
                                                             .arg(urlValue(sent), urlValue(uid)));
    bool isObject = false;
    const QJsonObject json = JsonValues::parseObject(answer, &isObject);
    if (!isObject || JsonValues::errcode(json) != 0)
        return SyncOutcome::RequestFailed;

    const CTaskSyncResult result = CTaskSyncResult::fromJson(json);
    if (result.hasSyncid && result.syncid == sent)
        return SyncOutcome::Unchanged;
    if (sent.isEmpty())
        return SyncOutcome::NoBase;
    if (!merge(result))
        return SyncOutcome::MergeFailed;
    // An answer without an id brought changes but no point to continue
    // from: the local id stays, so the same changes come again next time
    // (merging them twice is harmless) instead of every later answer being
    // ignored.
    if (result.hasSyncid && !result.syncid.isEmpty() && config->replaceLocalSyncid(sent, result.syncid))
        saveSyncId(uid, result.syncid);
    return SyncOutcome::Merged;
}

bool CTaskLoop::merge(const CTaskSyncResult &result)
{
    QElapsedTimer clock;
    clock.start();
    QList<CTask> tasks = result.tasks;
    {
        CTaskDB::Transaction transaction;
        if (!transaction.isActive())
            return false;
        CTaskDB::MergeWriter writer;
        int rows = 0;
        const auto eventCheck = [&rows] {
            if (++rows % rowsPerEventCheck == 0 && QCoreApplication::instance())
                QCoreApplication::processEvents();
        };

        int jobCount = 0;
        for (const CTaskSyncResult::Group &group : result.groups)
            jobCount += group.second.size();
        // Known ids: those stored (read at once for a large answer) and
        // those written by this merge, so a job or order named twice in one
        // answer is inserted once and then updated.
        QSet<QString> knownJobs;
        const bool jobsPrefetched = jobCount > prefetchThreshold;
        if (jobsPrefetched && !writer.allJobIds(&knownJobs))
            return false;
        QSet<QString> knownOrders;
        const bool ordersPrefetched = tasks.size() > prefetchThreshold;
        if (ordersPrefetched && !writer.userOrderSns(&knownOrders))
            return false;

        int keyless = 0;
        QHash<QString, QList<int>> groupsByTask;
        for (int g = 0; g < result.groups.size(); ++g) {
            const CTaskSyncResult::Group &group = result.groups.at(g);
            groupsByTask[group.first].append(g);
            for (CJob job : group.second) {
                eventCheck();
                // The store keys jobs by JobId: a job without one would
                // become a row every later keyless job overwrites.
                if (job.JobId.isEmpty()) {
                    ++keyless;
                    continue;
                }
                if (job.TaskId.isEmpty())
                    job.TaskId = group.first;
                bool exists = knownJobs.contains(job.JobId);
                if (!exists && !jobsPrefetched && !writer.jobExists(job.JobId, &exists))
                    return false;
                if (!(exists ? writer.updateJob(job) : writer.insertJob(job)))
                    return false;
                knownJobs.insert(job.JobId);
            }
        }

        for (CTask &task : tasks) {
            eventCheck();
            // Tasks are keyed by their order number; without one the
            // record cannot be told from any other keyless one.
            if (task.orderSn.isEmpty()) {
                ++keyless;
                continue;
            }
            for (int g : groupsByTask.take(task.taskId))
                task.jobs.append(result.groups.at(g).second);
            bool exists = knownOrders.contains(task.orderSn);
            if (!exists && !ordersPrefetched && !writer.taskExistsByOrder(task.orderSn, &exists))
                return false;
            if (!(exists ? writer.updateServiceTask(task) : writer.insertTask(task)))
                return false;
            knownOrders.insert(task.orderSn);
        }
        if (!transaction.commit())
            return false;
        if (keyless > 0)
            qWarning("%s", qUtf8Printable(QStringLiteral("同步结果中有%1条记录没有订单号或作业号，未写入").arg(keyless)));
    }
    qInfo("%s", qUtf8Printable(QStringLiteral("Insert to DB Time:%1").arg(clock.elapsed())));

    if (m_silent)
        return true;
    CTaskDB db;
    QSet<QString> announced;
    for (const CTask &task : qAsConst(tasks)) {
        if (task.taskId.isEmpty() || task.orderSn.isEmpty() || announced.contains(task.taskId))
            continue;
        announced.insert(task.taskId);
        CTask stored = db.getTask(task.taskId);
        if (stored.taskId.isEmpty())
            continue;
        db.loadJobs(stored);
        emit refresh(stored);
    }
    return true;
}
