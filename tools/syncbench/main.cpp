// syncbench [tasks] [jobs]: starts the service simulator with `tasks` tasks
// of `jobs` jobs each (10000 x 5 by default) and runs the client's first
// full load (the answer read as a stream, each record written as it is
// read) into a fresh render.db twice, measuring the GUI thread's longest
// gap and the peak memory against the answer's size. Then, step by step:
// the request, the streamed reading into records, the store write of those
// records (the merge's writes) and, in the same run, a plain sqlite3 import
// of the same rows into a copy of the same empty database (one
// transaction, statements prepared once) as the yardstick for the write;
// the two databases are then compared row by row. SYNCBENCH_GAPS=1 lists
// every GUI-thread gap over 40 ms with its time into the load.

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/net/startuplookups.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/ctasksyncresult.h"
#include "client/tracking/taskanswerreader.h"
#include "client/tracking/tasksyncthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sqlite3.h>

namespace {

// Runs the servicesim program that sits next to this tool as a child process and talks to its
// control port over local HTTP. start must succeed before control is used, because m_control stays
// 0 until then. The destructor stops the child only if it is still running.
class Simulator
{
public:
    // Gives the child 5 s to start and up to 20 s to print "ready". It then reads the control port
    // from ports.json in `dir` and points the client at the simulator's client.ini. It returns
    // false at whichever of these steps fails.
    bool start(const QString &dir)
    {
        m_dir = dir;
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/servicesim");
        m_process.start(program, {QStringLiteral("--dir"), dir});
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        // Output is gathered across reads, so the "ready\n" marker is found even when it arrives
        // split over two reads. The loop also ends early if the child exits.
        while (!out.contains("ready\n") && timer.elapsed() < 20000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        QFile ports(dir + QStringLiteral("/ports.json"));
        if (!out.contains("ready\n") || !ports.open(QIODevice::ReadOnly))
            return false;
        // A missing or non-numeric "control" key leaves the port at 0.
        m_control = QJsonDocument::fromJson(ports.readAll()).object().value(QLatin1String("control")).toInt();
        // The variable is set first, so Constants::reload and the host lookup run only after it
        // points at the simulator's client.ini.
        qputenv("SKYREND_CONFIG", QFile::encodeName(dir + QStringLiteral("/client.ini")));
        Constants::reload();
        StartupLookups::resolveServiceHosts();
        return true;
    }
    // Sends SIGTERM and waits up to 10 s for the child to exit, so a started simulator is never
    // left running after the bench returns.
    ~Simulator()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(10000);
    }
    // Sends `body` as JSON with any HTTP verb and blocks in a local event loop until the reply
    // finishes. It returns the reply parsed as a JSON object, or an empty object when the reply is
    // not one.
    QJsonObject control(const QByteArray &verb, const QString &path, const QJsonObject &body)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_control).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_nam.sendCustomRequest(request, verb, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The wait is capped at 600,000 ms (ten minutes), which leaves room for large seeding
        // requests.
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

private:
    QString m_dir;
    QProcess m_process;
    // Port of the simulator's control endpoint, read from ports.json by start.
    int m_control = 0;
    QNetworkAccessManager m_nam;
};

// A text column as Qt's driver stores a QString: NULL for a null string.
void bindText(sqlite3_stmt *s, int i, const QString &v)
{
    // A null QString binds SQL NULL, while an empty non-null QString binds an empty text value.
    // The two stay distinct, as they do in Qt's driver.
    if (v.isNull()) {
        sqlite3_bind_null(s, i);
        return;
    }
    const QByteArray u = v.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `u` is destroyed when
    // this function returns.
    sqlite3_bind_text(s, i, u.constData(), u.size(), SQLITE_TRANSIENT);
}

// An invalid date binds NULL. Any other date goes through bindText as ISO-8601 text with
// milliseconds.
void bindDate(sqlite3_stmt *s, int i, const QDateTime &v)
{
    if (!v.isValid()) {
        sqlite3_bind_null(s, i);
        return;
    }
    bindText(s, i, v.toString(Qt::ISODateWithMs));
}

// The plain import: the same rows as the store writes (every column of
// its inserts, with the same values), one transaction, statements
// prepared once and bound by position.
bool plainImport(const QString &path, const CTaskSyncResult &result, const QString &uid, double *ms)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    QElapsedTimer clock;
    // The clock starts before BEGIN and is read after COMMIT or ROLLBACK. The time therefore
    // covers the prepares, every step and the commit, but not opening or closing the file.
    clock.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *task = nullptr;
    sqlite3_stmt *job = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into task(width,height,cameras,format,useVrmap,vrHeight,vrWidth,vrMode,vrMap,vrlMap,"
                       "maxVersion,vrayVersion,taskName,maxFileName,frames,speed,allfile,uid,ossModelPath,fileSize,"
                       "orderSn,status,progress,statusText,showProgress,totalTimes,totalPrice,finishTime,jobNum,taskId,"
                       "submitTime,SavePath,orderTime,isPre,preHeight,preWidth,HasFinish,DelFlag,isRenderID,isAO,"
                       "framesString,ShareOk,DownOk,ModelExist) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
                       "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &task, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO task_detail(taskId,Camera,Cores,ElapsedMinutes,FinishTime,Frame,Height,JobId,"
                       "OssOutput,Price,StartTime,Status,Width,Path,ShareOk) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &job, nullptr);
    // If either prepare failed, neither loop binds anything and the transaction is rolled back.
    bool ok = task && job;
    for (int g = 0; ok && g < result.groups.size(); ++g) {
        // Each job is taken by copy, so a job with an empty TaskId can take its group's task id
        // without changing `result`. Job rows are written before task rows.
        for (CJob j : result.groups.at(g).second) {
            if (j.TaskId.isEmpty())
                j.TaskId = result.groups.at(g).first;
            bindText(job, 1, j.TaskId);
            bindText(job, 2, j.Camera);
            sqlite3_bind_int(job, 3, j.Cores);
            sqlite3_bind_double(job, 4, j.ElapsedMinutes);
            bindDate(job, 5, j.FinishTime);
            bindText(job, 6, j.Frame);
            sqlite3_bind_int(job, 7, j.Height);
            bindText(job, 8, j.JobId);
            bindText(job, 9, j.OssOutput);
            sqlite3_bind_double(job, 10, j.Price);
            bindDate(job, 11, j.StartTime);
            sqlite3_bind_int(job, 12, j.Status);
            sqlite3_bind_int(job, 13, j.Width);
            bindText(job, 14, j.Path);
            sqlite3_bind_int(job, 15, j.ShareOk);
            // Any step that does not return SQLITE_DONE sets ok to false. That ends both loops and
            // leads to ROLLBACK.
            ok = sqlite3_step(job) == SQLITE_DONE;
            // The reset lets the prepared statement run again for the next row. All 15 positions
            // are rebound on every row, so no value carries over from the row before.
            sqlite3_reset(job);
        }
    }
    for (const CTask &t : result.tasks) {
        if (!ok)
            break;
        // Positions are counted with ++i so they follow the column list of the insert: the first
        // bind is position 1 and the last is position 44.
        int i = 0;
        sqlite3_bind_int(task, ++i, t.width);
        sqlite3_bind_int(task, ++i, t.height);
        bindText(task, ++i, listText(t.cameras));
        bindText(task, ++i, t.format);
        bindText(task, ++i, t.useVrmap);
        bindText(task, ++i, t.vrHeight);
        bindText(task, ++i, t.vrWidth);
        bindText(task, ++i, t.vrMode);
        bindText(task, ++i, t.vrMap);
        bindText(task, ++i, t.vrlMap);
        bindText(task, ++i, t.maxVersion);
        bindText(task, ++i, t.vrayVersion);
        bindText(task, ++i, t.taskName);
        bindText(task, ++i, t.maxFileName);
        bindText(task, ++i, listText(t.frames));
        sqlite3_bind_int(task, ++i, t.speed);
        bindText(task, ++i, listText(t.allfile));
        // The uid column gets the account's uid passed in by the caller, not a field of the task.
        bindText(task, ++i, uid);
        bindText(task, ++i, t.ossModelPath);
        bindText(task, ++i, t.fileSize);
        bindText(task, ++i, t.orderSn);
        sqlite3_bind_int(task, ++i, t.status);
        sqlite3_bind_int(task, ++i, t.progress);
        bindText(task, ++i, t.statusText);
        // showProgress is stored as the text of its number, not as an integer.
        bindText(task, ++i, QString::number(t.showProgress));
        sqlite3_bind_double(task, ++i, t.totalTimes);
        sqlite3_bind_double(task, ++i, t.totalPrice);
        bindDate(task, ++i, t.finishTime);
        sqlite3_bind_int(task, ++i, t.jobNum);
        bindText(task, ++i, t.taskId);
        bindDate(task, ++i, t.submitTime);
        bindText(task, ++i, t.SavePath);
        bindText(task, ++i, t.orderTime);
        sqlite3_bind_int(task, ++i, t.isPre);
        sqlite3_bind_int(task, ++i, t.preHeight);
        sqlite3_bind_int(task, ++i, t.preWidth);
        sqlite3_bind_int(task, ++i, t.HasFinish);
        sqlite3_bind_int(task, ++i, t.DelFlag);
        sqlite3_bind_int(task, ++i, t.isRenderID);
        sqlite3_bind_int(task, ++i, t.isAO);
        bindText(task, ++i, t.framesString);
        sqlite3_bind_int(task, ++i, t.ShareOk);
        sqlite3_bind_int(task, ++i, t.DownOk);
        sqlite3_bind_int(task, ++i, t.ModelExist);
        ok = sqlite3_step(task) == SQLITE_DONE;
        sqlite3_reset(task);
    }
    sqlite3_finalize(task);
    sqlite3_finalize(job);
    // The result is true only if every row was written and COMMIT itself succeeded. A failed
    // ROLLBACK also gives false.
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    *ms = clock.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ok;
}

// Rows of `table` (all columns but id) in one database and not in the
// other, both ways; -1 when the comparison fails.
long long differingRows(const QString &store, const QString &plain, const char *table)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(store).constData(), &db) != SQLITE_OK)
        return -1;
    long long count = -1;
    // Single quotes in the path are doubled so the path can sit inside an SQL string literal. For
    // example, a path a'b.db becomes 'a''b.db'.
    const QByteArray attach = "attach database '" + QFile::encodeName(plain).replace('\'', "''") + "' as plain";
    QByteArray columns;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_exec(db, attach.constData(), nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, (QByteArray("select name from pragma_table_info('") + table + "')").constData(), -1, &s,
                              nullptr) == SQLITE_OK) {
        // Builds a comma-separated list of every column except id, in table order, so that row ids
        // given out differently by the two writers do not count as differences.
        while (sqlite3_step(s) == SQLITE_ROW) {
            const QByteArray name(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
            if (name != "id")
                columns += (columns.isEmpty() ? "" : ",") + name;
        }
        sqlite3_finalize(s);
        // The sum of both EXCEPT directions. EXCEPT compares distinct rows, so a row stored twice
        // on one side and once on the other adds nothing to the count.
        const QByteArray sql = "select (select count(*) from (select " + columns + " from main." + table + " except select "
                               + columns + " from plain." + table + ")) + (select count(*) from (select " + columns
                               + " from plain." + table + " except select " + columns + " from main." + table + "))";
        // If the table's column query or this statement fails, count stays -1, which the caller
        // treats as a failed comparison.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            count = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

// Keeps every record the reader hands on (only the bench holds them all).
class Collect : public TaskAnswerReader::Sink
{
public:
    explicit Collect(CTaskSyncResult *result)
        : m_result(result)
    {
    }
    // Appends each group in the order the reader hands them on and always returns true. The same
    // holds for task below.
    bool group(const QString &taskId, const QList<CJob> &jobs) override
    {
        m_result->groups.append(CTaskSyncResult::Group(taskId, jobs));
        return true;
    }
    bool task(const CTask &task) override
    {
        m_result->tasks.append(task);
        return true;
    }

private:
    // Not owned; the result must outlive this sink.
    CTaskSyncResult *m_result;
};

} // namespace

// Resident and peak resident memory of this process, in MiB.
double statusMiB(const char *field)
{
    // Returns 0 when /proc is missing or the field is not found.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The client's own first load: the session's change poller, off the GUI
// thread, into a fresh render.db, while a timer on the GUI thread measures
// the longest gap between its ticks. Returns the load's wall time.
double windowFirstLoad(const QString &serverSyncid, double *longestGapMs)
{
    // The store file is deleted and reopened, and upgrade then builds the schema in the new file,
    // so every call starts from an empty store.
    closeDatabase();
    QFile::remove(databaseFilePath());
    QString error;
    if (!openDatabase(&error))
        return -1;
    DB_Upgrade::upgrade();
    // Empties the local syncid and sets the server syncid from the login answer and the first-sync
    // flag. Both calls then start from the same sync state.
    CConfig::instance()->setLocalSyncid(QString());
    CConfig::instance()->setServerSyncid(serverSyncid);
    CConfig::instance()->setFirstSync(true);

    TaskSyncThread sync(true);
    // The interval is one hour (3,600,000 ms).
    sync.setInterval(3600 * 1000);
    QEventLoop loop;
    bool ok = false;
    // The loop ends when firstLoadFinished arrives, and its bool decides between returning the
    // wall time and returning -1.
    QObject::connect(&sync, &TaskSyncThread::firstLoadFinished, &loop, [&](bool done) {
        ok = done;
        loop.quit();
    });
    QElapsedTimer tick;
    QElapsedTimer wall;
    double longest = 0;
    QTimer gui;
    // The timer fires every 5 ms, so a gap well above 5 ms means the GUI thread was busy. For
    // example, ticks at 100 ms and 147 ms give a 47 ms gap. That gap is printed if SYNCBENCH_GAPS
    // is set to any value, because it is over 40.
    QObject::connect(&gui, &QTimer::timeout, [&] {
        const double gap = tick.nsecsElapsed() / 1e6;
        if (gap > 40 && qEnvironmentVariableIsSet("SYNCBENCH_GAPS"))
            std::fprintf(stderr, "gap %.1f ms at %.1f ms\n", gap, wall.nsecsElapsed() / 1e6);
        longest = qMax(longest, gap);
        tick.restart();
    });
    wall.start();
    tick.start();
    gui.start(5);
    sync.start();
    loop.exec();
    const double ms = wall.nsecsElapsed() / 1e6;
    // The timer is stopped before the thread is torn down, so the teardown adds no gap. The thread
    // is then stopped and waited for, because `sync` is destroyed when this function returns.
    gui.stop();
    sync.stop();
    sync.wait();
    *longestGapMs = longest;
    return ok ? ms : -1;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    registerCoreMetaTypes();
    // A non-numeric argument gives 0 through toInt. The seeding loop below then posts nothing.
    const int taskCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int jobCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    QTemporaryDir dir;
    // APPDATA points into the temporary directory before the store is first opened. Everything
    // under `dir` is removed when `dir` is destroyed at exit.
    qputenv("APPDATA", QFile::encodeName(dir.path() + QStringLiteral("/appdata")));

    Simulator sim;
    // The directory is checked first, so start is never called with a path into an invalid
    // directory.
    if (!dir.isValid() || !sim.start(dir.path() + QStringLiteral("/sim"))) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    sim.control("POST", QStringLiteral("/render"), {{"enabled", false}});
    const QJsonObject account =
        sim.control("POST", QStringLiteral("/accounts"), {{"phone", "13900009999"}, {"password", "bench123"}});
    const QString uid = account.value(QLatin1String("uid")).toString();
    // Seeds in batches of at most 10,000 tasks. For example, 25,000 tasks are posted as 10,000,
    // 10,000 and 5,000.
    for (int seeded = 0; seeded < taskCount; seeded += 10000) {
        sim.control("POST", QStringLiteral("/tasks"),
                    {{"uid", uid}, {"count", qMin(10000, taskCount - seeded)}, {"jobs", jobCount}});
    }

    // Logs in with the account just created and keeps its token in the config for the client
    // requests that follow.
    HttpAccess login;
    login.addParam(QStringLiteral("username"), QStringLiteral("13900009999"));
    login.addParam(QStringLiteral("password"), QStringLiteral("bench123"));
    const QJsonObject answer =
        JsonValues::parseObject(login.post(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/unAuth/login")));
    CConfig::instance()->setToken(JsonValues::text(answer, "token"));
    CUser::instance()->setUid(uid);

    QString error;
    if (!openDatabase(&error)) {
        std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(error));
        return 1;
    }
    DB_Upgrade::upgrade();

    // The window's real first load, twice: its GUI-thread stalls and the
    // memory it takes above idle (a second load must not raise the peak).
    const double idleMiB = statusMiB("VmRSS:");
    const QString serverSyncid = JsonValues::text(answer, "syncid");
    double gap1 = 0, gap2 = 0;
    const double load1 = windowFirstLoad(serverSyncid, &gap1);
    // VmHWM is the process's peak resident size so far. peak2 therefore can only equal or exceed
    // peak1, and it equals peak1 when the second load needs no more memory.
    const double peak1 = statusMiB("VmHWM:") - idleMiB;
    const double load2 = windowFirstLoad(serverSyncid, &gap2);
    const double peak2 = statusMiB("VmHWM:") - idleMiB;
    // A third empty store is created, and plain.db is copied from it before any write. Both
    // databases then start with the same schema and no rows.
    closeDatabase();
    QFile::remove(databaseFilePath());
    if (!openDatabase(&error)) {
        std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(error));
        return 1;
    }
    DB_Upgrade::upgrade();
    const QString plainPath = dir.path() + QStringLiteral("/plain.db");
    QFile::copy(databaseFilePath(), plainPath);

    // The same steps as CTaskLoop::loadAll, timed one by one.
    QElapsedTimer total;
    total.start();
    QElapsedTimer clock;
    clock.start();
    HttpAccess http;
    // The limit is 512 MiB, which is 536,870,912 bytes.
    http.setBodyLimit(512ll * 1024 * 1024); // as the client's task queries
    const QByteArray body = http.postUntilStall(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/task?uid=")
                                                + CTaskLoop::urlValue(uid));
    const double requestMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    CTaskSyncResult result;
    Collect collect(&result);
    TaskAnswerReader reader;
    // A read failure is only reported. The steps below run on whatever records the reader
    // delivered before it stopped.
    if (!reader.read(body, collect))
        std::fprintf(stderr, "the answer did not read: %s\n", qPrintable(reader.error()));
    const double parseMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    CTaskLoop loop;
    loop.setSilent(true);
    // Timed on its own, this is the store write that the plain import is compared against.
    // setSilent(true) is called on the loop before the merge.
    const bool merged = loop.merge(result);
    const double writeMs = clock.nsecsElapsed() / 1e6;
    const double totalMs = total.nsecsElapsed() / 1e6;
    // The store is closed before plainImport and differingRows open its file directly through
    // sqlite3.
    closeDatabase();

    double plainMs = 0;
    const bool plainOk = plainImport(plainPath, result, uid, &plainMs);
    // Compares the store file against plain.db table by table. A result of 0 means the two tables
    // hold the same rows, and -1 means the comparison failed.
    const long long differentTasks = differingRows(databaseFilePath(), plainPath, "task");
    const long long differentJobs = differingRows(databaseFilePath(), plainPath, "task_detail");

    int jobs = 0;
    for (const auto &g : result.groups)
        jobs += g.second.size();
    // Divides by 1,048,576 (2^20) to give MiB.
    const double answerMiB = body.size() / 1048576.0;
    std::printf("tasks %d, jobs %d, answer %.1f MiB\n", int(result.tasks.size()), jobs, answerMiB);
    std::printf("request      %9.1f ms\n", requestMs);
    std::printf("stream read  %9.1f ms (into records, for the steps below)\n", parseMs);
    std::printf("store write  %9.1f ms%s\n", writeMs, merged ? "" : " (FAILED)");
    std::printf("total        %9.1f ms\n", totalMs);
    std::printf("plain sqlite %9.1f ms%s (same rows: %lld task and %lld job rows differ)\n", plainMs,
                plainOk ? "" : " (FAILED)", differentTasks, differentJobs);
    // Prints 0 when the plain import took no measurable time, which avoids a division by zero.
    std::printf("store write / plain import: %.2f (goal <= 1.2)\n", plainMs > 0 ? writeMs / plainMs : 0.0);
    std::printf("window first load  %9.1f ms, longest GUI-thread gap %.1f ms (goal < 50)\n", load1, gap1);
    std::printf("second first load  %9.1f ms, longest GUI-thread gap %.1f ms\n", load2, gap2);
    std::printf("peak memory above idle %.1f MiB = %.1fx the answer (goal <= 3x); after a second load %.1f MiB\n",
                peak1, answerMiB > 0 ? peak1 / answerMiB : 0.0, peak2);
    // Exits with 0 only when the merge and the plain import both succeeded and both tables
    // compared with no differing rows. A -1 from a failed comparison also counts as failure.
    return merged && plainOk && differentTasks == 0 && differentJobs == 0 ? 0 : 1;
}
