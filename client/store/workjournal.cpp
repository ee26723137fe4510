/*
 * Records how far each task's submission and each result download has got, in the tables
 * work_journal, work_journal_part and work_journal_download. Each submission step writes the task
 * through CTaskDB together with its journal rows in one transaction via together(). Download rows
 * are written one statement at a time, except in downloadFinished, which pairs the job update with
 * removing the row. entries, storedTask and downloads rebuild the structures from these tables.
 * Every statement except the one in allPackages is limited to the logged-in user's uid.
 */
#include "client/store/workjournal.h"

#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/recordcolumns.h"
#include "client/store/storeconnection.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <initializer_list>

namespace {

QString uid()
{
    return CUser::instance()->uid();
}

struct PhaseText
{
    WorkJournal::Phase phase;
    const char *name;
};

// The stored names of the phases. phaseName and phaseFromName both walk this table, so a new phase
// needs one line here.
const PhaseText phaseTexts[] = {
    {WorkJournal::Phase::Packing, "packing"},     {WorkJournal::Phase::Packed, "packed"},
    {WorkJournal::Phase::Uploading, "uploading"}, {WorkJournal::Phase::Ordering, "ordering"},
    {WorkJournal::Phase::Failed, "failed"},
};

// An unknown or empty stored name reads as Failed.
WorkJournal::Phase phaseFromName(const QString &name)
{
    for (const PhaseText &p : phaseTexts) {
        if (name == QLatin1String(p.name))
            return p.phase;
    }
    return WorkJournal::Phase::Failed;
}

// Prepares and runs one statement with named values on the calling thread's
// connection; a failure is logged.
bool run(const char *sql, const QVariantMap &values, const char *what, QSqlQuery *result = nullptr)
{
    // The query is always built on current(), so a QSqlQuery the caller passes as result is simply
    // overwritten; the connection it was made on does not matter.
    QSqlQuery query(StoreConnection::current());
    if (!StoreConnection::prepare(query, QString::fromLatin1(sql), what))
        return false;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        query.bindValue(it.key(), it.value());
    if (!StoreConnection::exec(query, what))
        return false;
    // Copying the executed query hands its result set to the caller, which then steps through it
    // with next().
    if (result)
        *result = query;
    return true;
}

bool setPhase(const QString &orderSn, WorkJournal::Phase phase)
{
    return run("update work_journal set phase=:phase where uid=:uid and orderSn=:orderSn",
               {{QStringLiteral(":phase"), WorkJournal::phaseName(phase)},
                {QStringLiteral(":uid"), uid()},
                {QStringLiteral(":orderSn"), orderSn}},
               "记录任务进度");
}

// Removes every recorded upload part of the order. begin, packed, uploading, submitted and discard
// call it, so parts of an earlier upload are not mixed with a new one.
bool clearParts(const QString &orderSn)
{
    return run("delete from work_journal_part where uid=:uid and orderSn=:orderSn",
               {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":orderSn"), orderSn}}, "记录任务进度");
}

// Runs the steps in one transaction, in order; the first that fails ends it
// without a commit (rolled back), so they are all written or none.
bool together(std::initializer_list<std::function<bool()>> steps)
{
    // The steps run in list order and stop at the first false. CTaskDB writes inside a step run on
    // the same thread, so they take part in this transaction.
    CTaskDB::Transaction transaction;
    if (!transaction.isActive())
        return false;
    for (const std::function<bool()> &step : steps) {
        if (!step())
            return false;
    }
    return transaction.commit();
}

} // namespace

QString WorkJournal::phaseName(Phase phase)
{
    for (const PhaseText &p : phaseTexts) {
        if (p.phase == phase)
            return QLatin1String(p.name);
    }
    // Reached only by a phase missing from phaseTexts.
    return QStringLiteral("failed");
}

// insert or replace rewrites the whole journal row at Packing even when one exists for this
// orderSn, so package and upload columns from an earlier try are not carried over. clearParts
// drops the earlier try's parts.
bool WorkJournal::begin(const CTask &task, const QString &message) const
{
    return together({
        [&] { return CTaskDB().insertTask(task); },
        [&] {
            return run("insert or replace into work_journal(uid,orderSn,phase,message) "
                       "values(:uid,:orderSn,:phase,:message)",
                       {{QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn},
                        {QStringLiteral(":phase"), phaseName(Phase::Packing)},
                        {QStringLiteral(":message"), message}},
                       "记录任务进度");
        },
        [&] { return clearParts(task.orderSn); },
    });
}

