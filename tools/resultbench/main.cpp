// resultbench [--busy] [--jobs N] [MiB] [small MiB]: the client's result download + unpack
// against curl to a file + unzip, on the simulator. See CMakeLists.txt.

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/download/resultdownloadmanager.h"
#include "client/download/resultpaths.h"
#include "client/net/api/serviceapi.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/tracking/taskactions.h"
#include "client/tracking/taskboard.h"
#include "tests/support/simfixture.h"
#include "tools/common/benchsim.h"
#include "tools/common/peakmemory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>

#include <thread>

namespace {

// Every function writes to this stream. Lines ending in Qt::endl are flushed at once, so progress
// shows during long rounds, while the table's "\n" lines wait for the flush near the end.
QTextStream out(stdout);

using PeakMemory::peakMiB;
using PeakMemory::resetPeak;

// Maps each file under dir, by its path relative to dir, to the SHA-256 of its contents. Two trees
// compare equal with == only when both hold the same relative paths with the same bytes. A file
// that cannot be opened is left out of the map.
QMap<QString, QByteArray> tree(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&f);
        files.insert(QDir(dir).relativeFilePath(path), hash.result());
    }
    return files;
}

// Waits with no time limit. Returns true only for a normal exit with code 0, so a program that
// cannot start, crashes or fails all count as failure.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One round: the client's and curl+unzip's wall seconds, the client's peak memory in MiB, and
// whether the two unpacked trees were identical.
struct Round
{
    double clientSec = 0, curlSec = 0, clientPeak = 0;
    bool match = false;
};

// Asks the simulator for one task of this user with the given job count, finds that task in the
// user's task list, and stores it and its jobs in the local store. Returns the task as read back
// from the store, or an empty CTask when the new id is not in the list.
CTask seed(SimFixture &sim, const QString &uid, int jobs)
{
    const QJsonArray ids
        = sim.control("POST", "/tasks", {{"uid", uid}, {"status", 2}, {"jobs", jobs}}).value("taskIds").toArray();
    const QString taskId = ids.first().toVariant().toString();
    for (const QJsonValue &t : sim.control("GET", "/tasks?uid=" + uid).value("tasks").toArray()) {
        if (t.toObject().value("TaskId").toVariant().toString() != taskId)
            continue;
        // The stored task is given the benchmark account's uid.
        CTask task = CTask::fromServiceJson(t.toObject());
        task.uid = uid;
        CTaskDB().insertTask(task);
        for (const QJsonValue &j : t.toObject().value("jobs").toArray())
            CTaskDB().insertJob(CJob::fromJson(j.toObject()));
        return CTaskDB().getTask(taskId);
    }
    return CTask();
}

