// syncbench [tasks] [jobs]: starts the service simulator with `tasks` tasks
// of `jobs` jobs each (10000 x 5 by default), runs the first full load into
// a fresh render.db and prints the time of the request, the parse, the
// store write (the merge) and the whole; then imports the same rows into a
// copy of the same empty database with the plain sqlite3 library (one
// transaction, statements prepared once) for comparison. The store write
// should stay within twice the plain import.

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

class Simulator
{
public:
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
        while (!out.contains("ready\n") && timer.elapsed() < 20000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        QFile ports(dir + QStringLiteral("/ports.json"));
        if (!out.contains("ready\n") || !ports.open(QIODevice::ReadOnly))
            return false;
        m_control = QJsonDocument::fromJson(ports.readAll()).object().value(QLatin1String("control")).toInt();
        qputenv("SKYREND_CONFIG", QFile::encodeName(dir + QStringLiteral("/client.ini")));
        Constants::reload();
        StartupLookups::resolveServiceHosts();
        return true;
    }
    ~Simulator()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(10000);
    }
    QJsonObject control(const QByteArray &verb, const QString &path, const QJsonObject &body)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_control).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_nam.sendCustomRequest(request, verb, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

private:
    QString m_dir;
    QProcess m_process;
    int m_control = 0;
    QNetworkAccessManager m_nam;
};

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

QByteArray dateText(const QDateTime &dt)
{
    return dt.isValid() ? dt.toString(Qt::ISODateWithMs).toUtf8() : QByteArray();
}

// The plain import: the same rows, one transaction, prepared statements.
bool plainImport(const QString &path, const CTaskSyncResult &result, const QString &uid, double *ms)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    QElapsedTimer clock;
    clock.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *task = nullptr;
    sqlite3_stmt *job = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into task(width,height,cameras,useVrmap,taskName,maxFileName,frames,speed,uid,"
                       "fileSize,orderSn,status,totalTimes,totalPrice,finishTime,jobNum,taskId,submitTime,"
                       "orderTime,isPre,preHeight,preWidth,HasFinish,isRenderID,isAO,framesString,ShareOk,"
                       "DownOk,ModelExist) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &task, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO task_detail(taskId,Camera,Cores,ElapsedMinutes,FinishTime,Frame,Height,JobId,"
                       "OssOutput,Price,StartTime,Status,Width,Path,ShareOk) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &job, nullptr);
    bool ok = task && job;
    const auto text = [](sqlite3_stmt *s, int i, const QByteArray &v) {
        sqlite3_bind_text(s, i, v.constData(), v.size(), SQLITE_TRANSIENT);
    };
    for (int g = 0; ok && g < result.groups.size(); ++g) {
        for (const CJob &j : result.groups.at(g).second) {
            text(job, 1, utf8(j.TaskId));
            text(job, 2, utf8(j.Camera));
            sqlite3_bind_int(job, 3, j.Cores);
            sqlite3_bind_double(job, 4, j.ElapsedMinutes);
            text(job, 5, dateText(j.FinishTime));
            text(job, 6, utf8(j.Frame));
            sqlite3_bind_int(job, 7, j.Height);
            text(job, 8, utf8(j.JobId));
            text(job, 9, utf8(j.OssOutput));
            sqlite3_bind_double(job, 10, j.Price);
            text(job, 11, dateText(j.StartTime));
            sqlite3_bind_int(job, 12, j.Status);
            sqlite3_bind_int(job, 13, j.Width);
            text(job, 14, utf8(j.Path));
            sqlite3_bind_int(job, 15, j.ShareOk);
            ok = sqlite3_step(job) == SQLITE_DONE;
            sqlite3_reset(job);
        }
    }
    for (const CTask &t : result.tasks) {
        if (!ok)
            break;
        sqlite3_bind_int(task, 1, t.width);
        sqlite3_bind_int(task, 2, t.height);
        text(task, 3, utf8(listText(t.cameras)));
        text(task, 4, utf8(t.useVrmap));
        text(task, 5, utf8(t.taskName));
        text(task, 6, utf8(t.maxFileName));
        text(task, 7, utf8(listText(t.frames)));
        sqlite3_bind_int(task, 8, t.speed);
        text(task, 9, utf8(uid));
        text(task, 10, utf8(t.fileSize));
        text(task, 11, utf8(t.orderSn));
        sqlite3_bind_int(task, 12, t.status);
        sqlite3_bind_double(task, 13, t.totalTimes);
        sqlite3_bind_double(task, 14, t.totalPrice);
        text(task, 15, dateText(t.finishTime));
        sqlite3_bind_int(task, 16, t.jobNum);
        text(task, 17, utf8(t.taskId));
        text(task, 18, dateText(t.submitTime));
        text(task, 19, utf8(t.orderTime));
        sqlite3_bind_int(task, 20, t.isPre);
        sqlite3_bind_int(task, 21, t.preHeight);
        sqlite3_bind_int(task, 22, t.preWidth);
        sqlite3_bind_int(task, 23, t.HasFinish);
        sqlite3_bind_int(task, 24, t.isRenderID);
        sqlite3_bind_int(task, 25, t.isAO);
        text(task, 26, utf8(t.framesString));
        sqlite3_bind_int(task, 27, t.ShareOk);
        sqlite3_bind_int(task, 28, t.DownOk);
        sqlite3_bind_int(task, 29, t.ModelExist);
        ok = sqlite3_step(task) == SQLITE_DONE;
        sqlite3_reset(task);
    }
    sqlite3_finalize(task);
    sqlite3_finalize(job);
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    *ms = clock.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ok;
}

} // namespace