bool WorkJournal::packed(const CTask &task, const QString &package) const
{
    // The package's size and modification time are recorded so that packageUnchanged can later
    // tell whether the file is still the one packed.
    const QFileInfo info(package);
    return together({
        [&] { return CTaskDB().updateTask(task); },
        [&] {
            // uploadId, objectKey and partSize are emptied because a new package needs a new
            // upload.
            return run("update work_journal set phase=:phase,package=:package,packageSize=:size,packageMtime=:mtime,"
                       "uploadId='',objectKey='',partSize=0 where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":phase"), phaseName(Phase::Packed)},
                        {QStringLiteral(":package"), package},
                        {QStringLiteral(":size"), info.size()},
                        {QStringLiteral(":mtime"), info.lastModified().toMSecsSinceEpoch()},
                        {QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn}},
                       "记录任务进度");
        },
        [&] { return clearParts(task.orderSn); },
    });
}

// Records the upload's identity and part size. Parts recorded for any earlier upload are cleared
// so they are not mixed in.
bool WorkJournal::uploading(const CTask &task, const Upload &upload) const
{
    return together({
        [&] { return CTaskDB().updateTaskStatus(task); },
        [&] {
            return run("update work_journal set phase=:phase,uploadId=:uploadId,endpoint=:endpoint,bucket=:bucket,"
                       "bucketHost=:bucketHost,objectKey=:objectKey,partSize=:partSize "
                       "where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":phase"), phaseName(Phase::Uploading)},
                        {QStringLiteral(":uploadId"), upload.uploadId},
                        {QStringLiteral(":endpoint"), upload.endpoint},
                        {QStringLiteral(":bucket"), upload.bucket},
                        {QStringLiteral(":bucketHost"), upload.bucketHost},
                        {QStringLiteral(":objectKey"), upload.objectKey},
                        {QStringLiteral(":partSize"), upload.partSize},
                        {QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn}},
                       "记录任务进度");
        },
        [&] { return clearParts(task.orderSn); },
    });
}

// Keyed by partNumber through insert or replace, so storing the same part again overwrites its
// size and etag. The etag is kept as Latin-1 text, and entries reads it back with toLatin1.
bool WorkJournal::partStored(const CTask &task, int partNumber, const Part &part) const
{
    return together({
        [&] { return CTaskDB().updateTaskStatus(task); },
        [&] {
            return run("insert or replace into work_journal_part(uid,orderSn,partNumber,size,etag) "
                       "values(:uid,:orderSn,:partNumber,:size,:etag)",
                       {{QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn},
                        {QStringLiteral(":partNumber"), partNumber},
                        {QStringLiteral(":size"), part.size},
                        {QStringLiteral(":etag"), QString::fromLatin1(part.etag)}},
                       "记录上传分片");
        },
    });
}

// Apart from the status update, only ossModelPath and fileSize of the task row are written; the
// path is also copied into the journal row.
bool WorkJournal::ordering(const CTask &task) const
{
    return together({
        [&] { return CTaskDB().updateTaskStatus(task); },
        [&] {
            return run("update task set ossModelPath=:path,fileSize=:size where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":path"), task.ossModelPath},
                        {QStringLiteral(":size"), task.fileSize},
                        {QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn}},
                       "记录任务进度");
        },
        [&] {
            return run("update work_journal set phase=:phase,ossModelPath=:path where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":phase"), phaseName(Phase::Ordering)},
                        {QStringLiteral(":path"), task.ossModelPath},
                        {QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn}},
                       "记录任务进度");
        },
    });
}

// Ends the journal: the task and its jobs are written, then the journal row and its parts are
// deleted, all in one transaction. One CTaskDB serves every step.
bool WorkJournal::submitted(const CTask &task) const
{
    const CTaskDB store;
    return together({
        [&] { return store.updateTask(task); },
        [&] {
            for (const CJob &job : task.jobs) {
                // A repeated job request gets the jobs of the first one again.
                if (!store.jobExists(job) && !store.insertJob(job))
                    return false;
            }
            return true;
        },
        [&] {
            return run("delete from work_journal where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":orderSn"), task.orderSn}}, "记录任务进度");
        },
        [&] { return clearParts(task.orderSn); },
    });
}

// Only the task's statusText is written, not its status. The journal row stays, with phase failed
// and the reason, and its parts are kept.
bool WorkJournal::failed(const CTask &task, const QString &reason) const
{
    return together({
        [&] {
            return run("update task set statusText=:reason where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":reason"), reason},
                        {QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn}},
                       "记录任务进度");
        },
        [&] {
            return run("update work_journal set phase=:phase,failure=:reason where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":phase"), phaseName(Phase::Failed)},
                        {QStringLiteral(":reason"), reason},
                        {QStringLiteral(":uid"), uid()},
                        {QStringLiteral(":orderSn"), task.orderSn}},
                       "记录任务进度");
        },
    });
}

