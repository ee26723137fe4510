/*
 * Stores the user's tasks, their jobs and model downloads in the tables task, task_detail and
 * ModelDownTask. Every statement goes through a Statement wrapper on the calling thread's
 * connection. Statement prepares once, sorts statements into reads and writes by their first word,
 * counts the reads for tests and runs writes while holding a StoreConnection::WriteGate. Task
 * queries are mostly scoped to the current uid, and the list, count and single-task reads skip
 * rows with DelFlag=1. Deleting takes two steps: rows are marked first, then purged together with
 * jobs whose task is gone. MergeWriter keeps its statements prepared for a whole merge, and
 * BatchInsert binds its inserts straight on the SQLite handle.
 */
#include "client/store/ctaskdb.h"

#include "client/core/cuser.h"
#include "client/store/recordcolumns.h"
#include "client/store/storereads.h"
#include "client/store/storeconnection.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QtDebug>

#include <memory>
#include <sqlite3.h>

namespace {

// A task without a task id yet (being packed) holds NULL there, and "not in"
// a list containing NULL matches nothing; such rows are left out of the list
// so the orphans of deleted tasks really go.
const char purgeOrphanJobsSql[] =
    "delete from task_detail where taskId not in (select taskId from task where taskId is not null)";

QString uid()
{
    // Read on every call, so each statement binds the user logged in at that moment.
    return CUser::instance()->uid();
}

// Counts executed read statements only; a relaxed increment is enough for a counter read by
// countForTests.
QAtomicInteger<quint64> readsRun;

// A statement on the calling thread's connection; prepare failures are
// logged and make exec() fail (and be logged) as well.
class Statement
{
public:
    Statement(const QString &sql, const char *what)
        : m_query(StoreConnection::current()), m_what(what)
    {
        m_prepared = StoreConnection::prepare(m_query, sql, what);
        // Example: "  Select * from task" trims to the verb "select" and is a read. Any other
        // first word counts as a write and waits for the gate.
        const QString verb = sql.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
        m_write = verb != QLatin1String("select");
    }
    Statement(const char *sql, const char *what) : Statement(QString::fromLatin1(sql), what) {}

