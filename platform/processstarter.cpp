/*
 * Starts other programs through QProcess, either detached or waited for, unless a test hook
 * answers first. The hook lives in a function-local static guarded by a mutex. Each start copies
 * the hook under the lock and calls the copy outside it, so a hook may call setHook() itself
 * without deadlock, and clearing the hook does not affect a call already in progress.
 */
#include "platform/processstarter.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

namespace ProcessStarter {
namespace {

QMutex &hookLock()
{
    static QMutex lock;
    return lock;
}

Hook &hook()
{
    static Hook h;
    return h;
}

std::optional<Result> hooked(Mode mode, const QString &program, const QStringList &arguments)
{
    Hook copy;
    {
        QMutexLocker lock(&hookLock());
        copy = hook();
    }
    if (!copy)
        return std::nullopt;
    return copy(mode, program, arguments);
}

} // namespace

void setHook(Hook h)
{
    QMutexLocker lock(&hookLock());
    hook() = std::move(h);
}

void clearHook()
{
    setHook(Hook());
}

Result startDetached(const QString &program, const QStringList &arguments)
{
    if (auto answer = hooked(Mode::Detached, program, arguments))
        return *answer;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // For a bare name such as "patcher", absolutePath() is the current folder.
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return std::nullopt;
    return 0;
}

Result execute(const QString &program, const QStringList &arguments)
{
    if (auto answer = hooked(Mode::Wait, program, arguments))
        return *answer;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    // The child's output goes straight to this process's stdout and stderr, and its stdin is
    // empty, so nothing waits on a pipe.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // Waited for in a local event loop, so a window of the caller keeps
    // painting while the program runs.
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    process.start();
    // The loop is entered only while the process is starting or running; after a start that has
    // already failed, nothing would quit it.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.error() == QProcess::FailedToStart)
        return std::nullopt;
    // A loop ended from outside must not end the program with it (the
    // QProcess destructor would kill it half-way).
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    // A crash gives no value, even though exitCode() would still hold a number.
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}

} // namespace ProcessStarter