// Resident and peak resident memory of this process, in MiB.
double statusMiB(const char *field)
{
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
    closeDatabase();
    QFile::remove(databaseFilePath());
    QString error;
    if (!openDatabase(&error))
        return -1;
    DB_Upgrade::upgrade();
    CConfig::instance()->setLocalSyncid(QString());
    CConfig::instance()->setServerSyncid(serverSyncid);
    CConfig::instance()->setFirstSync(true);

    TaskSyncThread sync(true);
    sync.setInterval(3600 * 1000);
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&sync, &TaskSyncThread::firstLoadFinished, &loop, [&](bool done) {
        ok = done;
        loop.quit();
    });
    QElapsedTimer tick;
    double longest = 0;
    QTimer gui;
    QObject::connect(&gui, &QTimer::timeout, [&] {
        longest = qMax(longest, tick.nsecsElapsed() / 1e6);
        tick.restart();
    });
    QElapsedTimer wall;
    wall.start();
    tick.start();
    gui.start(5);
    sync.start();
    loop.exec();
    const double ms = wall.nsecsElapsed() / 1e6;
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
    const int taskCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int jobCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    QTemporaryDir dir;
    qputenv("APPDATA", QFile::encodeName(dir.path() + QStringLiteral("/appdata")));

    Simulator sim;
    if (!dir.isValid() || !sim.start(dir.path() + QStringLiteral("/sim"))) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    sim.control("POST", QStringLiteral("/render"), {{"enabled", false}});
    const QJsonObject account =
        sim.control("POST", QStringLiteral("/accounts"), {{"phone", "13900009999"}, {"password", "bench123"}});
    const QString uid = account.value(QLatin1String("uid")).toString();
    for (int seeded = 0; seeded < taskCount; seeded += 10000) {
        sim.control("POST", QStringLiteral("/tasks"),
                    {{"uid", uid}, {"count", qMin(10000, taskCount - seeded)}, {"jobs", jobCount}});
    }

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
    const double peak1 = statusMiB("VmHWM:") - idleMiB;
    const double load2 = windowFirstLoad(serverSyncid, &gap2);
    const double peak2 = statusMiB("VmHWM:") - idleMiB;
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
    http.setBodyLimit(512ll * 1024 * 1024); // as the client's task queries
    const QString body = http.postUntilStall(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/task?uid=")
                                             + CTaskLoop::urlValue(uid));
    const double requestMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    const CTaskSyncResult result = CTaskSyncResult::fromJson(JsonValues::parseObject(body));
    const double parseMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    CTaskLoop loop;
    loop.setSilent(true);
    const bool merged = loop.merge(result);
    const double writeMs = clock.nsecsElapsed() / 1e6;
    const double totalMs = total.nsecsElapsed() / 1e6;
    closeDatabase();

    double plainMs = 0;
    const bool plainOk = plainImport(plainPath, result, uid, &plainMs);

    int jobs = 0;
    for (const auto &g : result.groups)
        jobs += g.second.size();
    std::printf("tasks %d, jobs %d, answer %.1f MiB\n", int(result.tasks.size()), jobs,
                body.toUtf8().size() / 1048576.0);
    std::printf("request      %9.1f ms\n", requestMs);
    std::printf("parse        %9.1f ms\n", parseMs);
    std::printf("store write  %9.1f ms%s\n", writeMs, merged ? "" : " (FAILED)");
    std::printf("total        %9.1f ms\n", totalMs);
    std::printf("plain sqlite %9.1f ms%s\n", plainMs, plainOk ? "" : " (FAILED)");
    std::printf("store write / plain import: %.2f (goal <= 2)\n", plainMs > 0 ? writeMs / plainMs : 0.0);
    const double answerMiB = body.toUtf8().size() / 1048576.0;
    std::printf("window first load  %9.1f ms, longest GUI-thread gap %.1f ms (goal < 50)\n", load1, gap1);
    std::printf("second first load  %9.1f ms, longest GUI-thread gap %.1f ms\n", load2, gap2);
    std::printf("peak memory above idle %.1f MiB = %.1fx the answer (goal <= 8x); after a second load %.1f MiB\n",
                peak1, answerMiB > 0 ? peak1 / answerMiB : 0.0, peak2);
    return merged && plainOk ? 0 : 1;
}