// Deletes the task itself as well as its journal row and its parts.
bool WorkJournal::discard(const CTask &task) const
{
    return together({
        [&] { return CTaskDB().deleteTask(task); },
        [&] {
            return run("delete from work_journal where uid=:uid and orderSn=:orderSn",
                       {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":orderSn"), task.orderSn}}, "记录任务进度");
        },
        [&] { return clearParts(task.orderSn); },
    });
}

// run replaces the default-constructed query on success. A failed statement and a missing row both
// give false.
bool WorkJournal::contains(const QString &orderSn) const
{
    QSqlQuery query;
    return run("select 1 from work_journal where uid=:uid and orderSn=:orderSn",
               {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":orderSn"), orderSn}}, "读取任务进度", &query)
        && query.next();
}

// A missing row or a failed read gives a default CTask; otherwise the row is read with the task
// column table and then completed.
CTask WorkJournal::storedTask(const QString &orderSn) const
{
    QSqlQuery row;
    if (!run("select * from task where uid=:uid and orderSn=:orderSn",
             {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":orderSn"), orderSn}}, "读取任务", &row)
        || !row.next())
        return CTask();
    CTask task = readColumns(RecordRow(row), taskColumns());
    completeTaskFromRow(task);
    return task;
}

// Works in two passes: first the journal rows in orderSn order, then one part query per entry. A
// failed part query leaves that entry without parts instead of dropping it.
QList<WorkJournal::Entry> WorkJournal::entries() const
{
    QList<Entry> list;
    QSqlQuery rows;
    if (!run("select * from work_journal where uid=:uid order by orderSn", {{QStringLiteral(":uid"), uid()}},
             "读取任务进度", &rows))
        return list;
    while (rows.next()) {
        Entry e;
        e.orderSn = rows.value(QStringLiteral("orderSn")).toString();
        e.phase = phaseFromName(rows.value(QStringLiteral("phase")).toString());
        e.message = rows.value(QStringLiteral("message")).toString();
        e.package = rows.value(QStringLiteral("package")).toString();
        e.packageSize = rows.value(QStringLiteral("packageSize")).toLongLong();
        e.packageMtime = rows.value(QStringLiteral("packageMtime")).toLongLong();
        e.upload.uploadId = rows.value(QStringLiteral("uploadId")).toString();
        e.upload.endpoint = rows.value(QStringLiteral("endpoint")).toString();
        e.upload.bucket = rows.value(QStringLiteral("bucket")).toString();
        e.upload.bucketHost = rows.value(QStringLiteral("bucketHost")).toString();
        e.upload.objectKey = rows.value(QStringLiteral("objectKey")).toString();
        e.upload.partSize = rows.value(QStringLiteral("partSize")).toLongLong();
        e.ossModelPath = rows.value(QStringLiteral("ossModelPath")).toString();
        e.failure = rows.value(QStringLiteral("failure")).toString();
        list.append(e);
    }
    for (Entry &e : list) {
        QSqlQuery parts;
        if (!run("select partNumber,size,etag from work_journal_part where uid=:uid and orderSn=:orderSn",
                 {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":orderSn"), e.orderSn}}, "读取任务进度", &parts))
            continue;
        while (parts.next()) {
            Part p;
            p.size = parts.value(1).toLongLong();
            p.etag = parts.value(2).toString().toLatin1();
            e.parts.insert(parts.value(0).toInt(), p);
        }
    }
    return list;
}

// Not filtered by uid: returns the packages of every user's journal rows, skipping empty ones.
QStringList WorkJournal::allPackages()
{
    QStringList packages;
    QSqlQuery rows;
    if (!run("select package from work_journal where package<>''", {}, "读取任务进度", &rows))
        return packages;
    while (rows.next())
        packages.append(rows.value(0).toString());
    return packages;
}

// The size and the millisecond modification time must both match. Example: a file with the
// recorded size but a later modification time gives false. An empty path gives false before the
// file system is touched.
bool WorkJournal::packageUnchanged(const Entry &entry)
{
    const QFileInfo info(entry.package);
    return !entry.package.isEmpty() && info.isFile() && info.size() == entry.packageSize
        && info.lastModified().toMSecsSinceEpoch() == entry.packageMtime;
}

