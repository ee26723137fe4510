// modeldownbench [MiB] [rounds]: curl against the client's package download
// on the simulator, then a killed child continuing. See CMakeLists.txt.

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/download/downloadmanager.h"
#include "client/download/modeldownloads.h"
#include "client/net/api/serviceapi.h"
#include "client/net/startuplookups.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "tests/support/filehash.h"
#include "tests/support/simfixture.h"
#include "tools/common/benchsim.h"
#include "tools/common/peakmemory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace {

QTextStream out(stdout);

using PeakMemory::peakMiB;
using PeakMemory::resetPeak;

// Takes the list by value, so sorting does not reorder the caller's list. An empty list gives 0.
// An odd count gives the middle value. An even count gives the mean of the two middle values; {3,
// 1, 2, 4} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Has the simulator create one rendered task with one job and a model package of `bytes`. It then
// looks that task up in the user's task list and builds the client's CTask from the service's
// JSON, setting the uid the JSON does not carry. If the id is not in the list, it returns a
// default CTask.
CTask seed(SimFixture &sim, const QString &uid, qint64 bytes)
{
    // "status" 2 and "modelExist" 1 are simply passed through to the simulator's task creation.
    const QJsonArray ids
        = sim.control("POST", "/tasks",
                 {{"uid", uid}, {"count", 1}, {"status", 2}, {"jobs", 1}, {"modelExist", 1}, {"name", "bench"}})
              .value("taskIds")
              .toArray();
    const QString taskId = ids.first().toVariant().toString();
    sim.control("POST", "/models", {{"taskId", taskId}, {"size", double(bytes)}});
    for (const QJsonValue &t : sim.control("GET", "/tasks?uid=" + uid).value("tasks").toArray()) {
        if (t.toObject().value("TaskId").toVariant().toString() == taskId) {
            CTask task = CTask::fromServiceJson(t.toObject());
            task.uid = uid;
            return task;
        }
    }
    return CTask();
}

// Adds the download and waits for the answer on its address.
ModelDownloads::AddResult addAndWait(ModelDownloads &downloads, const CTask &task)
{
    bool answered = false;
    ModelDownloads::AddResult result = ModelDownloads::AddResult::AddressError;
    downloads.add(task, [&](ModelDownloads::AddResult r) {
        result = r;
        answered = true;
    });
    // Spins the event loop until the add callback has run, because the callback comes only after
    // the address request is answered.
    while (!answered)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return result;
}

// Waits until the task's entry leaves the download list, then reports success only if `finished`
// was emitted and `failed` never was. Leaving the list alone does not tell success from failure.
bool waitGone(ModelDownloads &downloads, const QString &taskId, bool *ok)
{
    bool finished = false, failed = false;
    QObject::connect(&downloads, &ModelDownloads::finished, [&] { finished = true; });
    QObject::connect(&downloads, &ModelDownloads::failed, [&] { failed = true; });
    while (downloads.indexOf(taskId) >= 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    *ok = finished && !failed;
    return *ok;
}

// Argument layout: 0 is the program, 1 is "--child", 2 is the uid, 3 to 5 are the task's id, name
// and order number, and 6 is the result folder, hence the check for at least seven. The token
// comes through BENCH_TOKEN, which the parent sets before starting it. The child exits with 3 if
// the download does not start; otherwise it runs until the parent kills it.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7 || !openDatabase())
        return 2;
    StartupLookups::resolveServiceHosts();
    CUser::instance()->setUid(args.at(2));
    CConfig::instance()->setToken(qEnvironmentVariable("BENCH_TOKEN"));
    UserSettings::instance()->setResultPath(args.at(6));
    CTask task;
    task.taskId = args.at(3);
    task.taskName = args.at(4);
    task.orderSn = args.at(5);
    ModelDownloads downloads;
    downloads.add(task, [&app](ModelDownloads::AddResult result) {
        if (result != ModelDownloads::AddResult::Started)
            app.exit(3);
    });
    return app.exec();
}

