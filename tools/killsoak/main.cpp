// killsoak [KILLS]: a scripted day of submissions of different sizes against
// the simulator, with the client (pipelinehost) killed with SIGKILL at random
// moments KILLS times (default 50) and started again each time; at the end
// the client runs until every accepted submission has its task, and the
// outcome is counted: submissions lost, duplicate orders and tasks, job
// requests sent again after a kill in flight, parts sent again (in all and
// the most after one kill), and the database's integrity after every kill.
// The day also downloads the results of rendered tasks (slowed, so that
// transfers span kills); at the end every result file is compared with the
// archive's entry and no temporary file may be left.
// A measurement for people, never a test.
#include "client/core/cuser.h"
#include "client/download/resultpaths.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/store/workjournal.h"
#include "tests/support/pluginsocket.h"
#include "tests/support/simfixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUrlQuery>

namespace {

QTextStream out(stdout);

const QString phone = QStringLiteral("13900000777");
const QString password = QStringLiteral("soak1234");

void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool startClient(QProcess &client)
{
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pipelinehost"), {phone, password});
    if (!client.waitForStarted(10000))
        return false;
    QElapsedTimer t;
    t.start();
    QByteArray lines;
    while (t.elapsed() < 60000 && client.state() == QProcess::Running) {
        client.waitForReadyRead(100);
        lines += client.readAllStandardOutput();
        if (lines.contains("ready"))
            return true;
    }
    return false;
}

void killClient(QProcess &client)
{
    if (client.state() == QProcess::NotRunning)
        return;
    client.kill();
    client.waitForFinished(10000);
}

bool intact()
{
    QSqlQuery check(QSqlDatabase::database());
    return check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next()
        && check.value(0).toString() == QLatin1String("ok");
}

QByteArray message(const QString &dir, int n, int mib)
{
    const QString texture = QStringLiteral("%1/tex%2.bin").arg(dir).arg(n);
    QFile t(texture);
    if (t.open(QIODevice::WriteOnly)) {
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < mib; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            t.write(chunk);
        }
        t.write("tail");
    }
    t.close();
    const QString scene = QStringLiteral("%1/scene%2.max").arg(dir).arg(n);
    QFile s(scene);
    if (s.open(QIODevice::WriteOnly))
        s.write(QByteArray(100 * 1024, 's'));
    s.close();
    QJsonObject json{{QStringLiteral("taskName"), QStringLiteral("soak %1").arg(n)},
                     {QStringLiteral("maxFileName"), scene},
                     {QStringLiteral("cameras"), QJsonArray{QStringLiteral("Camera 1")}},
                     {QStringLiteral("frames"), QJsonArray{1, 2}},
                     {QStringLiteral("allfile"), QJsonArray{scene, texture}}};
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// Rendered tasks at the service, stored in the client's database as a sync
// would: two jobs each, archives of a few MiB with entries named by job.
QStringList seedRenderedTasks(SimFixture &sim, const QString &uid, int count)
{
    QStringList taskIds;
    for (int n = 0; n < count; ++n) {
        const QJsonArray ids = sim.control("POST", QStringLiteral("/tasks"),
                                           {{"uid", uid}, {"status", 2}, {"jobs", 2}, {"name", QStringLiteral("结果 %1").arg(n)}})
                                   .value(QLatin1String("taskIds")).toArray();
        if (!ids.isEmpty())
            taskIds << ids.first().toVariant().toString();
    }
    const CTaskDB store;
    for (const QJsonValue &t : sim.control("GET", QStringLiteral("/tasks?uid=") + uid).value("tasks").toArray()) {
        if (!taskIds.contains(t.toObject().value(QLatin1String("TaskId")).toVariant().toString()))
            continue;
        CTask task = CTask::fromServiceJson(t.toObject());
        task.uid = uid;
        store.insertTask(task);
        for (const QJsonValue &j : t.toObject().value(QLatin1String("jobs")).toArray()) {
            const CJob job = CJob::fromJson(j.toObject());
            store.insertJob(job);
            const int mib = 1 + QRandomGenerator::global()->bounded(6);
            sim.control("POST", QStringLiteral("/results/") + job.JobId,
                        {{"size", mib * 1048576}, {"name", QStringLiteral("渲染结果/%1.bin").arg(job.JobId)}});
        }
    }
    return taskIds;
}

// Result files of the tasks that differ from the archives' entries or are
// missing; temporary files (archives, staged entries) left in `results`.
void checkResults(SimFixture &sim, const QString &results, const QStringList &taskIds, int *bad, int *temporary)
{
    const CTaskDB store;
    for (const QString &taskId : taskIds) {
        const CTask task = store.getTask(taskId);
        const QString folder = QDir(results).filePath(ResultPaths::taskFolderName(task.taskName, task.orderSn));
        for (const CJob &job : store.getJobs(taskId)) {
            for (const QJsonValue &e : sim.control("GET", QStringLiteral("/results/") + job.JobId).value("entries").toArray()) {
                QFile file(QDir(folder).filePath(e.toObject().value(QLatin1String("name")).toString()));
                QCryptographicHash hash(QCryptographicHash::Sha256);
                if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)
                    || QString::fromLatin1(hash.result().toHex()) != e.toObject().value(QLatin1String("sha256")).toString())
                    ++*bad;
            }
        }
    }
    QDirIterator it(results, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        if (name.endsWith(QLatin1String(".tmp")) || name.endsWith(QLatin1String(".unzip")))
            ++*temporary;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int kills = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    // Everything private: data folder, sockets, the simulator's folder.
    QTemporaryDir home;
    qputenv("APPDATA", QFile::encodeName(home.path() + QStringLiteral("/appdata")));
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    qputenv("HOME", QFile::encodeName(home.path()));
    QDir().mkpath(home.path() + QStringLiteral("/appdata"));
    if (qEnvironmentVariableIsEmpty("SKYREND_BIN_DIR"))
        qputenv("SKYREND_BIN_DIR", QFile::encodeName(QCoreApplication::applicationDirPath()));
    SimFixture sim;
    const QString failure = sim.start();
    if (!failure.isEmpty()) {
        out << "simulator: " << failure << '\n';
        return 1;
    }
    const QString uid = sim.account(phone, password, QString(), 10000000);
    CUser::instance()->setUid(uid);
    // Slow parts, so that uploads span kills.
    sim.control("POST", QStringLiteral("/storage/faults"),
                {{QStringLiteral("op"), QStringLiteral("part")}, {QStringLiteral("slowMs"), 150}, {QStringLiteral("times"), -1}});
    if (!openDatabase()) {
        out << "no database\n";
        return 1;
    }
    DB_Upgrade::upgrade();
    const QString results = home.path() + QStringLiteral("/results");
    qputenv("PIPELINEHOST_RESULTS", QFile::encodeName(results));
    const QStringList downloadTasks = seedRenderedTasks(sim, uid, 6);
    // Slow archives, so that downloads span kills.
    sim.fault({{"server", "storage"}, {"prefix", "/results/"}, {"bytesPerSecond", 1500000}});
    int downloadsAsked = 0;
    QTemporaryDir scenes;
    const int sizes[] = {1, 3, 6, 12, 24};
    int accepted = 0, sent = 0, corrupt = 0;
    QList<qint64> killTimes;
    QProcess client;
    out << "killsoak: " << kills << " kills\n";
    out.flush();
    for (int k = 0; k < kills; ++k) {
        if (!startClient(client)) {
            out << "the client did not start\n";
            return 1;
        }
        // Now and then a new submission of the day.
        if (QRandomGenerator::global()->bounded(3) == 0 || sent == 0) {
            ++sent;
            const QByteArray m = message(scenes.path(), sent, sizes[sent % 5]);
            if (PluginSocket::send(m).startsWith(QStringLiteral("任务提交成功")))
                ++accepted;
        }
        // Now and then the results of a rendered task.
        if (downloadsAsked < downloadTasks.size() && QRandomGenerator::global()->bounded(6) == 0) {
            client.write(QStringLiteral("download %1\n").arg(downloadTasks.at(downloadsAsked++)).toUtf8());
            client.waitForBytesWritten(5000);
        }
        pumpFor(QRandomGenerator::global()->bounded(200, 4000));
        killClient(client);
        killTimes << QDateTime::currentMSecsSinceEpoch();
        if (!intact())
            ++corrupt;
        if ((k + 1) % 10 == 0) {
            out << "  " << (k + 1) << " kills\n";
            out.flush();
        }
    }
    // The end of the day: the client runs until the journal is empty.
    sim.control("DELETE", QStringLiteral("/storage/faults"));
    sim.clearFaults();
    startClient(client);
    // Downloads never asked for during the day are asked now; the others go
    // on by themselves.
    while (downloadsAsked < downloadTasks.size())
        client.write(QStringLiteral("download %1\n").arg(downloadTasks.at(downloadsAsked++)).toUtf8());
    client.waitForBytesWritten(5000);
    const auto downloadsDone = [&] {
        if (!WorkJournal().downloads().isEmpty())
            return false;
        for (const QString &taskId : downloadTasks) {
            if (CTaskDB().getTask(taskId).status != CTask::Downloaded)
                return false;
        }
        return true;
    };
    QElapsedTimer t;
    t.start();
    while ((!WorkJournal().entries().isEmpty() || !downloadsDone()) && t.elapsed() < 600000)
        pumpFor(500);
    ::kill(pid_t(client.processId()), SIGTERM);
    client.waitForFinished(20000);

    const QJsonArray allTasks = sim.control("GET", QStringLiteral("/tasks?uid=") + uid).value(QLatin1String("tasks")).toArray();
    // The submissions' tasks: the rendered tasks seeded for downloads aside.
    QJsonArray tasks;
    QSet<QString> orders;
    for (const QJsonValue &v : allTasks) {
        if (downloadTasks.contains(v.toObject().value(QLatin1String("TaskId")).toVariant().toString()))
            continue;
        tasks.append(v);
        orders.insert(v.toObject().value(QLatin1String("OrderSn")).toString());
    }
    const int orderRequests = sim.requests(QStringLiteral("/v2.0/task/OrderId")).size();
    const int jobRequests = sim.requests(QStringLiteral("/v2.0/job")).size();
    const int stuck = WorkJournal().entries().size();
    int badResults = 0, temporaryFiles = 0;
    checkResults(sim, results, downloadTasks, &badResults, &temporaryFiles);
    int unfinishedDownloads = WorkJournal().downloads().size();
    for (const QString &taskId : downloadTasks)
        unfinishedDownloads += CTaskDB().getTask(taskId).status != CTask::Downloaded ? 1 : 0;

    // Parts sent again: a successful PUT of a part the object had already.
    const QJsonArray storage = sim.control("GET", QStringLiteral("/requests?server=storage")).value(QLatin1String("requests")).toArray();
    QSet<QString> seen;
    QMap<int, int> resentAfterKill;
    int resent = 0;
    for (const QJsonValue &v : storage) {
        const QJsonObject r = v.toObject();
        if (r.value(QLatin1String("method")).toString() != QLatin1String("PUT") || r.value(QLatin1String("status")).toInt() != 200)
            continue;
        const QUrlQuery q(r.value(QLatin1String("query")).toString());
        // By object and part number: a package sent again under a new
        // upload (the old one unknown to the storage) counts as well.
        const QString part = r.value(QLatin1String("path")).toString() + QLatin1Char('#') + q.queryItemValue(QStringLiteral("partNumber"));
        if (q.queryItemValue(QStringLiteral("partNumber")).isEmpty())
            continue;
        if (!seen.contains(part)) {
            seen.insert(part);
            continue;
        }
        ++resent;
        const qint64 at = qint64(r.value(QLatin1String("timeMs")).toDouble());
        int kill = 0;
        while (kill < killTimes.size() && killTimes.at(kill) <= at)
            ++kill;
        resentAfterKill[kill] += 1;
    }
    int worst = 0;
    for (int n : resentAfterKill)
        worst = std::max(worst, n);

    out << "kills:                          " << kills << '\n'
        << "submissions accepted:           " << accepted << '\n'
        << "submissions lost:               " << (accepted - orders.size()) + stuck << '\n'
        << "duplicate orders:               " << (orderRequests - sent) << '\n'
        << "duplicate tasks at the service: " << (tasks.size() - orders.size()) << '\n'
        << "job requests:                   " << jobRequests << " for " << orders.size()
        << " tasks (repeats after a kill in flight: " << (jobRequests - orders.size()) << ")\n"
        << "result downloads:               " << downloadTasks.size() << " tasks x 2 jobs (unfinished: "
        << unfinishedDownloads << ")\n"
        << "corrupt or missing result files: " << badResults << '\n'
        << "temporary files left:           " << temporaryFiles << '\n'
        << "parts re-sent:                  " << resent << " in all, at most " << worst << " after one kill\n"
        << "integrity after kills:          " << (corrupt == 0 && intact() ? "ok" : "FAILED") << '\n';
    out.flush();
    closeDatabase();
    return 0;
}
