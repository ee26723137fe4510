#include "client/store/ctaskdb.h"

#include "client/core/cuser.h"
#include "client/store/storeconnection.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QtDebug>

namespace {

const char insertTaskSql[] =
    "insert into task(width,height,cameras,format,useVrmap,vrHeight,vrWidth,vrMode,vrMap,vrlMap,"
    "maxVersion,vrayVersion,taskName,maxFileName,frames,speed,allfile,uid,ossModelPath,fileSize,"
    "orderSn,status,progress,statusText,showProgress,totalTimes,totalPrice,finishTime,jobNum,taskId,"
    "submitTime,SavePath,orderTime,isPre,preHeight,preWidth,HasFinish,DelFlag,isRenderID,isAO,"
    "framesString,ShareOk,DownOk,ModelExist) "
    "values(:width,:height,:cameras,:format,:useVrmap,:vrHeight,:vrWidth,:vrMode,:vrMap,:vrlMap,"
    ":maxVersion,:vrayVersion,:taskName,:maxFileName,:frames,:speed,:allfile,:uid,:ossModelPath,"
    ":fileSize,:orderSn,:status,:progress,:statusText,:showProgress,:totalTimes,:totalPrice,"
    ":finishTime,:jobNum,:taskId,:submitTime,:SavePath,:orderTime,:isPre,:preHeight,:preWidth,"
    ":HasFinish,:DelFlag,:isRenderID,:isAO,:framesString,:ShareOk,:DownOk,:ModelExist)";

const char updateTaskSql[] =
    "update task set width=:width,height=:height,cameras=:cameras,format=:format,useVrmap=:useVrmap,"
    "vrHeight=:vrHeight,vrWidth=:vrWidth,vrMode=:vrMode,vrMap=:vrMap,vrlMap=:vrlMap,"
    "maxVersion=:maxVersion,vrayVersion=:vrayVersion,taskName=:taskName,maxFileName=:maxFileName,"
    "frames=:frames,speed=:speed,allfile=:allfile,ossModelPath=:ossModelPath,fileSize=:fileSize,"
    "taskId=:taskId,status=:status,progress=:progress,statusText=:statusText,"
    "showProgress=:showProgress,totalTimes=:totalTimes,totalPrice=:totalPrice,"
    "finishTime=:finishTime,jobNum=:jobNum,submitTime=:submitTime,SavePath=:SavePath,"
    "orderTime=:orderTime,isPre=:isPre,preHeight=:preHeight,preWidth=:preWidth,"
    "HasFinish=:HasFinish,DelFlag=:DelFlag,isRenderID=:isRenderID,isAO=:isAO,"
    "framesString=:framesString,ShareOk=:ShareOk,DownOk=:DownOk,ModelExist=:ModelExist "
    "where uid=:uid and orderSn=:orderSn";

const char insertJobSql[] =
    "INSERT INTO task_detail(taskId,Camera,Cores,ElapsedMinutes,FinishTime,Frame,Height,JobId,"
    "OssOutput,Price,StartTime,Status,Width,Path,ShareOk) "
    "VALUES(:taskId,:Camera,:Cores,:ElapsedMinutes,:FinishTime,:Frame,:Height,:JobId,:OssOutput,"
    ":Price,:StartTime,:Status,:Width,:Path,:ShareOk)";

const char updateJobSql[] =
    "update task_detail Set Status=:Status,Camera=:Camera,Cores=:Cores,"
    "ElapsedMinutes=:ElapsedMinutes,FinishTime=:FinishTime,Frame=:Frame,Height=:Height,"
    "OssOutput=:OssOutput,Price=:Price,StartTime=:StartTime,Width=:Width,Path=:Path,"
    "ShareOk=:ShareOk  Where JobId=:JobId and taskId=:taskId and Status<5 ";

// A task without a task id yet (being packed) holds NULL there, and "not in"
// a list containing NULL matches nothing; such rows are left out of the list
// so the orphans of deleted tasks really go.
const char purgeOrphanJobsSql[] =
    "delete from task_detail where taskId not in (select taskId from task where taskId is not null)";

QString uid()
{
    return CUser::instance()->uid();
}

// A statement on the calling thread's connection; prepare failures are
// logged and make exec() fail (and be logged) as well.
class Statement
{
public:
    Statement(const QString &sql, const char *what)
        : m_query(StoreConnection::current()), m_what(what)
    {
        m_prepared = StoreConnection::prepare(m_query, sql, what);
        const QString verb = sql.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
        m_write = verb != QLatin1String("select");
    }
    Statement(const char *sql, const char *what) : Statement(QString::fromLatin1(sql), what) {}