bool clientRound(const CTask &stored, const QString &folder, double *seconds, double *peak)
{
    // The previous round's tree is deleted, so every round downloads and unpacks everything.
    QDir(folder).removeRecursively();
    CTask task = stored;
    task.jobs.clear();
    task.jobsLoaded = false;
    // The jobs that forgetDownloadedResults gives back are written as a status change of the task,
    // before the download is prepared.
    const QList<CJob> reset = TaskActions::forgetDownloadedResults(task);
    TaskBoard::write(nullptr, TaskChange::status(task, reset));
    // Cleared again, so prepareDownload starts from a task without jobs whatever the call above
    // left in it.
    task.jobs.clear();
    task.jobsLoaded = false;
    // The peak is reset just before timing, so peakMiB covers only this round's download and
    // unpack.
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    ResultDownloadManager manager;
    bool failed = false;
    // An error only marks the round failed. The loop below still waits until no download runs.
    QObject::connect(&manager, &ResultDownloads::OnTaskDownError, [&](CTask, CJob, int code, QString) {
        out << "  client error " << code << Qt::endl;
        failed = true;
    });
    if (!TaskActions::prepareDownload(task) || !manager.start(task))
        return false;
    // WaitForMoreEvents blocks for up to 50 ms per call, so this wait sleeps between events
    // instead of spinning.
    while (manager.runningCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    *seconds = clock.nsecsElapsed() / 1e9;
    *peak = peakMiB();
    return !failed;
}

// Each job's archive with curl, then unzipped, one job after the other.
bool curlRound(SimFixture &sim, const QStringList &jobIds, const QString &dir, double *seconds)
{
    // The folder is emptied and made again, so unzip starts from an empty tree each round.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QElapsedTimer clock;
    clock.start();
    // One archive file beside the tree is reused for every job. curl -o and unzip -o overwrite
    // what the previous job left.
    const QString zip = dir + "/../curl.zip";
    bool ok = true;
    for (const QString &jobId : jobIds) {
        // The service gives, for each job, a JSON object whose "realurl" is the address curl
        // fetches. That request falls inside the timed span.
        const QString address = CConfig::instance()->apiBase() + "/v2.0/download/realurl/" + jobId;
        const QString realUrl
            = JsonValues::text(JsonValues::parseObject(ServiceApi::resultAddress(address)), "realurl");
        // --cacert makes curl accept the simulator's certificate, and -f turns an HTTP error into
        // a non-zero exit. Once ok is false, the && skips every later curl and unzip.
        ok = ok && run("curl", {"-s", "-f", "--cacert", sim.dir() + "/ca.pem", "-o", zip, realUrl})
            && run("unzip", {"-q", "-o", zip, "-d", dir});
    }
    *seconds = clock.nsecsElapsed() / 1e9;
    // The archive is removed after the clock is read, so the deletion is not timed.
    QFile::remove(zip);
    return ok;
}

// --burn: keeps every core busy until it is killed (the --busy load).
[[noreturn]] void burn()
{
    // hardware_concurrency may report 0, hence at least 1. cores-1 detached threads plus this
    // thread's own loop give one busy loop per core. volatile keeps the empty increments from
    // being optimised away.
    const unsigned cores = qMax(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < cores; ++i)
        std::thread([] {
            volatile quint64 x = 0;
            for (;;)
                x = x + 1;
        }).detach();
    volatile quint64 x = 0;
    for (;;)
        x = x + 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before any Qt object exists: the burner child only spins, and it ends only when it
    // is killed.
    if (argc > 1 && qstrcmp(argv[1], "--burn") == 0)
        burn();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --busy: a CPU burner on every core beside both sides, all along.
    const bool busy = args.removeAll(QStringLiteral("--busy")) > 0;
    // --jobs N: the result is N jobs' archives of an Nth of the size each.
    int jobs = 1;
    // --jobs and its value are taken out of args, so the sizes stay at positions 0 and 1. A value
    // that is not a number becomes 1.
    const int jobsAt = args.indexOf(QStringLiteral("--jobs"));
    if (jobsAt >= 0 && jobsAt + 1 < args.size()) {
        jobs = qMax(1, args.at(jobsAt + 1).toInt());
        args.erase(args.begin() + jobsAt, args.begin() + jobsAt + 2);
    }
    // The defaults are 500 MiB and 50 MiB. A size argument that is not a number reads as 0.
    const qint64 bigMiB = args.size() > 0 ? args.at(0).toLongLong() : 500;
    const qint64 smallMiB = args.size() > 1 ? args.at(1).toLongLong() : 50;
    QTemporaryDir work;
    SimFixture sim;
    // An empty string means the simulator is up. Anything else is its error message.
    const QString failure = BenchSim::start(work, sim);
    if (!failure.isEmpty()) {
        out << "simulator: " << failure << "\n";
        return 1;
    }
    QString error;
    // The store is opened and upgraded before seed and the client touch CTaskDB.
    if (!openDatabase(&error)) {
        out << "store: " << error << "\n";
        return 1;
    }
    DB_Upgrade::upgrade();
    // The simulator makes the account and returns its uid. The token from logging in with the same
    // credentials goes to CConfig, and the uid to CUser.
    const QString uid = sim.account("13900000321", "bench123");
    const QJsonObject login = JsonValues::parseObject(ServiceApi::login("13900000321", "bench123"));
    CConfig::instance()->setToken(JsonValues::text(login, "token"));
    CUser::instance()->setUid(uid);
    // The results go under the temporary folder, which is where folder at 336 points.
    UserSettings::instance()->setResultPath(work.path() + "/results");

    struct Row
    {
        qint64 mib;
        QList<Round> rounds;
    };
    QList<Row> rows;
    // The burner is this same program started again with --burn. It runs beside both sides for
    // every round and is killed only after the last size.
    QProcess burner;
    if (busy) {
        burner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--burn")});
        if (!burner.waitForStarted(5000)) {
            out << "the CPU burner did not start\n";
            return 1;
        }
        out << "a CPU burner keeps all " << std::thread::hardware_concurrency() << " cores busy" << Qt::endl;
    }
    // The small size is measured first. Each size gets a freshly seeded task.
    for (qint64 mib : {smallMiB, bigMiB}) {
        const CTask task = seed(sim, uid, jobs);
        QStringList jobIds;
        for (const CJob &job : CTaskDB().getJobs(task.taskId))
            jobIds << job.JobId;
        out << "building a " << mib << " MiB result";
        if (jobs > 1)
            out << " of " << jobs << " jobs";
        out << " ..." << Qt::endl;
        for (const QString &jobId : qAsConst(jobIds)) {
            // Each job's archive is mib/jobs MiB. For example, 500 MiB with --jobs 4 gives 500 *
            // 1048576 / 4 = 131072000 bytes per job.
            sim.control("POST", "/results/" + jobId, {{"size", double(mib) * 1048576 / jobs}});
            sim.control("GET", "/results/" + jobId);
        }
        // The client unpacks into the task's folder under the result path, named by ResultPaths
        // from the task name and order number.
        const QString folder
            = QDir(work.path() + "/results").filePath(ResultPaths::taskFolderName(task.taskName, task.orderSn));
        const QString curlDir = work.path() + "/curl/tree";
        Row row {mib, {}};
        // Two rounds per size, each running the client then curl+unzip, so both sides run
        // alternately twice.
        for (int i = 0; i < 2; ++i) {
            Round r;
            if (!clientRound(task, folder, &r.clientSec, &r.clientPeak)) {
                out << "client download failed\n";
                return 1;
            }
            if (!curlRound(sim, jobIds, curlDir, &r.curlSec)) {
                out << "curl/unzip failed\n";
                return 1;
            }
            // After each round, the two trees are compared by relative path and content hash.
            r.match = tree(folder) == tree(curlDir);
            out << "  round " << i + 1 << ": client " << QString::number(r.clientSec, 'f', 2) << " s, curl+unzip "
                << QString::number(r.curlSec, 'f', 2) << " s" << Qt::endl;
            row.rounds << r;
        }
        // This size's trees are deleted before the next size starts, freeing their disk space.
        QDir(folder).removeRecursively();
        QDir(curlDir).removeRecursively();
        rows << row;
    }

    // getrusage(RUSAGE_CHILDREN) counts only children that have ended and been waited for, so the
    // burner is killed and waited for first.
    if (busy) {
        burner.kill();
        burner.waitForFinished(5000);
    }
    rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    out << "\nsize    client MB/s  curl+unzip MB/s  ratio  client peak MiB  trees match\n";
    for (const Row &row : rows) {
        // A size's figures are its best (shortest) times and its highest peak. The trees match
        // only if every round matched.
        double client = 1e9, curl = 1e9, peak = 0;
        bool match = true;
        for (const Round &r : row.rounds) {
            client = qMin(client, r.clientSec);
            curl = qMin(curl, r.curlSec);
            peak = qMax(peak, r.clientPeak);
            match = match && r.match;
        }
        // Throughput is in decimal MB. For example, 500 MiB is 524.3 MB, and a 2 s client gives
        // 262.1 MB/s. With equal sizes, the curl/client time ratio equals client/curl throughput:
        // 3 s against 2 s gives 1.50.
        const double mb = row.mib * 1048576 / 1e6;
        out << QString("%1 MiB").arg(row.mib, 4) << "  " << QString::number(mb / client, 'f', 1).rightJustified(11)
            << "  " << QString::number(mb / curl, 'f', 1).rightJustified(15) << "  "
            << QString::number(curl / client, 'f', 2).rightJustified(5) << "  "
            << QString::number(peak, 'f', 1).rightJustified(15) << "  " << (match ? "yes" : "NO") << "\n";
    }
    // On Linux, ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is the largest single
    // child's peak, not a sum.
    out << "(best of 2 alternating rounds each; ratio = client throughput / curl+unzip throughput, goal >= 1.0;\n"
        << " largest child process peak (curl, unzip, simulator so far): "
        << QString::number(children.ru_maxrss / 1024.0, 'f', 1) << " MiB)\n";
    out.flush();
    // The simulator and store close only after the whole table is printed.
    sim.stop();
    closeDatabase();
    return 0;
}