// --- Result downloads ----------------------------------------------------------------

bool WorkJournal::downloadStarted(const Download &download) const
{
    // insert or replace: starting the same jobId again replaces its row. total is not among these
    // columns, so an earlier total is not carried over until downloadProgress writes one.
    return run("insert or replace into work_journal_download(uid,jobId,taskId,address,folder,tempFile,bytes,etag) "
               "values(:uid,:jobId,:taskId,:address,:folder,:tempFile,:bytes,:etag)",
               {{QStringLiteral(":uid"), uid()},
                {QStringLiteral(":jobId"), download.jobId},
                {QStringLiteral(":taskId"), download.taskId},
                {QStringLiteral(":address"), download.address},
                {QStringLiteral(":folder"), download.folder},
                {QStringLiteral(":tempFile"), download.tempFile},
                {QStringLiteral(":bytes"), download.bytes},
                {QStringLiteral(":etag"), QString::fromLatin1(download.etag)}},
               "记录下载进度");
}

bool WorkJournal::downloadProgress(const QString &jobId, qint64 bytes, const QByteArray &etag, qint64 total) const
{
    // Updates an existing row only. When there is no row for the jobId it changes nothing and
    // still returns true.
    return run("update work_journal_download set bytes=:bytes,etag=:etag,total=:total where uid=:uid and jobId=:jobId",
               {{QStringLiteral(":bytes"), bytes},
                {QStringLiteral(":total"), total},
                {QStringLiteral(":etag"), QString::fromLatin1(etag)},
                {QStringLiteral(":uid"), uid()},
                {QStringLiteral(":jobId"), jobId}},
               "记录下载进度");
}

// Drops the row without touching the job, unlike downloadFinished.
bool WorkJournal::downloadEnded(const QString &jobId) const
{
    return run("delete from work_journal_download where uid=:uid and jobId=:jobId",
               {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":jobId"), jobId}}, "记录下载进度");
}

bool WorkJournal::downloadFinished(const CJob &job) const
{
    const CTaskDB store;
    return together({
        [&] {
            // A task deleted meanwhile keeps its rows as they are.
            return store.getTask(job.TaskId).taskId.isEmpty() || store.updateJobStatusPath(job);
        },
        [&] {
            return run("delete from work_journal_download where uid=:uid and jobId=:jobId",
                       {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":jobId"), job.JobId}}, "记录下载进度");
        },
    });
}

QStringList WorkJournal::tasksLeftDownloading() const
{
    QStringList ids;
    QSqlQuery rows(StoreConnection::current());
    // Returns the ids of this user's tasks that are not deleted and still have the Downloading
    // status.
    if (!run("select taskId from task where uid=:uid and status=:status and DelFlag=0",
             {{QStringLiteral(":uid"), uid()}, {QStringLiteral(":status"), int(CTask::Downloading)}}, "读取任务", &rows))
        return ids;
    while (rows.next())
        ids << rows.value(0).toString();
    return ids;
}

QList<WorkJournal::Download> WorkJournal::downloads(const QString &jobId) const
{
    QList<Download> list;
    // Download threads read their rows too: their own connection.
    QSqlQuery rows(StoreConnection::current());
    // An empty jobId lists all of the user's downloads, ordered by taskId and then jobId; a
    // non-empty one returns only that job's rows.
    const bool one = !jobId.isEmpty();
    QVariantMap values {{QStringLiteral(":uid"), uid()}};
    if (one)
        values.insert(QStringLiteral(":jobId"), jobId);
    if (!run(one ? "select * from work_journal_download where uid=:uid and jobId=:jobId"
                 : "select * from work_journal_download where uid=:uid order by taskId,jobId",
             values, "读取下载进度", &rows))
        return list;
    while (rows.next()) {
        Download d;
        d.jobId = rows.value(QStringLiteral("jobId")).toString();
        d.taskId = rows.value(QStringLiteral("taskId")).toString();
        d.address = rows.value(QStringLiteral("address")).toString();
        d.folder = rows.value(QStringLiteral("folder")).toString();
        d.tempFile = rows.value(QStringLiteral("tempFile")).toString();
        d.bytes = rows.value(QStringLiteral("bytes")).toLongLong();
        d.etag = rows.value(QStringLiteral("etag")).toString().toLatin1();
        d.total = rows.value(QStringLiteral("total")).toLongLong();
        list.append(d);
    }
    return list;
}
