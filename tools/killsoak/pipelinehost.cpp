// pipelinehost PHONE PASSWORD: the client's submission side without its
// window, for the kill tests and killsoak. It starts as a session does
// (database, login, storage region, the start-up purge, the pipeline and
// the work journal of the user going on), listens for the plug-in and
// prints one line per event on stdout:
//   downloads <result downloads resumed>
//   ready <resumed count>
//   submitted <orderSn> <taskId>
//   failed <orderSn> <message>
//   downloaded <taskId>
//   downloadfailed <taskId> <jobId> <code>
// A line "download <taskId>" on stdin downloads that stored task's results
// into PIPELINEHOST_RESULTS (default: "results" in the data folder), as the
// task list does; unfinished downloads of an earlier run go on at start.
// SIGTERM ends it as a quit does; SIGKILL is what the tests send.
#include "client/account/loginbookkeeping.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/usersettings.h"
#include "client/download/resultdownloadmanager.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"
#include "client/net/startuplookups.h"
#include "client/pipeline/submissionpipeline.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/tracking/taskactions.h"
#include "client/tracking/taskboard.h"
#include "platform/appdirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_quit = 0;

void onTerm(int) { g_quit = 1; }

void say(const QString &line)
{
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        QTextStream(stderr) << "usage: pipelinehost PHONE PASSWORD\n";
        return 2;
    }
    std::signal(SIGTERM, onTerm);
    registerCoreMetaTypes();
    StartupLookups::resolveServiceHosts();
    QString error;
    if (!openDatabase(&error)) {
        QTextStream(stderr) << "database: " << error << '\n';
        return 1;
    }
    DB_Upgrade::upgrade();
    const CLoginResult login = LoginBookkeeping::completeFromAnswer(
        ServiceApi::login(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])));
    if (login.errcode != 0) {
        QTextStream(stderr) << "login failed: " << login.errcode << '\n';
        return 1;
    }
    StartupLookups::chooseStorageRegion();
    // As in a session: the submissions and downloads change tasks through
    // the board, so the kills land on its batches too.
    TaskBoard board;
    board.purgeInterrupted();

    int exitCode = 0;
    {
        SubmissionPipeline pipeline;
        pipeline.setBoard(&board);
        const QByteArray pause = qgetenv("PIPELINEHOST_RETRY_PAUSE_MS");
        pipeline.setUploadRetryPause(pause.isEmpty() ? 50 : pause.toInt());
        QObject::connect(&pipeline, &SubmissionPipeline::taskSubmitted, [](const CTask &task) {
            say(QStringLiteral("submitted %1 %2").arg(task.orderSn, task.taskId));
        });
        QObject::connect(&pipeline, &SubmissionPipeline::submissionFailed, [](const CTask &task, const QString &message) {
            say(QStringLiteral("failed %1 %2").arg(task.orderSn, message));
        });
        if (!pipeline.start()) {
            QTextStream(stderr) << "the plug-in channel did not open\n";
            return 1;
        }
        const int resumed = pipeline.resumeJournal();

        const QString results = qEnvironmentVariable("PIPELINEHOST_RESULTS",
                                                     QDir(AppDirs::appDataDir()).filePath(QStringLiteral("results")));
        UserSettings::instance()->setResultPath(results);
        ResultDownloadManager downloads;
        downloads.setBoard(&board);
        DownloadModel::RetryPolicy retry;
        retry.firstPauseMs = pause.isEmpty() ? 50 : pause.toInt();
        retry.maxPauseMs = std::max(retry.firstPauseMs, 1000);
        downloads.setRetryPolicy(retry);
        QObject::connect(&downloads, &ResultDownloads::OnTaskDownCompleted, [](const CTask &task, const CJob &) {
            say(QStringLiteral("downloaded %1").arg(task.taskId));
        });
        QObject::connect(&downloads, &ResultDownloads::OnTaskDownError,
                         [](const CTask &task, const CJob &job, int code, const QString &) {
                             say(QStringLiteral("downloadfailed %1 %2 %3").arg(task.taskId, job.JobId).arg(code));
                         });
        say(QStringLiteral("downloads %1").arg(downloads.resumeJournal()));
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QByteArray pending;
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input.setEnabled(false);
                return;
            }
            pending.append(buffer, int(n));
            for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QString line = QString::fromUtf8(pending.left(end)).trimmed();
                pending.remove(0, end + 1);
                if (!line.startsWith(QLatin1String("download ")))
                    continue;
                CTask task = CTaskDB().getTask(line.mid(9).trimmed());
                if (task.taskId.isEmpty() || !TaskActions::prepareDownload(task) || !downloads.start(task))
                    say(QStringLiteral("downloadfailed %1 - -1").arg(line.mid(9).trimmed()));
                else
                    CTaskDB().updateTaskStatus(task);
            }
        });
        say(QStringLiteral("ready %1").arg(resumed));
        QTimer quitCheck;
        QObject::connect(&quitCheck, &QTimer::timeout, &app, [] {
            if (g_quit)
                QCoreApplication::quit();
        });
        quitCheck.start(50);
        exitCode = app.exec();
    }
    closeDatabase();
    return exitCode;
}