// --serve DIR MiB: a simulator with one package of that size; writes
// DIR/url (the package address), DIR/client.ini (the configuration naming
// its CA) and DIR/ca.pem, prints "ready" and serves until SIGTERM. For
// whole-process timing of --fetch against curl from outside.
int serveMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Expects the program, "--serve", DIR and MiB.
    if (args.size() < 4)
        return 2;
    QTemporaryDir work;
    SimFixture sim;
    const QString failure = BenchSim::start(work, sim);
    if (!failure.isEmpty() || !openDatabase()) {
        out << "simulator: " << failure << Qt::endl;
        return 1;
    }
    DB_Upgrade::upgrade();
    const QString uid = sim.account("13900000617", "bench123");
    CConfig::instance()->setToken(
        JsonValues::text(JsonValues::parseObject(ServiceApi::login("13900000617", "bench123")), "token"));
    const CTask task = seed(sim, uid, args.at(3).toLongLong() * 1048576);
    const QString address
        = JsonValues::text(JsonValues::parseObject(ServiceApi::modelAddress(task.taskId)), "modelPath");
    const QDir dir(args.at(2));
    QFile url(dir.filePath("url"));
    if (address.isEmpty() || !url.open(QIODevice::WriteOnly))
        return 1;
    url.write(address.toUtf8());
    url.close();
    // QFile::copy does not overwrite an existing file, so copies from an earlier run are removed
    // first.
    QFile::remove(dir.filePath("client.ini"));
    QFile::remove(dir.filePath("ca.pem"));
    QFile::copy(sim.dir() + "/client.ini", dir.filePath("client.ini"));
    QFile::copy(sim.dir() + "/ca.pem", dir.filePath("ca.pem"));
    out << "ready" << Qt::endl;
    // A lambda without captures converts to the plain function pointer that std::signal needs.
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    const int code = app.exec();
    sim.stop();
    return code;
}

