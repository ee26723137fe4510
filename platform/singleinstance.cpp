#include "platform/singleinstance.h"

#include "platform/appdirs.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace {
SingleInstance *g_current = nullptr;
const QByteArray kRequest = QByteArrayLiteral("activate\n");
} // namespace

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
    m_lock.reset(new QLockFile(lockPath()));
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
