#include "platform/processstarter.h"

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
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(30000))
        return std::nullopt;
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}

} // namespace ProcessStarter
