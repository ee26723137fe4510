#include "client/store/db_upgrade.h"

#include "client/store/storeconnection.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

const char probeSql[] = "SELECT * FROM sqlite_master WHERE type = :type AND name = :name";

// Runs the probe; true with `createText` filled when the table (or, with
// type "index", the index) exists.
bool probeSchema(const char *type, const QString &table, QString *createText)
{
    QSqlQuery query(StoreConnection::current());
    if (!StoreConnection::prepare(query, QString::fromLatin1(probeSql), "读取表结构"))
        return false;
    query.bindValue(QStringLiteral(":type"), QLatin1String(type));
    query.bindValue(QStringLiteral(":name"), table);
    if (!StoreConnection::exec(query, "读取表结构") || !query.next())
        return false;
    if (createText)
        *createText = query.value(QStringLiteral("sql")).toString();
    return true;
}

struct ColumnStep
{
    const char *table;
    const char *column;
    const char *statement;
};

// Each later column with the statement that adds it, in release order.
const ColumnStep columnSteps[] = {
    {"task", "HasFinish", "ALTER TABLE task ADD 'HasFinish' INTEGER (1) DEFAULT (1)"},
    {"task", "DelFlag", "ALTER TABLE task ADD 'DelFlag' INTEGER (1) DEFAULT (0)"},
    {"settings", "notwarn", "ALTER TABLE settings ADD 'notwarn' INTEGER (1) DEFAULT (0)"},
    {"task", "isRenderID", "ALTER TABLE task ADD 'isRenderID' INTEGER (1) DEFAULT (0)"},
    {"task", "isAO", "ALTER TABLE task ADD 'isAO' INTEGER (1) DEFAULT (0)"},
    {"task", "framesString", "ALTER TABLE task ADD 'framesString' Text DEFAULT ('')"},
    {"task", "ShareOk", "ALTER TABLE task ADD 'ShareOk' INTEGER (1) DEFAULT (0)"},
    {"task", "DownOk", "ALTER TABLE task ADD 'DownOk' INTEGER (1) DEFAULT (1)"},
    {"task_detail", "ShareOk", "ALTER TABLE task_detail ADD 'ShareOk' INTEGER (1) DEFAULT (0)"},
    {"settings", "skin", "ALTER TABLE settings ADD 'skin' Text DEFAULT ('default')"},
    {"task", "ModelExist", "ALTER TABLE task ADD 'ModelExist' INTEGER (1) DEFAULT (0)"},
};

const char modelDownTaskSql[] =
    "CREATE TABLE ModelDownTask (id       INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
    "downId   VARCHAR,taskId   VARCHAR UNIQUE NOT NULL,taskName VARCHAR,modelUrl VARCHAR,"
    "orderSn  VARCHAR NOT NULL,savePath VARCHAR,uid      VARCHAR NOT NULL,"
    "percent  INTEGER (1) DEFAULT (0))";

// The task pages are read by user, newest order number first. Without this
// index every page sorts the user's whole task table, so opening a tab
// slows down with the number of stored tasks.
const char taskPageIndexName[] = "task_uid_orderSn";
const char taskPageIndexSql[] = "CREATE INDEX task_uid_orderSn ON task (uid, orderSn)";

struct IndexStep
{
    const char *name;
    const char *statement;
};

// The synchronisation looks up every job of an answer by its id, reads a
// task's jobs by task id and finds tasks by task id for each pushed status
// change. Without these indexes each look-up scans its whole table, so a
// full load of many tasks grows with the square of their number.
const IndexStep syncIndexSteps[] = {
    {"task_detail_JobId", "CREATE INDEX task_detail_JobId ON task_detail (JobId)"},
    {"task_detail_taskId", "CREATE INDEX task_detail_taskId ON task_detail (taskId)"},
    {"task_taskId", "CREATE INDEX task_taskId ON task (taskId)"},
};

// The journal of work in flight (WorkJournal): a submission's row and the
// parts its storage upload has confirmed, kept per user until the service
// answered the job request.
const char workJournalSql[] =
    "CREATE TABLE work_journal (uid TEXT NOT NULL, orderSn TEXT NOT NULL, phase TEXT NOT NULL,"
    "message TEXT DEFAULT (''), package TEXT DEFAULT (''), packageSize INTEGER DEFAULT (0),"
    "packageMtime INTEGER DEFAULT (0), uploadId TEXT DEFAULT (''), endpoint TEXT DEFAULT (''),"
    "bucket TEXT DEFAULT (''), bucketHost TEXT DEFAULT (''), objectKey TEXT DEFAULT (''),"
    "partSize INTEGER DEFAULT (0), ossModelPath TEXT DEFAULT (''), failure TEXT DEFAULT (''),"
    "PRIMARY KEY (uid, orderSn))";
const char workJournalPartSql[] =
    "CREATE TABLE work_journal_part (uid TEXT NOT NULL, orderSn TEXT NOT NULL, partNumber INTEGER NOT NULL,"
    "size INTEGER NOT NULL, etag TEXT NOT NULL, PRIMARY KEY (uid, orderSn, partNumber))";

// Result downloads in flight (WorkJournal::Download), per user and job.
const char workJournalDownloadSql[] =
    "CREATE TABLE work_journal_download (uid TEXT NOT NULL, jobId TEXT NOT NULL, taskId TEXT NOT NULL,"
    "address TEXT DEFAULT (''), folder TEXT DEFAULT (''), tempFile TEXT DEFAULT (''), bytes INTEGER DEFAULT (0),"
    "etag TEXT DEFAULT (''), total INTEGER DEFAULT (-1), PRIMARY KEY (uid, jobId))";

} // namespace

bool DB_Upgrade::hasColumn(const QString &table, const QString &column)
{
    QString createText;
    if (!probeSchema("table", table, &createText))
        return false;
    return createText.contains(column, Qt::CaseSensitive);
}

bool DB_Upgrade::hasTable(const QString &table)
{
    return probeSchema("table", table, nullptr);
}

bool DB_Upgrade::execute(const QString &sql)
{
    QSqlQuery query(StoreConnection::current());
    if (!StoreConnection::prepare(query, sql, "升级数据库"))
        return false;
    StoreConnection::WriteGate turn;
    return StoreConnection::exec(query, "升级数据库");
}

void DB_Upgrade::upgrade()
{
    for (const ColumnStep &step : columnSteps) {
        if (!hasColumn(QLatin1String(step.table), QLatin1String(step.column)))
            execute(QLatin1String(step.statement));
    }
    if (!hasTable(QStringLiteral("ModelDownTask")))
        execute(QLatin1String(modelDownTaskSql));
    if (!hasTable(QStringLiteral("work_journal")))
        execute(QLatin1String(workJournalSql));
    if (!hasTable(QStringLiteral("work_journal_part")))
        execute(QLatin1String(workJournalPartSql));
    if (!hasTable(QStringLiteral("work_journal_download")))
        execute(QLatin1String(workJournalDownloadSql));
    if (!probeSchema("index", QLatin1String(taskPageIndexName), nullptr))
        execute(QLatin1String(taskPageIndexSql));
    for (const IndexStep &step : syncIndexSteps) {
        if (!probeSchema("index", QLatin1String(step.name), nullptr))
            execute(QLatin1String(step.statement));
    }
}
