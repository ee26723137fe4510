/*
 * Finds the current user's processes by executable name and ends them by signal. processIds()
 * scans the numeric folders of /proc and keeps a pid only when its folder belongs to getuid() and
 * executableName() matches exactly. endProcesses() and isProcessRunning() build on that list.
 */
#include "platform/processcheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProcessCheck {
namespace {

// argv[0]'s base name, which keeps the full name even where /proc/N/comm
// cuts it to 15 characters; falls back to comm for kernel threads and the like.
QString executableName(const QString &procDir)
{
    QFile cmdline(procDir + QStringLiteral("/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray data = cmdline.readAll();
        const QByteArray argv0 = data.left(data.indexOf('\0'));
        if (!argv0.isEmpty()) {
            QString base = QString::fromLocal8Bit(argv0);
            // For example, argv[0] "/opt/app/skyrend" gives "skyrend"; the backslash pass does the
            // same for a path such as "C:\bin\tool.exe", which gives "tool.exe".
            base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
            base = base.mid(base.lastIndexOf(QLatin1Char('\\')) + 1);
            return base;
        }
    }
    QFile comm(procDir + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    return QString();
}

} // namespace

QList<qint64> processIds(const QString &name)
{
    QList<qint64> ids;
    if (name.isEmpty())
        return ids;
    const uid_t me = getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        struct stat st{};
        // A process that exited after the listing fails stat and is skipped.
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != me)
            continue;
        if (executableName(dir) == name)
            ids.append(pid);
    }
    return ids;
}

int endProcesses(const QString &name, int waitMs)
{
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> ids = processIds(name);
    ids.removeAll(self);
    for (qint64 pid : ids)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer timer;
    // One timer serves all ids, so waitMs bounds the whole wait: with 3000 ms, if the first
    // process takes 2500 ms to end, the rest get 500 ms before SIGKILL.
    timer.start();
    // Signal 0 only tests that the pid exists and may be signalled.
    auto alive = [](qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; };
    for (qint64 pid : ids) {
        while (alive(pid) && timer.elapsed() < waitMs)
            QThread::msleep(50);
        if (alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    return ids.size();
}

} // namespace ProcessCheck

bool isProcessRunning(const QString &imageName)
{
    return !ProcessCheck::processIds(imageName).isEmpty();
}
