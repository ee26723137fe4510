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
#include "client/tracking/taskanswerreader.h"
#include "client/tracking/taskboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

// The writes of one merge, in one transaction: each job and each task is
// inserted when its id is new and updated when it is known. Known ids are
// those stored (read at once for a large answer) and those written by this
// merge, so a job or order named twice in one answer is inserted once and
// then updated. Lets the thread look at its pending events every few rows.
class MergeSession
{
public:
    // largeJobs/largeOrders: read every known id up front instead of
    // looking each row up.
    MergeSession(bool largeJobs, bool largeOrders, bool eventChecks = true)
        : m_jobsPrefetched(largeJobs)
        , m_ordersPrefetched(largeOrders)
        , m_eventChecks(eventChecks)
    {
        m_ok = m_transaction.isActive() && (!largeJobs || m_writer.allJobIds(&m_knownJobs))
               && (!largeOrders || m_writer.userOrderSns(&m_knownOrders));
    }

    bool ok() const { return m_ok; }

    bool writeGroup(const QString &taskId, const QList<CJob> &jobs)
    {
        for (CJob job : jobs) {
            eventCheck();
            // The store keys jobs by JobId: a job without one would become
            // a row every later keyless job overwrites.
            if (job.JobId.isEmpty()) {
                ++m_keyless;
                continue;
            }
            if (job.TaskId.isEmpty())
                job.TaskId = taskId;
            bool exists = m_knownJobs.contains(job.JobId);
            if (!exists && !m_jobsPrefetched && !m_writer.jobExists(job.JobId, &exists))
                return m_ok = false;
            if (!(exists ? m_writer.updateJob(job) : m_writer.insertJob(job)))
                return m_ok = false;
            m_knownJobs.insert(job.JobId);
        }
        return m_ok;
    }

    bool writeTask(const CTask &task)
    {
        eventCheck();
        // Tasks are keyed by their order number; without one the record
        // cannot be told from any other keyless one.
        if (task.orderSn.isEmpty()) {
            ++m_keyless;
            return m_ok;
        }
        bool exists = m_knownOrders.contains(task.orderSn);
        if (!exists && !m_ordersPrefetched && !m_writer.taskExistsByOrder(task.orderSn, &exists))
            return m_ok = false;
        if (!(exists ? m_writer.updateServiceTask(task) : m_writer.insertTask(task)))
            return m_ok = false;
        m_knownOrders.insert(task.orderSn);
        return m_ok;
    }

    // Commits when every write succeeded; otherwise (or when it fails) the
    // transaction is rolled back.
    bool commit() { return m_ok && m_transaction.commit(); }

    void reportKeyless() const
    {
        if (m_keyless > 0)
            qWarning("%s", qUtf8Printable(QStringLiteral("同步结果中有%1条记录没有订单号或作业号，未写入").arg(m_keyless)));
    }

private:
    void eventCheck()
    {
        if (m_eventChecks && ++m_rows % rowsPerEventCheck == 0 && QCoreApplication::instance())
            QCoreApplication::processEvents();
    }

    CTaskDB::Transaction m_transaction;
    CTaskDB::MergeWriter m_writer;
    QSet<QString> m_knownJobs;
    QSet<QString> m_knownOrders;
    bool m_jobsPrefetched;
    bool m_ordersPrefetched;
    bool m_eventChecks;
    bool m_ok = false;
    int m_rows = 0;
    int m_keyless = 0;
};

