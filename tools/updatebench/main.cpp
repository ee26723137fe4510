// Runs the updater `update` against release packages of the given sizes
// served by the simulator, and prints per package: the download time (until
// "Update.rar" is in place), the unpack-and-hand-over time (until the
// patcher has written its log) and the updater's peak resident memory.
// Everything happens in a temporary folder with a stand-in client.
//
//   updatebench [MB ...]        (default: 20 400)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Sends one JSON request to the simulator's control port and waits for it in a local event loop,
// returning the reply body parsed as an object. The loop ends when the reply finishes or after
// 600000 ms (10 minutes). A reply that is not a JSON object yields an empty object, so a caller
// reading "errcode" with toInt(-1) sees -1.
QJsonObject control(
    QNetworkAccessManager &nam, int port, const QByteArray &verb, const QString &path, const QJsonObject &body = {})
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Connection", "close");
    QNetworkReply *reply = nam.sendCustomRequest(request, verb, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    // Each argument is a package size in MB; an argument that is not a number becomes 0.
    for (int i = 1; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {20, 400};

    // The simulator and the updater are both started from this program's own directory.
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir tmp;
    const QString simDir = tmp.filePath(QStringLiteral("sim"));
    QProcess sim;
    sim.start(bin + QStringLiteral("/servicesim"), {QStringLiteral("--dir"), simDir});
    QByteArray out;
    QElapsedTimer wait;
    wait.start();
    // Standard output is polled in 200 ms steps for up to 30 s and collected across reads, so a
    // "ready" line split between two reads is still found. The loop also stops early if the
    // simulator exits.
    while (!out.contains("ready\n") && wait.elapsed() < 30000 && sim.state() != QProcess::NotRunning) {
        sim.waitForReadyRead(200);
        out += sim.readAllStandardOutput();
    }
    if (!out.contains("ready\n")) {
        std::fprintf(stderr, "updatebench: servicesim did not start\n");
        return 1;
    }
    QFile portsFile(simDir + QStringLiteral("/ports.json"));
    portsFile.open(QIODevice::ReadOnly);
    // The control port comes from the ports.json file the simulator writes into its --dir folder.
    const int controlPort = QJsonDocument::fromJson(portsFile.readAll()).object().value("control").toInt();
    QNetworkAccessManager nam;

    // The runtime folder is made owner-only (0700), the mode Qt expects for XDG_RUNTIME_DIR.
    QDir(tmp.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(
        tmp.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // These variables are set in this process so that each updater spawned below inherits them
    // through environ.
    qputenv("SKYREND_CONFIG", QFile::encodeName(simDir + QStringLiteral("/client.ini")));
    qputenv("SKYREND_REGISTRY", QFile::encodeName(tmp.filePath(QStringLiteral("registry.ini"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("runtime"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    std::printf("%8s %12s %14s %14s %12s\n", "package", "bytes", "download ms", "unpack+run ms", "peak RSS MB");
    int round = 0;
    for (const int mb : sizes) {
        // Each round gets its own version, so sizes 20 and 400 are served as 9.0.1 and 9.0.2.
        const QString version = QStringLiteral("9.0.%1").arg(++round);
        // POST /update builds a package padded to the given MB. The following GET returns the
        // offer, whose "app" is the download URL and whose "size" is printed as the byte count.
        const QJsonObject built
            = control(nam, controlPort, "POST", QStringLiteral("/update"), {{"version", version}, {"padMB", mb}});
        if (built.value("errcode").toInt(-1) != 0) {
            std::fprintf(stderr, "updatebench: no package: %s\n", QJsonDocument(built).toJson().constData());
            return 1;
        }
        const QJsonObject offer = control(nam, controlPort, "GET", QStringLiteral("/update"));
        const QString url = offer.value("app").toString();

        const QString install = tmp.filePath(QStringLiteral("install%1").arg(round));
        QDir().mkpath(install);
        QFile::copy(bin + QStringLiteral("/update"), install + QStringLiteral("/update"));
        {
            QFile client(install + QStringLiteral("/bench-client"));
            client.open(QIODevice::WriteOnly);
            client.write("#!/bin/sh\nexit 0\n");
        }
        QFile::setPermissions(
            install + QStringLiteral("/bench-client"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QByteArray program = QFile::encodeName(install + QStringLiteral("/update"));
        const QByteArray urlBytes = url.toUtf8();
        // The argv is the program path, the package URL and the client name, ended by the nullptr
        // that posix_spawn requires. The byte arrays stay alive until the spawn has copied them.
        char *args[] = {const_cast<char *>(program.constData()), const_cast<char *>(urlBytes.constData()),
            const_cast<char *>("bench-client"), nullptr};
        QElapsedTimer timer;
        // The timer starts before the spawn, so both times include the updater's own start-up.
        timer.start();
        pid_t pid = 0;
        if (posix_spawn(&pid, program.constData(), nullptr, nullptr, args, environ) != 0) {
            std::fprintf(stderr, "updatebench: cannot start %s\n", program.constData());
            return 1;
        }
        qint64 downloaded = -1;
        qint64 patched = -1;
        int status = 0;
        struct rusage usage
        {
        };
        for (;;) {
            // The loop polls without blocking every 10 ms. The file checks come before the exit
            // test, so a file that appears just before the updater exits is still timed in the
            // last pass. wait4 fills usage with the child's resource use once it has exited.
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (downloaded < 0 && QFile::exists(install + QStringLiteral("/Update.rar")))
                downloaded = timer.elapsed();
            if (patched < 0 && QFile::exists(install + QStringLiteral("/patch.log")))
                patched = timer.elapsed();
            if (done == pid)
                break;
            QThread::msleep(10);
        }
        const qint64 total = timer.elapsed();
        // The unpack+run column is patched minus downloaded, or -1 with "(no hand-over)" when
        // patch.log never appeared. ru_maxrss is in KiB on Linux, so dividing by 1024 gives MB.
        std::printf("%6d MB %12lld %14lld %14lld %12.1f%s\n", mb,
            static_cast<long long>(offer.value("size").toDouble()), static_cast<long long>(downloaded),
            static_cast<long long>(patched < 0 ? -1 : patched - downloaded), usage.ru_maxrss / 1024.0,
            patched < 0 ? "  (no hand-over)" : "");
        std::fflush(stdout);
        Q_UNUSED(total);
        // Removing the install folder keeps each round independent, so a leftover Update.rar or
        // patch.log cannot be timed in the next round.
        QDir(install).removeRecursively();
    }
    ::kill(pid_t(sim.processId()), SIGTERM);
    sim.waitForFinished(10000);
    return 0;
}