    void bind(const char *name, const QVariant &value) { m_query.bindValue(QLatin1String(name), value); }
    bool exec()
    {
        // A failed prepare has already been logged, so exec reports false without touching the
        // gate or the read counter.
        if (!m_prepared)
            return false;
        if (!m_write) {
            readsRun.fetchAndAddRelaxed(1);
            return StoreConnection::exec(m_query, m_what);
        }
        // The gate is held while the write runs and released when turn goes out of scope at
        // return.
        StoreConnection::WriteGate turn;
        return StoreConnection::exec(m_query, m_what);
    }
    QSqlQuery &query() { return m_query; }

private:
    QSqlQuery m_query;
    const char *m_what;
    bool m_prepared = false;
    bool m_write = false;
};

// The statements over the column table, built once.
const QString &insertTaskSql()
{
    static const QString sql = insertStatement("task", taskColumns());
    return sql;
}

const QString &updateTaskSql()
{
    static const QString sql = updateStatement("task", taskColumns());
    return sql;
}

const QString &insertJobSql()
{
    static const QString sql = insertStatement("task_detail", jobColumns());
    return sql;
}

// A job the client has marked downloaded (5) or downloading (6) keeps its
// state against the service's copy.
const QString &updateJobSql()
{
    static const QString sql = updateStatement("task_detail", jobColumns(), QStringLiteral("Status<5"));
    return sql;
}

CTask taskFromRow(const RecordRow &row)
{
    CTask task = readColumns(row, taskColumns());
    completeTaskFromRow(task);
    return task;
}

void bindTask(Statement &s, const CTask &t, unsigned use)
{
    // `use` picks which columns are bound: Insert for insertTask, and Update with Key for
    // updateTask.
    bindColumns(s.query(), taskColumns(), t, use);
}

void bindJob(Statement &s, const CJob &j, unsigned use)
{
    bindColumns(s.query(), jobColumns(), j, use);
}

QList<CTask> readTasks(Statement &s)
{
    QList<CTask> tasks;
    // A failed statement returns an empty list, the same as a query that found no rows.
    if (!s.exec())
        return tasks;
    // The RecordRow is built once from the query before the loop and reused for every row.
    const RecordRow row(s.query());
    while (s.query().next())
        tasks.append(taskFromRow(row));
    return tasks;
}

bool anyRow(Statement &s)
{
    // True only when the statement runs and returns at least one row, so a failed query reads as
    // "no such row".
    return s.exec() && s.query().next();
}

// Statement prefixes of the task pages and counts, by list type.
const char *pagePrefix(int type)
{
    // Status up to 1 is in progress and 2 or more is finished, both among the isPre=0 rows. Any
    // other type lists the isPre=1 rows.
    switch (type) {
    case CTaskDB::InProgress: return "select *  from task where status<=1  and isPre=0 ";
    case CTaskDB::Finished: return "select * from task where status>=2 and isPre=0 ";
    case CTaskDB::AllOrdinary: return "select * from task where isPre=0 ";
    default: return "select * from task where isPre=1 ";
    }
}

const char *countPrefix(int type)
{
    switch (type) {
    case CTaskDB::InProgress: return "select count(id)  from task where status<=1  and isPre=0 ";
    case CTaskDB::Finished: return "select count(id) from task where status>=2 and isPre=0 ";
    case CTaskDB::AllOrdinary: return "select count(id) from task where isPre=0 ";
    default: return "select count(id) from task where isPre=1 ";
    }
}

void processPendingEvents()
{
    // Lets a long merge keep the calling thread's event loop alive.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace

// --- Tasks -------------------------------------------------------------------

quint64 StoreReads::countForTests()
{
    return readsRun.loadAcquire();
}

bool CTaskDB::insertTask(const CTask &task) const
{
    Statement s(insertTaskSql(), "插入任务");
    bindTask(s, task, TaskColumn::Insert);
    // Only the Insert columns are bound.
    return s.exec();
}

bool CTaskDB::updateTask(const CTask &task) const
{
    Statement s(updateTaskSql(), "更新任务");
    bindTask(s, task, TaskColumn::Update | TaskColumn::Key);
    return s.exec();
}

bool CTaskDB::updateTaskStatus(const CTask &task) const
{
    // The row is matched by uid and order number, not by task id, so this call can set a task id
    // that is still NULL.
    Statement s("update task set status=:status,progress=:progress,taskid=:taskid "
                "where uid=:uid and orderSn=:orderSn",
                "更新任务状态");
    s.bind(":status", task.status);
    s.bind(":progress", task.progress);
    s.bind(":taskid", task.taskId);
    s.bind(":uid", uid());
    s.bind(":orderSn", task.orderSn);
    return s.exec();
}

bool CTaskDB::insertTasks(const QList<CTask> &tasks) const
{
    bool ok = true;
    for (const CTask &task : tasks) {
        // Events are processed before each row, so other work on this thread runs during a long
        // list.
        processPendingEvents();
        // insertTask is evaluated first, so one failure does not stop the remaining rows; ok ends
        // false if any insert failed.
        ok = insertTask(task) && ok;
    }
    return ok;
}

bool CTaskDB::updateTasks(const QList<CTask> &tasks) const
{
    bool ok = true;
    for (const CTask &task : tasks) {
        processPendingEvents();
        ok = updateTask(task) && ok;
    }
    return ok;
}

bool CTaskDB::deleteTask(const CTask &task) const
{
    // The task row is matched by uid and order number, while its jobs are matched by task id
    // alone.
    Statement row("delete from task where uid=:uid and orderSn=:orderSn", "删除任务");
    row.bind(":uid", uid());
    row.bind(":orderSn", task.orderSn);
    const bool rowOk = row.exec();
    // The jobs go even when the task row could not be deleted.
    Statement jobs("delete from task_detail where taskId=:taskId", "删除任务作业");
    jobs.bind(":taskId", task.taskId);
    const bool jobsOk = jobs.exec();
    // There is no transaction here, so one delete can stand while the other failed.
    return rowOk && jobsOk;
}

bool CTaskDB::markTaskDeleted(const CTask &task) const
{
    // The row stays in the table with DelFlag=1 until purgeDeletedTasks or purgeTasks removes it;
    // lists and counts skip it meanwhile.
    Statement s("update task set DelFlag=1 where uid=:uid and orderSn=:orderSn", "标记任务删除");
    s.bind(":uid", uid());
    s.bind(":orderSn", task.orderSn);
    return s.exec();
}

bool CTaskDB::markFinishedDeleted() const
{
    // Marks every task of the current user with a status from 2 to 4.
    Statement s("update task set DelFlag=1 where uid=:uid and status>=2 and status<=4", "清空已完成任务");
    s.bind(":uid", uid());
    return s.exec();
}

QStringList CTaskDB::getDeletedTaskIds() const
{
    QStringList ids;
    Statement s("select taskId from task where uid=:uid and DelFlag=1", "读取已删除任务");
    s.bind(":uid", uid());
    if (!s.exec())
        return ids;
    // A row whose taskId is NULL comes back as an empty string.
    while (s.query().next())
        ids.append(s.query().value(0).toString());
    return ids;
}

bool CTaskDB::purgeDeletedTasks() const
{
    Statement rows("delete from task where uid=:uid and DelFlag=1", "清除已删除任务");
    rows.bind(":uid", uid());
    const bool rowsOk = rows.exec();
    // Runs after the row delete, so the jobs of the tasks just removed now count as orphans.
    Statement jobs(purgeOrphanJobsSql, "清除无主作业");
    const bool jobsOk = jobs.exec();
    return rowsOk && jobsOk;
}

bool CTaskDB::purgeInterruptedTasks() const
{
    // A submission the work journal holds goes on in this session instead.
    Statement rows("delete from task where uid=:uid and status<0 and orderSn not in "
                   "(select orderSn from work_journal where work_journal.uid=task.uid)",
                   "清除中断的任务");
    // Removes the current user's rows with a negative status, except those whose orderSn the work
    // journal holds for the same user.
    rows.bind(":uid", uid());
    const bool rowsOk = rows.exec();
    Statement jobs(purgeOrphanJobsSql, "清除无主作业");
    const bool jobsOk = jobs.exec();
    return rowsOk && jobsOk;
}

CTask CTaskDB::getTask(const QString &taskId) const
{
    Statement s(QStringLiteral("select * from task where taskId=:taskId ")
                    + QStringLiteral(" and uid=:uid and DelFlag=0"),
                "读取任务");
    s.bind(":taskId", taskId);
    s.bind(":uid", uid());
    // Both a miss and a failed query return a default CTask.
    if (!s.exec() || !s.query().next())
        return CTask();
    return taskFromRow(RecordRow(s.query()));
}

QList<CTask> CTaskDB::getRunningTasks() const
{
    // Rows with status 0 or 1, newest order first; unlike the lists, this query has no DelFlag
    // condition.
    Statement s("select * from task where status>=0 and status<2 and uid=:uid order by orderSn desc",
                "读取进行中的任务");
    s.bind(":uid", uid());
    return readTasks(s);
}

QList<CTask> CTaskDB::getTaskPage(int type, int offset) const
{
    QString sql = QLatin1String(pagePrefix(type))
                  + QStringLiteral(" and uid=:uid and DelFlag=0 order by orderSn desc");
    // The first page has 20 rows, every further page 10; the offset is an
    // integer bound as a value, never text spliced into the statement.
    sql += offset == 0 ? QStringLiteral(" limit 20 ") : QStringLiteral(" limit :limit OFFSET :offset");
    Statement s(sql, "读取任务列表");
    s.bind(":uid", uid());
    if (offset != 0) {
        s.bind(":limit", 10);
        s.bind(":offset", offset);
    }
    return readTasks(s);
}

int CTaskDB::countTasks(int type) const
{
    Statement s(QLatin1String(countPrefix(type)) + QStringLiteral(" and uid=:uid and DelFlag=0 "),
                "统计任务数");
    s.bind(":uid", uid());
    // -1 marks a failed count, so it is never confused with a real count of 0.
    if (!s.exec() || !s.query().next())
        return -1;
    return s.query().value(0).toInt();
}

bool CTaskDB::taskExistsByOrder(const CTask &task) const
{
    // Not scoped by user: an order stored here for any user counts.
    Statement s("select taskId from task where orderSn=:orderSn", "查询订单");
    s.bind(":orderSn", task.orderSn);
    return anyRow(s);
}

bool CTaskDB::taskExistsById(const QString &taskId) const
{
    Statement s("select taskId from task where taskId=:taskId", "查询任务");
    s.bind(":taskId", taskId);
    return anyRow(s);
}

// --- Jobs --------------------------------------------------------------------

QList<CJob> CTaskDB::getJobs(const QString &taskId) const
{
    QList<CJob> jobs;
    Statement s("select * from task_detail where TaskId=:TaskId", "读取作业");
    s.bind(":TaskId", taskId);
    if (!s.exec())
        return jobs;
    const RecordRow row(s.query());
    while (s.query().next())
        jobs.append(readColumns(row, jobColumns()));
    return jobs;
}

void CTaskDB::loadJobs(CTask &task) const
{
    // Jobs load once per CTask. A task without an id stays unloaded, so a call after it gets one
    // still reads them.
    if (task.jobsLoaded || task.taskId.isEmpty())
        return;
    // A failed read stores an empty list and still marks the jobs as loaded.
    task.jobs = getJobs(task.taskId);
    task.jobsLoaded = true;
}

bool CTaskDB::jobExists(const CJob &job) const
{
    Statement s("select JobId from task_detail where JobId=:JobId", "查询作业");
    s.bind(":JobId", job.JobId);
    return anyRow(s);
}

bool CTaskDB::insertJob(const CJob &job) const
{
    Statement s(insertJobSql(), "插入作业");
    bindJob(s, job, JobColumn::Insert);
    return s.exec();
}

bool CTaskDB::updateJob(const CJob &job) const
{
    Statement s(updateJobSql(), "更新作业");
    bindJob(s, job, JobColumn::Update | JobColumn::Key);
    return s.exec();
}

bool CTaskDB::updateJobStatusPath(const CJob &job) const
{
    // The job is matched by both its JobId and its task id.
    Statement s("update task_detail Set Status=:Status,Path=:Path  Where JobId=:JobId and taskId=:taskId",
                "更新作业状态");
    s.bind(":Status", job.Status);
    s.bind(":Path", job.Path);
    s.bind(":JobId", job.JobId);
    s.bind(":taskId", job.TaskId);
    return s.exec();
}

bool CTaskDB::insertJobs(const QList<CJob> &jobs) const
{
    bool ok = true;
    // Unlike the task loops, the job loops do not process events between rows.
    for (const CJob &job : jobs)
        ok = insertJob(job) && ok;
    return ok;
}

bool CTaskDB::updateJobs(const QList<CJob> &jobs) const
{
    bool ok = true;
    for (const CJob &job : jobs)
        ok = updateJob(job) && ok;
    return ok;
}

// --- Purging reported deletions ----------------------------------------------

bool CTaskDB::purgeTasks(const QStringList &taskIds) const
{
    // An empty list succeeds without opening a transaction.
    if (taskIds.isEmpty())
        return true;
    // All the deletes and the orphan purge share one transaction; any failure returns before
    // commit() is reached.
    Transaction transaction;
    if (!transaction.isActive())
        return false;
    // Prepared once and rebound for each id. Only rows already marked DelFlag=1 go, so the id of a
    // live task leaves it in place.
    Statement rows("delete from task where uid=:uid and DelFlag=1 and taskId=:taskId", "清除已删除任务");
    const QString user = uid();
    for (const QString &taskId : taskIds) {
        rows.bind(":uid", user);
        rows.bind(":taskId", taskId);
        if (!rows.exec())
            return false;
    }
    Statement jobs(purgeOrphanJobsSql, "清除无主作业");
    if (!jobs.exec())
        return false;
    return transaction.commit();
}

// --- Merge writer --------------------------------------------------------------

namespace {

// Only the columns the service's task object carries (the Service columns
// of the table). The status keeps a stored 3 or 4 when the service reports
// 2: the results on this machine are the client's own state.
const QString &updateServiceTaskSql()
{
    static const QString sql = [] {
        QStringList sets;
        for (const TaskColumn &c : taskColumns()) {
            if (!(c.use & TaskColumn::Service))
                continue;
            const QString name = QLatin1String(c.name);
            // Example: a stored 3 with a reported 2 stays 3; a reported 1 is written whatever was
            // stored.
            sets << (name == QLatin1String("status")
                         ? QStringLiteral("status=case when status in (3,4) and :serviceStatus=2 then status else :status end")
                         : name + QStringLiteral("=:") + name);
        }
        // Rows are matched by user and order number.
        return QStringLiteral("update task set %1 where uid=:uid and orderSn=:orderSn").arg(sets.join(QLatin1Char(',')));
    }();
    return sql;
}

void bindServiceTask(Statement &s, const CTask &t)
{
    bindTask(s, t, TaskColumn::Service | TaskColumn::Key);
    // The reported status is bound a second time as :serviceStatus, for the case expression in the
    // status column.
    s.bind(":serviceStatus", t.status);
}

// The merge's inserts, thousands per answer: the statement is prepared on
// the SQLite handle of the calling thread's connection (inside the same
// transaction) and its values are bound by position, the way Qt's driver
// stores each type, without Qt's per-value bookkeeping. Without a SQLite
// handle it falls back to an ordinary statement.
class BatchInsert
{
public:
    BatchInsert(const QString &sql, const char *what)
        : m_what(what)
    {
        const QSqlDatabase db = StoreConnection::current();
        // Only a handle whose type name is "sqlite3*" is unwrapped, so any other driver leaves
        // m_db null and falls back to an ordinary statement.
        const QVariant handle = db.isValid() && db.driver() ? db.driver()->handle() : QVariant();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_db = *static_cast<sqlite3 *const *>(handle.constData());
        // A failed prepare leaves m_db set with no statement, so every exec returns false rather
        // than falling back.
        if (m_db && sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &m_stmt, nullptr) != SQLITE_OK) {
            logFailure();
            m_stmt = nullptr;
        }
        if (!m_db)
            m_fallback = std::make_unique<Statement>(sql, what);
    }
    // Finalizing a null statement does nothing, which covers the failed and fallback cases.
    ~BatchInsert() { sqlite3_finalize(m_stmt); }
    BatchInsert(const BatchInsert &) = delete;
    BatchInsert &operator=(const BatchInsert &) = delete;

    template <typename Record>
    bool exec(const QVector<RecordColumn<Record>> &columns, const Record &record)
    {
        if (m_fallback) {
            bindColumns(m_fallback->query(), columns, record, RecordColumn<Record>::Insert);
            return m_fallback->exec();
        }
        if (!m_stmt)
            return false;
        int index = 0;
        bool bound = true;
        for (const auto &c : columns) {
            // Parameters are numbered from 1 over the Insert columns in table order, so the third
            // Insert column binds to index 3.
            if (c.use & RecordColumn<Record>::Insert)
                bound = bind(++index, c.get(record)) && bound;
        }
        StoreConnection::WriteGate turn;
        // If any bind failed, the step is skipped and SQLITE_MISUSE is logged as the failure.
        const int rc = bound ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
        if (rc != SQLITE_DONE)
            logFailure();
        // Resetting lets the same statement run for the next record; every Insert column is bound
        // again each time.
        sqlite3_reset(m_stmt);
        return rc == SQLITE_DONE;
    }

private:
    // As Qt's SQLite driver binds: NULL for a null value, integers, reals,
    // date-times as ISO 8601 text with milliseconds, everything else as text.
    bool bind(int index, const QVariant &value)
    {
        if (value.isNull())
            return sqlite3_bind_null(m_stmt, index) == SQLITE_OK;
        switch (int(value.type())) {
        case QVariant::Bool:
        // A bool binds as the integer 0 or 1.
        case QVariant::Int:
            return sqlite3_bind_int(m_stmt, index, value.toInt()) == SQLITE_OK;
        // An unsigned int goes through 64 bits, so values above the signed 32-bit range keep their
        // value.
        case QVariant::UInt:
        case QVariant::LongLong:
            return sqlite3_bind_int64(m_stmt, index, value.toLongLong()) == SQLITE_OK;
        case QVariant::Double:
            return sqlite3_bind_double(m_stmt, index, value.toDouble()) == SQLITE_OK;
        case QVariant::DateTime: {
            const QByteArray utf8 = dateTimeText(value.toDateTime());
            // SQLITE_TRANSIENT makes SQLite copy the bytes before the local array is destroyed.
            return sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) == SQLITE_OK;
        }
        default:
            return text(index, value.toString());
        }
    }
    // The database's own encoding, so SQLite copies the text as it is.
    bool text(int index, const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        return sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    void logFailure() const
    {
        qCritical().noquote() << QStringLiteral("数据库语句执行失败:") << QString::fromUtf8(m_what)
                              << QString::fromUtf8(sqlite3_errmsg(m_db));
    }

    const char *m_what;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    std::unique_ptr<Statement> m_fallback;
};

} // namespace

struct CTaskDB::MergeWriter::Impl
{
    // Each member is prepared once, when the writer is built, and reused for every record of the
    // merge.
    Statement jobExists{"select JobId from task_detail where JobId=:JobId", "查询作业"};
    BatchInsert insertJob{insertJobSql(), "插入作业"};
    Statement updateJob{updateJobSql(), "更新作业"};
    Statement taskExists{"select id from task where orderSn=:orderSn and uid=:uid", "查询订单"};
    BatchInsert insertTask{insertTaskSql(), "插入任务"};
    Statement updateTask{updateServiceTaskSql(), "更新任务"};
    // The user is read once, for the whole merge.
    QString user = uid();
};

CTaskDB::MergeWriter::MergeWriter() : d(std::make_unique<Impl>())
{
    // Rows are only ever read forwards; without this Qt keeps a cache of
    // every row read, which costs a whole answer's worth of look-ups.
    for (Statement *s : {&d->jobExists, &d->updateJob, &d->taskExists, &d->updateTask})
        s->query().setForwardOnly(true);
}

CTaskDB::MergeWriter::~MergeWriter() = default;

bool CTaskDB::MergeWriter::jobExists(const QString &jobId, bool *exists)
{
    d->jobExists.bind(":JobId", jobId);
    if (!d->jobExists.exec())
        return false;
    *exists = d->jobExists.query().next();
    // finish() releases the result set, so the next exec of the same statement starts clean;
    // *exists is written only when exec succeeded.
    d->jobExists.query().finish();
    return true;
}

bool CTaskDB::MergeWriter::insertJob(const CJob &job)
{
    return d->insertJob.exec(jobColumns(), job);
}

bool CTaskDB::MergeWriter::updateJob(const CJob &job)
{
    bindJob(d->updateJob, job, JobColumn::Update | JobColumn::Key);
    return d->updateJob.exec();
}

bool CTaskDB::MergeWriter::taskExistsByOrder(const QString &orderSn, bool *exists)
{
    d->taskExists.bind(":orderSn", orderSn);
    d->taskExists.bind(":uid", d->user);
    if (!d->taskExists.exec())
        return false;
    *exists = d->taskExists.query().next();
    d->taskExists.query().finish();
    return true;
}

bool CTaskDB::MergeWriter::allJobIds(QSet<QString> *ids)
{
    // Reads the jobs of every user, and adds to the caller's set without clearing it first.
    Statement s("select JobId from task_detail", "读取作业");
    s.query().setForwardOnly(true);
    if (!s.exec())
        return false;
    while (s.query().next())
        ids->insert(s.query().value(0).toString());
    return true;
}

bool CTaskDB::MergeWriter::userOrderSns(QSet<QString> *orderSns)
{
    Statement s("select orderSn from task where uid=:uid", "查询订单");
    s.query().setForwardOnly(true);
    s.bind(":uid", d->user);
    if (!s.exec())
        return false;
    while (s.query().next())
        orderSns->insert(s.query().value(0).toString());
    return true;
}

bool CTaskDB::MergeWriter::insertTask(const CTask &task)
{
    return d->insertTask.exec(taskColumns(), task);
}

bool CTaskDB::MergeWriter::updateServiceTask(const CTask &task)
{
    bindServiceTask(d->updateTask, task);
    return d->updateTask.exec();
}

QList<CModelDownTask> CTaskDB::getModelTasks() const
{
    Statement s("select * from ModelDownTask where uid=:uid order by id desc", "读取模型下载");
    s.bind(":uid", uid());
    QList<CModelDownTask> out;
    if (!s.exec())
        return out;
    QSqlQuery &q = s.query();
    const QSqlRecord record = q.record();
    while (q.next()) {
        CModelDownTask task;
        // Each column is looked up by name; a missing column gives index -1 and therefore an empty
        // value.
        const auto text = [&](const char *name) { return q.value(record.indexOf(QLatin1String(name))).toString(); };
        task.downId = text("downId");
        task.taskId = text("taskId");
        task.taskName = text("taskName");
        task.modelUrl = text("modelUrl");
        task.orderSn = text("orderSn");
        task.savePath = text("savePath");
        task.uid = text("uid");
        task.percent = q.value(record.indexOf(QLatin1String("percent"))).toInt();
        // Every loaded download starts paused, whatever it was doing when it was saved.
        task.state = CModelDownTask::RunState::Paused;
        out.append(task);
    }
    return out;
}

namespace {

void bindModelTask(Statement &s, const CModelDownTask &task)
{
    s.bind(":downId", task.downId);
    s.bind(":taskId", task.taskId);
    s.bind(":taskName", task.taskName);
    s.bind(":modelUrl", task.modelUrl);
    s.bind(":orderSn", task.orderSn);
    s.bind(":savePath", task.savePath);
    // Always binds the current user's uid, never task.uid.
    s.bind(":uid", uid());
    s.bind(":percent", task.percent);
}

} // namespace

bool CTaskDB::insertModelTask(const CModelDownTask &task) const
{
    Statement s("insert into ModelDownTask(downId,taskId,taskName,modelUrl,orderSn,savePath,uid,percent) "
                "values(:downId,:taskId,:taskName,:modelUrl,:orderSn,:savePath,:uid,:percent)",
                "保存模型下载");
    bindModelTask(s, task);
    return s.exec();
}

bool CTaskDB::updateModelTask(const CModelDownTask &task) const
{
    Statement s("update ModelDownTask set taskId=:taskId,taskName=:taskName,modelUrl=:modelUrl,orderSn=:orderSn,"
                "savePath=:savePath,percent=:percent where uid=:uid and downId=:downId",
                "更新模型下载");
    bindModelTask(s, task);
    return s.exec();
}

bool CTaskDB::deleteModelTask(const CModelDownTask &task) const
{
    // Matched by taskId, while updates match downId, so every download of that task for this user
    // is deleted.
    Statement s("delete from ModelDownTask where uid=:uid and taskId=:taskId", "删除模型下载");
    s.bind(":uid", uid());
    s.bind(":taskId", task.taskId);
    return s.exec();
}