int jobCount(const CTaskSyncResult &result)
{
    int count = 0;
    for (const CTaskSyncResult::Group &group : result.groups)
        count += group.second.size();
    return count;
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

QString CTaskLoop::postTaskQuery(const QString &body)
{
    auto http = newHttp();
    http->setExtraBody(body);
    return http->post(taskQueryUrl());
}

namespace {

// Writes each record of a streamed answer as it is read.
class SessionSink : public TaskAnswerReader::Sink
{
public:
    SessionSink(MergeSession &session, QStringList *taskIds)
        : m_session(session)
        , m_taskIds(taskIds)
    {
    }
    bool group(const QString &taskId, const QList<CJob> &jobs) override { return m_session.writeGroup(taskId, jobs); }
    bool task(const CTask &task) override
    {
        if (m_taskIds && !task.orderSn.isEmpty())
            m_taskIds->append(task.taskId);
        return m_session.writeTask(task);
    }

private:
    MergeSession &m_session;
    QStringList *m_taskIds;
};

} // namespace

bool CTaskLoop::loadAll()
{
    // A whole task list is tens of MiB. Its text is read as a stream of
    // records, each written as soon as it is read: no JSON document and no
    // list of records of the whole answer ever exists. What was written
    // counts only when the whole answer was read and says errcode 0.
    QElapsedTimer clock;
    QStringList taskIds;
    {
        QByteArray answer = newHttp()->postUntilStall(taskQueryUrl());
        clock.start();
        if (answer.isEmpty()) {
            qCritical("%s", qUtf8Printable(QStringLiteral("全量同步任务失败：应答无效")));
            return false;
        }
        MergeSession session(true, true);
        if (!session.ok())
            return false;
        SessionSink sink(session, m_silent ? nullptr : &taskIds);
        TaskAnswerReader reader;
        const bool read = reader.read(answer, sink);
        answer = QByteArray();
        if (!read || reader.memberCount() == 0 || JsonValues::errcode(reader.head()) != 0) {
            const QString why = reader.error().isEmpty() ? QString() : QStringLiteral("：") + reader.error();
            qCritical("%s", qUtf8Printable(QStringLiteral("全量同步任务失败：应答无效") + why));
            return false; // the session rolls back what was written
        }
        if (!session.commit())
            return false;
        session.reportKeyless();
    }
    qInfo("%s", qUtf8Printable(QStringLiteral("Insert to DB Time:%1").arg(clock.elapsed())));
    announce(taskIds);
#ifdef __GLIBC__
    // Hand the answer's memory back to the system: the client runs all day
    // and a later full load should not grow it further.
    malloc_trim(0);
#endif
    return true;
}

bool CTaskLoop::fetchTasks(const QString &taskId)
{
    const QString answer = postTaskQuery(taskIdsBody({taskId}));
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
    const QJsonObject json = JsonValues::parseObject(postTaskQuery(taskIdsBody(ids)), &isObject);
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

bool CTaskLoop::writeMerge(const CTaskSyncResult &result, bool eventChecks)
{
    MergeSession session(jobCount(result) > prefetchThreshold, result.tasks.size() > prefetchThreshold, eventChecks);
    for (const CTaskSyncResult::Group &group : result.groups) {
        if (!session.writeGroup(group.first, group.second))
            break;
    }
    for (const CTask &task : result.tasks) {
        if (!session.writeTask(task))
            break;
    }
    if (!session.commit())
        return false;
    session.reportKeyless();
    return true;
}

bool CTaskLoop::merge(const CTaskSyncResult &result)
{
    QElapsedTimer clock;
    clock.start();
    // An answer of a few tasks goes through the board. A large one (changes
    // since an id the service no longer knows) is written here, looking at
    // this thread's events every few rows: on the board's thread it would
    // hold up the window for as long as it takes.
    const bool large = jobCount(result) > prefetchThreshold || result.tasks.size() > prefetchThreshold;
    if (m_board && !large) {
        const TaskBoard::Result written = m_board->write(TaskChange::merge(result));
        if (!written.ok)
            return false;
        qInfo("%s", qUtf8Printable(QStringLiteral("Insert to DB Time:%1").arg(clock.elapsed())));
        if (!m_silent) {
            for (const CTask &task : written.shown)
                emit refresh(task);
        }
        return true;
    }
    if (!writeMerge(result, true))
        return false;
    qInfo("%s", qUtf8Printable(QStringLiteral("Insert to DB Time:%1").arg(clock.elapsed())));
    QStringList taskIds;
    for (const CTask &task : result.tasks) {
        if (!task.orderSn.isEmpty())
            taskIds.append(task.taskId);
    }
    announce(taskIds);
    return true;
}

void CTaskLoop::announce(const QStringList &taskIds)
{
    if (m_silent)
        return;
    CTaskDB db;
    QSet<QString> announced;
    for (const QString &taskId : taskIds) {
        if (taskId.isEmpty() || announced.contains(taskId))
            continue;
        announced.insert(taskId);
        CTask stored = db.getTask(taskId);
        if (stored.taskId.isEmpty())
            continue;
        db.loadJobs(stored);
        if (m_board)
            m_board->post(TaskChange::shown(stored));
        emit refresh(stored);
    }
}
