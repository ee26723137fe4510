#include "platform/singleinstance.h"

#include "platform/appdirs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {
SingleInstance *g_current = nullptr;
const QByteArray kRequest = QByteArrayLiteral("activate\n");

// The executable a process runs, by its base name (" (deleted)" dropped, so
// a client whose file was replaced by an update still counts as one).
QString executableOf(const QString &pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (target.isEmpty())
        return QString();
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

} // namespace

bool SingleInstance::isLiveOwner(const QByteArray &lockContent)
{
    const QByteArray firstLine = lockContent.left(lockContent.indexOf('\n')).trimmed();
    bool ok = false;
    const qint64 pid = firstLine.toLongLong(&ok);
    if (!ok || pid <= 0 || firstLine.startsWith('+'))
        return false;
    const QString procDir = QStringLiteral("/proc/%1").arg(pid);
    struct stat st{};
    if (::stat(QFile::encodeName(procDir).constData(), &st) != 0 || st.st_uid != ::getuid())
        return false;
    const QString mine = executableOf(QStringLiteral("self"));
    return !mine.isEmpty() && executableOf(QString::number(pid)) == mine;
}

void SingleInstance::clearStaleLock(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    if (::lstat(native.constData(), &st) != 0)
        return; // nothing there
    if (!S_ISREG(st.st_mode)) {
        // A folder or anything else in the lock's place: no one's lock. It
        // sits in our own private folder, so it is ours to clear away.
        if (S_ISDIR(st.st_mode))
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        return;
    }
    QFile file(path);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.read(4096);
    file.close();
    if (isLiveOwner(content))
        return;
    // Read once more right before removing: another start may have just
    // taken the lock over and written its own id.
    QFile again(path);
    QByteArray now;
    if (again.open(QIODevice::ReadOnly))
        now = again.read(4096);
    again.close();
    if (now == content)
        QFile::remove(path);
}

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent), m_name(name)
{
}

SingleInstance::~SingleInstance()
{
    if (g_current == this)
        g_current = nullptr;
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::lockPath() const
{
    return AppDirs::runtimeDir() + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

QString SingleInstance::serverName() const
{
    // A full path: the socket lives in the user's own runtime folder.
    return AppDirs::runtimeDir() + QLatin1Char('/') + m_name + QStringLiteral("-activate");
}

bool SingleInstance::tryAcquire()
{
    if (AppDirs::runtimeDir().isEmpty())
        return false;
    const QString path = lockPath();
    // QLockFile keeps an empty or unreadable lock for ever when it has no
    // age limit, and a pid reused by another program passes its check: the
    // lock is judged here first, and only a live client of this user keeps it.
    clearStaleLock(path);
    m_lock.reset(new QLockFile(path));
    // No time-based staleness: a lock is stale only when its process is gone.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left behind is a dead instance's.
    QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName()))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine();
            const bool hasWindow = request == kRequest && m_context && m_handler;
            socket->write(hasWindow ? "1\n" : "0\n");
            socket->flush();
            socket->disconnectFromServer();
            if (hasWindow) {
                // Run after answering, so the other process is not kept waiting.
                const auto handler = m_handler;
                QTimer::singleShot(0, m_context.data(), handler);
            }
        });
        // Drop peers that never send a line.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }
}

SingleInstance::Activation SingleInstance::activateRunning(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The first instance may still be starting its channel: try for a while.
    while (timer.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(200)) {
            socket.write(kRequest);
            socket.flush();
            while (!socket.canReadLine() && timer.elapsed() < timeoutMs) {
                if (!socket.waitForReadyRead(qMax<qint64>(1, timeoutMs - timer.elapsed())))
                    break;
            }
            if (socket.canReadLine())
                return socket.readLine() == "1\n" ? Activation::Activated : Activation::NoWindow;
            return Activation::NoAnswer;
        }
        QThread::msleep(100);
    }
    return Activation::NoAnswer;
}

void SingleInstance::setActivationHandler(QObject *context, std::function<void()> handler)
{
    m_context = context;
    m_handler = std::move(handler);
}

void SingleInstance::clearActivationHandler(QObject *context)
{
    if (m_context == context || !m_context) {
        m_context = nullptr;
        m_handler = nullptr;
    }
}

SingleInstance *SingleInstance::current() { return g_current; }
void SingleInstance::setCurrent(SingleInstance *instance) { g_current = instance; }
