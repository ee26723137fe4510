// Start to the first window: the client (up to its login window exposed and
// painted) against startbare (a bare Qt program showing one label), started
// in turn, each start a fresh process. Each program reports the moment its
// first window was painted (SKYREND_EXPOSE_PROBE, on the monotonic clock
// shared by all processes); the time counts from just before the start.
//
//   startbench [rounds] [--unreachable]     (default 10 rounds)
//
// The client runs with private HOME, XDG and APPDATA folders (its store is
// made on the unmeasured first start and reused after, as on a user's
// machine) against the service simulator, or with --unreachable against a
// service whose every port refuses the connection. Needs a display.

#include "tools/common/benchsim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// A port on loopback that nobody listens on: connections are refused.
int closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 9;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// A configuration whose every service host refuses the connection.
QString writeUnreachableConfig(const QString &dir)
{
    const QString host = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const QString url = QStringLiteral("http://") + host;
    const QString path = dir + QStringLiteral("/unreachable.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(
        QStringLiteral("[service]\nresolverUrl=%1/d\ngeoUrl=%1/geo\napiHost=%2\nuploadHost=%2\npushHost=127.0.0.1\n"
                       "webBase=%1\nstaticBase=%1\npreviewBase=%1\n")
            .arg(url, host)
            .toUtf8());
    return path;
}

// Starts program and returns the milliseconds until it reported its first
// window painted, or a negative value when it did not within 60 s. The
// program is ended afterwards.
double timeToFirstWindow(const QString &program, const QProcessEnvironment &env, QString *failure)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 started = monotonicNs();
    process.start(program, QStringList());
    double ms = -1;
    QByteArray out;
    const qint64 deadline = started + 60LL * 1000000000LL;
    while (monotonicNs() < deadline) {
        if (!process.waitForReadyRead(500) && process.state() != QProcess::Running)
            break;
        out += process.readAllStandardOutput();
        const int at = out.indexOf("exposed ");
        const int end = at < 0 ? -1 : out.indexOf('\n', at);
        if (end > at) {
            const qint64 exposed = out.mid(at + 8, end - at - 8).toLongLong();
            ms = double(exposed - started) / 1e6;
            break;
        }
    }
    if (ms < 0)
        *failure
            = QStringLiteral("%1 showed no window: %2").arg(program, QString::fromUtf8(process.readAllStandardError()));
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int rounds = 10;
    bool unreachable = false;
    for (const QString &arg : app.arguments().mid(1)) {
        if (arg == QLatin1String("--unreachable"))
            unreachable = true;
        else if (arg.toInt() > 0)
            rounds = arg.toInt();
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "startbench needs a display: bash cmake/run-xvfb.sh build/bin/startbench\n");
        return 2;
    }

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    SimFixture sim;
    QString config;
    if (unreachable) {
        config = writeUnreachableConfig(work.path());
    } else {
        const QString failure = BenchSim::start(work, sim);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "servicesim: %s\n", qPrintable(failure));
            return 1;
        }
        config = sim.dir() + QStringLiteral("/client.ini");
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = work.path() + QStringLiteral("/home");
    const QString runtime = work.path() + QStringLiteral("/runtime");
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("APPDATA"), work.path() + QStringLiteral("/appdata"));
    env.insert(QStringLiteral("SKYREND_REGISTRY"), work.path() + QStringLiteral("/registry.ini"));
    env.insert(QStringLiteral("SKYREND_CONFIG"), config);
    env.insert(QStringLiteral("SKYREND_EXPOSE_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    const QString bin = QCoreApplication::applicationDirPath();
    const QString client = bin + QStringLiteral("/skyrend");
    const QString bare = bin + QStringLiteral("/startbare");

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("load average before: %s", loadavg.readLine().constData());
    std::printf("service: %s\n", unreachable ? "unreachable (connections refused)" : "simulator");

    // One unmeasured start of each: the client makes its store, both find
    // their libraries and fonts in the page cache.
    QString failure;
    if (timeToFirstWindow(bare, env, &failure) < 0 || timeToFirstWindow(client, env, &failure) < 0) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }

    QList<double> bareTimes, clientTimes;
    std::printf("round   bare ms   client ms\n");
    for (int round = 1; round <= rounds; ++round) {
        // Alternating which goes first, so neither always follows the other.
        double b = -1, c = -1;
        if (round % 2) {
            b = timeToFirstWindow(bare, env, &failure);
            c = timeToFirstWindow(client, env, &failure);
        } else {
            c = timeToFirstWindow(client, env, &failure);
            b = timeToFirstWindow(bare, env, &failure);
        }
        if (b < 0 || c < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
            return 1;
        }
        bareTimes << b;
        clientTimes << c;
        std::printf("%5d %9.1f %11.1f\n", round, b, c);
        std::fflush(stdout);
    }
    const double bareMedian = median(bareTimes);
    const double clientMedian = median(clientTimes);
    std::printf("median bare: %.1f ms\n", bareMedian);
    std::printf("median client: %.1f ms\n", clientMedian);
    std::printf("ratio client/bare: %.2f (goal: at most 1.5)\n", clientMedian / bareMedian);
    return 0;
}