    void bind(const char *name, const QVariant &value) { m_query.bindValue(QLatin1String(name), value); }
    bool exec()
    {
        if (!m_prepared)
            return false;
        if (!m_write)
            return StoreConnection::exec(m_query, m_what);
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

// Reads the columns of the current row by name. A column an un-upgraded
// database lacks, or a NULL, gives the record's default.
class Row
{
public:
    explicit Row(const QSqlQuery &query) : m_query(query), m_record(query.record()) {}

    QVariant value(const char *name) const
    {
        const int index = m_record.indexOf(QLatin1String(name));
        return index < 0 ? QVariant() : m_query.value(index);
    }
    int integer(const char *name, int fallback) const
    {
        const QVariant v = value(name);
        return v.isNull() ? fallback : v.toInt();
    }
    double real(const char *name, double fallback) const
    {
        const QVariant v = value(name);
        return v.isNull() ? fallback : v.toDouble();
    }
    QString text(const char *name) const { return value(name).toString(); }
    // Text that does not parse counts as no date-time.
    QDateTime dateTime(const char *name) const
    {
        const QVariant v = value(name);
        if (v.isNull())
            return QDateTime();
        const QDateTime dt = v.toDateTime();
        return dt.isValid() ? dt : QDateTime();
    }

private:
    const QSqlQuery &m_query;
    QSqlRecord m_record;
};

CTask taskFromRow(const Row &row)
{
    const CTask d;
    CTask t;
    t.id = row.integer("id", d.id);
    t.width = row.integer("width", d.width);
    t.height = row.integer("height", d.height);
    t.cameras = stringListFromText(row.text("cameras"));
    t.format = row.text("format");
    t.useVrmap = row.text("useVrmap");
    t.vrHeight = row.text("vrHeight");
    t.vrWidth = row.text("vrWidth");
    t.vrMode = row.text("vrMode");
    t.vrMap = row.text("vrMap");
    t.vrlMap = row.text("vrlMap");
    t.maxVersion = row.text("maxVersion");
    t.vrayVersion = row.text("vrayVersion");
    t.taskName = row.text("taskName");
    t.maxFileName = row.text("maxFileName");
    t.frames = intListFromText(row.text("frames"));
    t.speed = row.integer("speed", d.speed);
    t.allfile = stringListFromText(row.text("allfile"));
    // The row's uid is not read: a record always belongs to the logged-in user.
    t.uid = uid();
    t.ossModelPath = row.text("ossModelPath");
    t.fileSize = row.text("fileSize");
    t.orderSn = row.text("orderSn");
    t.status = row.integer("status", d.status);
    t.progress = row.integer("progress", d.progress);
    t.statusText = row.text("statusText");
    t.showProgress = row.text("showProgress").toInt();
    t.totalTimes = row.real("totalTimes", d.totalTimes);
    t.totalPrice = row.real("totalPrice", d.totalPrice);
    t.submitTime = row.dateTime("submitTime");
    t.finishTime = row.dateTime("finishTime");
    if (!t.finishTime.isValid())
        t.finishTime = t.submitTime;
    t.jobNum = row.integer("jobNum", d.jobNum);
    t.taskId = row.text("taskId");
    t.SavePath = row.text("SavePath");
    t.orderTime = row.text("orderTime");
    t.isPre = row.integer("isPre", d.isPre);
    t.preHeight = row.integer("preHeight", d.preHeight);
    t.preWidth = row.integer("preWidth", d.preWidth);
    t.HasFinish = row.integer("HasFinish", d.HasFinish);
    t.DelFlag = row.integer("DelFlag", d.DelFlag);
    t.isRenderID = row.integer("isRenderID", d.isRenderID);
    t.isAO = row.integer("isAO", d.isAO);
    t.framesString = row.text("framesString");
    t.ShareOk = row.integer("ShareOk", d.ShareOk);
    t.DownOk = row.integer("DownOk", d.DownOk);
    t.ModelExist = row.integer("ModelExist", d.ModelExist);
    t.IsAnim = t.frames.size() > 1 ? 1 : 0;
    return t;
}

CJob jobFromRow(const Row &row)
{
    const CJob d;
    CJob j;
    j.TaskId = row.text("taskId");
    j.Camera = row.text("Camera");
    j.Cores = row.integer("Cores", d.Cores);
    j.ElapsedMinutes = row.real("ElapsedMinutes", d.ElapsedMinutes);
    j.FinishTime = row.dateTime("FinishTime");
    j.Frame = row.text("Frame");
    j.Height = row.integer("Height", d.Height);
    j.Width = row.integer("Width", d.Width);
    j.JobId = row.text("JobId");
    j.OssOutput = row.text("OssOutput");
    j.Price = row.real("Price", d.Price);
    j.StartTime = row.dateTime("StartTime");
    j.Status = row.integer("Status", d.Status);
    j.Path = row.text("Path");
    j.ShareOk = row.integer("ShareOk", d.ShareOk);
    return j;
}

QVariant dateValue(const QDateTime &dt)
{
    // A null date-time is stored as NULL, which reads back as "no date-time".
    return dt.isValid() ? QVariant(dt) : QVariant(QVariant::DateTime);
}

void bindTask(Statement &s, const CTask &t)
{
    s.bind(":width", t.width);
    s.bind(":height", t.height);
    s.bind(":cameras", listText(t.cameras));
    s.bind(":format", t.format);
    s.bind(":useVrmap", t.useVrmap);
    s.bind(":vrHeight", t.vrHeight);
    s.bind(":vrWidth", t.vrWidth);
    s.bind(":vrMode", t.vrMode);
    s.bind(":vrMap", t.vrMap);
    s.bind(":vrlMap", t.vrlMap);
    s.bind(":maxVersion", t.maxVersion);
    s.bind(":vrayVersion", t.vrayVersion);
    s.bind(":taskName", t.taskName);
    s.bind(":maxFileName", t.maxFileName);
    s.bind(":frames", listText(t.frames));
    s.bind(":speed", t.speed);
    s.bind(":allfile", listText(t.allfile));
    s.bind(":uid", uid());
    s.bind(":ossModelPath", t.ossModelPath);
    s.bind(":fileSize", t.fileSize);
    s.bind(":orderSn", t.orderSn);
    s.bind(":status", t.status);
    s.bind(":progress", t.progress);
    s.bind(":statusText", t.statusText);
    s.bind(":showProgress", QString::number(t.showProgress));
    s.bind(":totalTimes", t.totalTimes);
    s.bind(":totalPrice", t.totalPrice);
    s.bind(":finishTime", dateValue(t.finishTime));
    s.bind(":jobNum", t.jobNum);
    s.bind(":taskId", t.taskId);
    s.bind(":submitTime", dateValue(t.submitTime));
    s.bind(":SavePath", t.SavePath);
    s.bind(":orderTime", t.orderTime);
    s.bind(":isPre", t.isPre);
    s.bind(":preHeight", t.preHeight);
    s.bind(":preWidth", t.preWidth);
    s.bind(":HasFinish", t.HasFinish);
    s.bind(":DelFlag", t.DelFlag);
    s.bind(":isRenderID", t.isRenderID);
    s.bind(":isAO", t.isAO);
    s.bind(":framesString", t.framesString);
    s.bind(":ShareOk", t.ShareOk);
    s.bind(":DownOk", t.DownOk);
    s.bind(":ModelExist", t.ModelExist);
}

void bindJob(Statement &s, const CJob &j)
{
    s.bind(":taskId", j.TaskId);
    s.bind(":Camera", j.Camera);
    s.bind(":Cores", j.Cores);
    s.bind(":ElapsedMinutes", j.ElapsedMinutes);
    s.bind(":FinishTime", dateValue(j.FinishTime));
    s.bind(":Frame", j.Frame);
    s.bind(":Height", j.Height);
    s.bind(":JobId", j.JobId);
    s.bind(":OssOutput", j.OssOutput);
    s.bind(":Price", j.Price);
    s.bind(":StartTime", dateValue(j.StartTime));
    s.bind(":Status", j.Status);
    s.bind(":Width", j.Width);
    s.bind(":Path", j.Path);
    s.bind(":ShareOk", j.ShareOk);
}

QList<CTask> readTasks(Statement &s)
{
    QList<CTask> tasks;
    if (!s.exec())
        return tasks;
    const Row row(s.query());
    while (s.query().next())
        tasks.append(taskFromRow(row));
    return tasks;
}

bool anyRow(Statement &s)
{
    return s.exec() && s.query().next();
}

// Statement prefixes of the task pages and counts, by list type.
const char *pagePrefix(int type)
{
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

QString savepointName(int level)
{
    return QStringLiteral("skyrend_merge_%1").arg(level);
}

} // namespace

// --- Transaction -------------------------------------------------------------

CTaskDB::Transaction::Transaction()
    : m_gate(std::make_unique<StoreConnection::WriteGate>()), m_db(StoreConnection::current())
{
    int &depth = StoreConnection::transactionDepth();
    m_level = depth;
    QSqlQuery query(m_db);
    const QString sql = m_level == 0 ? QStringLiteral("BEGIN IMMEDIATE")
                                     : QStringLiteral("SAVEPOINT ") + savepointName(m_level);
    if (!query.exec(sql)) {
        StoreConnection::logFailure(query, "开始事务");
        m_gate.reset();
        return;
    }
    m_active = true;
    ++depth;
}

CTaskDB::Transaction::~Transaction()
{
    if (m_active)
        rollback();
}

bool CTaskDB::Transaction::commit()
{
    if (!m_active)
        return false;
    QSqlQuery query(m_db);
    const QString sql = m_level == 0 ? QStringLiteral("COMMIT")
                                     : QStringLiteral("RELEASE SAVEPOINT ") + savepointName(m_level);
    if (!query.exec(sql)) {
        StoreConnection::logFailure(query, "提交事务");
        rollback();
        return false;
    }
    finish();
    return true;
}

void CTaskDB::Transaction::finish()
{
    m_active = false;
    --StoreConnection::transactionDepth();
    m_gate.reset();
}

void CTaskDB::Transaction::rollback()
{
    if (!m_active)
        return;
    QSqlQuery query(m_db);
    if (m_level == 0) {
        if (!query.exec(QStringLiteral("ROLLBACK")))
            StoreConnection::logFailure(query, "回滚事务");
    } else {
        const QString name = savepointName(m_level);
        if (!query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name)
            || !query.exec(QStringLiteral("RELEASE SAVEPOINT ") + name))
            StoreConnection::logFailure(query, "回滚事务");
    }
    finish();
}

// --- Tasks -------------------------------------------------------------------

bool CTaskDB::insertTask(const CTask &task) const
{
    Statement s(insertTaskSql, "插入任务");
    bindTask(s, task);
    return s.exec();
}

bool CTaskDB::updateTask(const CTask &task) const
{
    Statement s(updateTaskSql, "更新任务");
    bindTask(s, task);
    return s.exec();
}

bool CTaskDB::updateTaskStatus(const CTask &task) const
{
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
        processPendingEvents();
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
    Statement row("delete from task where uid=:uid and orderSn=:orderSn", "删除任务");
    row.bind(":uid", uid());
    row.bind(":orderSn", task.orderSn);
    const bool rowOk = row.exec();
    // The jobs go even when the task row could not be deleted.
    Statement jobs("delete from task_detail where taskId=:taskId", "删除任务作业");
    jobs.bind(":taskId", task.taskId);
    const bool jobsOk = jobs.exec();
    return rowOk && jobsOk;
}

bool CTaskDB::markTaskDeleted(const CTask &task) const
{
    Statement s("update task set DelFlag=1 where uid=:uid and orderSn=:orderSn", "标记任务删除");
    s.bind(":uid", uid());
    s.bind(":orderSn", task.orderSn);
    return s.exec();
}

bool CTaskDB::markFinishedDeleted() const
{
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
    while (s.query().next())
        ids.append(s.query().value(0).toString());
    return ids;
}

bool CTaskDB::purgeDeletedTasks() const
{
    Statement rows("delete from task where uid=:uid and DelFlag=1", "清除已删除任务");
    rows.bind(":uid", uid());
    const bool rowsOk = rows.exec();
    Statement jobs(purgeOrphanJobsSql, "清除无主作业");
    const bool jobsOk = jobs.exec();
    return rowsOk && jobsOk;
}

bool CTaskDB::purgeInterruptedTasks() const
{
    Statement rows("delete from task where uid=:uid and status<0", "清除中断的任务");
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
    if (!s.exec() || !s.query().next())
        return CTask();
    return taskFromRow(Row(s.query()));
}

QList<CTask> CTaskDB::getRunningTasks() const
{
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
    if (!s.exec() || !s.query().next())
        return -1;
    return s.query().value(0).toInt();
}

bool CTaskDB::taskExistsByOrder(const CTask &task) const
{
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
    const Row row(s.query());
    while (s.query().next())
        jobs.append(jobFromRow(row));
    return jobs;
}

void CTaskDB::loadJobs(CTask &task) const
{
    if (task.jobsLoaded || task.taskId.isEmpty())
        return;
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
    Statement s(insertJobSql, "插入作业");
    bindJob(s, job);
    return s.exec();
}

bool CTaskDB::updateJob(const CJob &job) const
{
    Statement s(updateJobSql, "更新作业");
    bindJob(s, job);
    return s.exec();
}

bool CTaskDB::updateJobStatusPath(const CJob &job) const
{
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
    if (taskIds.isEmpty())
        return true;
    Transaction transaction;
    if (!transaction.isActive())
        return false;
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

// Only the columns the service's task object carries. The status keeps a
// stored 3 or 4 when the service reports 2: the results on this machine are
// the client's own state.
const char updateServiceTaskSql[] =
    "update task set width=:width,height=:height,cameras=:cameras,useVrmap=:useVrmap,"
    "taskName=:taskName,maxFileName=:maxFileName,frames=:frames,speed=:speed,fileSize=:fileSize,"
    "taskId=:taskId,status=case when status in (3,4) and :serviceStatus=2 then status else :status end,"
    "totalTimes=:totalTimes,totalPrice=:totalPrice,finishTime=:finishTime,jobNum=:jobNum,"
    "submitTime=:submitTime,orderTime=:orderTime,isPre=:isPre,preHeight=:preHeight,"
    "preWidth=:preWidth,HasFinish=:HasFinish,isRenderID=:isRenderID,isAO=:isAO,"
    "framesString=:framesString,ShareOk=:ShareOk,DownOk=:DownOk,ModelExist=:ModelExist "
    "where uid=:uid and orderSn=:orderSn";

void bindServiceTask(Statement &s, const CTask &t)
{
    s.bind(":width", t.width);
    s.bind(":height", t.height);
    s.bind(":cameras", listText(t.cameras));
    s.bind(":useVrmap", t.useVrmap);
    s.bind(":taskName", t.taskName);
    s.bind(":maxFileName", t.maxFileName);
    s.bind(":frames", listText(t.frames));
    s.bind(":speed", t.speed);
    s.bind(":fileSize", t.fileSize);
    s.bind(":taskId", t.taskId);
    s.bind(":serviceStatus", t.status);
    s.bind(":status", t.status);
    s.bind(":totalTimes", t.totalTimes);
    s.bind(":totalPrice", t.totalPrice);
    s.bind(":finishTime", dateValue(t.finishTime));
    s.bind(":jobNum", t.jobNum);
    s.bind(":submitTime", dateValue(t.submitTime));
    s.bind(":orderTime", t.orderTime);
    s.bind(":isPre", t.isPre);
    s.bind(":preHeight", t.preHeight);
    s.bind(":preWidth", t.preWidth);
    s.bind(":HasFinish", t.HasFinish);
    s.bind(":isRenderID", t.isRenderID);
    s.bind(":isAO", t.isAO);
    s.bind(":framesString", t.framesString);
    s.bind(":ShareOk", t.ShareOk);
    s.bind(":DownOk", t.DownOk);
    s.bind(":ModelExist", t.ModelExist);
    s.bind(":uid", uid());
    s.bind(":orderSn", t.orderSn);
}

} // namespace

struct CTaskDB::MergeWriter::Impl
{
    Statement jobExists{"select JobId from task_detail where JobId=:JobId", "查询作业"};
    Statement insertJob{insertJobSql, "插入作业"};
    Statement updateJob{updateJobSql, "更新作业"};
    Statement taskExists{"select id from task where orderSn=:orderSn and uid=:uid", "查询订单"};
    Statement insertTask{insertTaskSql, "插入任务"};
    Statement updateTask{updateServiceTaskSql, "更新任务"};
    QString user = uid();
};

CTaskDB::MergeWriter::MergeWriter() : d(std::make_unique<Impl>())
{
    // Rows are only ever read forwards; without this Qt keeps a cache of
    // every row read, which costs a whole answer's worth of look-ups.
    for (Statement *s : {&d->jobExists, &d->insertJob, &d->updateJob, &d->taskExists, &d->insertTask, &d->updateTask})
        s->query().setForwardOnly(true);
}

CTaskDB::MergeWriter::~MergeWriter() = default;

bool CTaskDB::MergeWriter::jobExists(const QString &jobId, bool *exists)
{
    d->jobExists.bind(":JobId", jobId);
    if (!d->jobExists.exec())
        return false;
    *exists = d->jobExists.query().next();
    d->jobExists.query().finish();
    return true;
}

bool CTaskDB::MergeWriter::insertJob(const CJob &job)
{
    bindJob(d->insertJob, job);
    return d->insertJob.exec();
}

bool CTaskDB::MergeWriter::updateJob(const CJob &job)
{
    bindJob(d->updateJob, job);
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
    bindTask(d->insertTask, task);
    return d->insertTask.exec();
}

bool CTaskDB::MergeWriter::updateServiceTask(const CTask &task)
{
    bindServiceTask(d->updateTask, task);
    return d->updateTask.exec();
}