// --fetch URL FILE: one package download through DownLoadManager (the
// transfer engine), no store; exit 0 when the file is whole. Run with
// SKYREND_CONFIG naming the served client.ini.
int fetchMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    // Removes both the target and its "_tmp" partial file. With resume on, a leftover partial
    // would otherwise be continued instead of timing a whole download.
    QFile::remove(args.at(3));
    QFile::remove(args.at(3) + "_tmp");
    DownLoadManager manager;
    manager.setResume(true);
    int code = 1;
    QObject::connect(&manager, &DownLoadManager::signalDownFinished, &app, [&] {
        code = 0;
        app.quit();
    });
    QObject::connect(&manager, &DownLoadManager::signalDownloadError, &app, [&] { app.quit(); });
    // The start is queued, so it runs only once app.exec() is processing events. A finish or error
    // signal therefore arrives while the loop that quits on it is running.
    QMetaObject::invokeMethod(
        &app, [&] { manager.start(QUrl(args.at(2)), args.at(3), CModelDownTask()); }, Qt::QueuedConnection);
    app.exec();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    // Each mode is chosen before any QCoreApplication exists, because each one builds its own.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--serve") == 0)
        return serveMain(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--fetch") == 0)
        return fetchMain(argc, argv);
    QCoreApplication app(argc, argv);
    // Defaults to 1024 MiB. The round count is never below 3; an argument of 1 still runs three
    // rounds.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = qMax(3, argc > 2 ? QByteArray(argv[2]).toInt() : 3);
    QTemporaryDir work;
    SimFixture sim;
    const QString failure = BenchSim::start(work, sim);
    if (!failure.isEmpty()) {
        out << "simulator: " << failure << "\n";
        return 1;
    }
    QString error;
    if (!openDatabase(&error)) {
        out << "store: " << error << "\n";
        return 1;
    }
    DB_Upgrade::upgrade();
    const QString uid = sim.account("13900000616", "bench123");
    const QJsonObject login = JsonValues::parseObject(ServiceApi::login("13900000616", "bench123"));
    const QString token = JsonValues::text(login, "token");
    CConfig::instance()->setToken(token);
    CUser::instance()->setUid(uid);
    const QString results = work.path() + "/results";
    UserSettings::instance()->setResultPath(results);

    const qint64 bytes = mib * 1048576;
    out << "building a " << mib << " MiB package at the simulator ..." << Qt::endl;
    const CTask task = seed(sim, uid, bytes);
    const QString sha = sim.control("GET", "/models/" + task.taskId).value("sha256").toString();
    CModelDownTask names;
    names.taskName = task.taskName;
    names.orderSn = task.orderSn;
    names.savePath = results;
    const QString package = ModelDownloads::packagePath(names);
    const QString curlFile = work.path() + "/curl.zip";
    // Rates are in decimal megabytes, while the size is in MiB: 1024 MiB is 1073741824 bytes,
    // which is about 1073.7 MB.
    const double mb = bytes / 1e6;

    QList<double> curlRates, clientRates;
    double clientPeak = 0;
    for (int i = 0; i < rounds; ++i) {
        QFile::remove(curlFile);
        QElapsedTimer clock;
        clock.start();
        // The address is asked for inside the timed span. Curl's time then includes the same
        // lookup the client makes before its own transfer.
        const QString address
            = JsonValues::text(JsonValues::parseObject(ServiceApi::modelAddress(task.taskId)), "modelPath");
        QProcess curl;
        // -f makes curl exit non-zero on an HTTP error status. --cacert trusts the simulator's own
        // CA.
        curl.start("curl", {"-s", "-f", "--cacert", sim.dir() + "/ca.pem", "-o", curlFile, address});
        const bool curlOk = curl.waitForFinished(-1) && curl.exitCode() == 0;
        const double curlSec = clock.nsecsElapsed() / 1e9;
        if (!curlOk || sha256Of(curlFile) != sha) {
            out << "curl failed\n";
            return 1;
        }
        QFile::remove(curlFile);

        QFile::remove(package);
        // Resets the peak before each client round, so peakMiB covers that download. clientPeak
        // keeps the largest value over all rounds.
        resetPeak();
        clock.restart();
        bool ok = false;
        {
            ModelDownloads downloads;
            // Gives up only when the add did not report Started and no entry was added at all.
            if (addAndWait(downloads, task) != ModelDownloads::AddResult::Started && downloads.count() == 0) {
                out << "client did not start\n";
                return 1;
            }
            waitGone(downloads, task.taskId, &ok);
        }
        const double clientSec = clock.nsecsElapsed() / 1e9;
        clientPeak = qMax(clientPeak, peakMiB());
        if (!ok || sha256Of(package) != sha) {
            out << "client download failed\n";
            return 1;
        }
        QFile::remove(package);
        curlRates << mb / curlSec;
        clientRates << mb / clientSec;
        out << "  round " << i + 1 << ": curl " << QString::number(mb / curlSec, 'f', 1) << " MB/s, client "
            << QString::number(mb / clientSec, 'f', 1) << " MB/s" << Qt::endl;
    }
    out << "median: curl " << QString::number(median(curlRates), 'f', 1) << " MB/s, client "
        << QString::number(median(clientRates), 'f', 1) << " MB/s, ratio client/curl "
        << QString::number(median(clientRates) / median(curlRates), 'f', 2) << " (goal >= 0.9)\n"
        << "client peak RSS: " << QString::number(clientPeak, 'f', 1) << " MiB\n";

    // A child client killed mid-download, then this process as the restart.
    out << "\nkilling a downloading child ..." << Qt::endl;
    {
        // Empties the stored model downloads left by the rounds, so the restore below finds only
        // what the killed child recorded; restart.task(0) relies on that.
        QSqlQuery clear(QSqlDatabase::database());
        clear.exec("delete from ModelDownTask");
    }
    qputenv("BENCH_TOKEN", token.toUtf8());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(), {"--child", uid, task.taskId, task.taskName, task.orderSn, results});
    if (!child.waitForStarted(10000)) {
        out << "child did not start\n";
        return 1;
    }
    const QString tmp = package + "_tmp";
    QElapsedTimer limit;
    limit.start();
    // Polls the partial file until it reaches a third of the package (about 341.3 MiB of 1024
    // MiB), two minutes pass, or the child exits.
    while (QFileInfo(tmp).size() < bytes / 3 && limit.elapsed() < 120000 && child.state() == QProcess::Running)
        QThread::msleep(5);
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
    const qint64 partial = QFileInfo(tmp).size();
    out << "partial size on disk: " << partial << " bytes (" << QString::number(partial * 100.0 / bytes, 'f', 1) << "%)"
        << Qt::endl;
    // Clears the simulator's request log, so the first logged request for the package is the
    // restart's resumed one.
    sim.clearRequests();
    ModelDownloads restart;
    restart.restore();
    out << "restored entries: " << restart.count() << ", stored percent " << restart.task(0).percent << "\n";
    restart.start(task.taskId);
    bool ok = false;
    waitGone(restart, task.taskId, &ok);
    const QJsonArray requests = sim.requests("/models/" + task.taskId + ".zip");
    QString range;
    if (!requests.isEmpty()) {
        const QJsonObject headers = requests.first().toObject().value("headers").toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            // HTTP header names are case-insensitive, so Range is matched in any case.
            if (it.key().compare("Range", Qt::CaseInsensitive) == 0)
                range = it.value().toString();
        }
    }
    out << "restart request Range: " << range << " (status " << requests.first().toObject().value("status").toInt()
        << ")\n"
        << "restart finished: " << (ok ? "yes" : "NO")
        << ", SHA-256 matches the archive: " << (sha256Of(package) == sha ? "yes" : "NO") << "\n";
    out.flush();
    sim.stop();
    closeDatabase();
    return 0;
}
