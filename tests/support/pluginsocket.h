#pragma once

// Plays the 3ds Max plug-in in tests: one message over the client's local
// socket, framed as the plug-in frames it, and the reply it gets back.
#include "client/pipeline/pipeserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QtEndian>

namespace PluginSocket {

inline QByteArray frame(const QByteArray &body)
{
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), head.data());
    return head + body;
}

// Sends one message and waits (processing events, so a client in this
// process can answer) until the connection closes; returns the reply text,
// "<closed>" without one.
inline QString send(const QByteArray &message, int timeoutMs = 60000)
{
    QLocalSocket socket;
    socket.connectToServer(PipeServer::serverName());
    if (!socket.waitForConnected(3000))
        return QStringLiteral("<no connection>");
    socket.write(frame(message));
    socket.flush();
    QByteArray received;
    QElapsedTimer t;
    t.start();
    while (socket.state() == QLocalSocket::ConnectedState && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        received += socket.readAll();
    }
    received += socket.readAll();
    return received.size() >= 2 ? QString::fromUtf8(received.mid(2)) : QStringLiteral("<closed>");
}

} // namespace PluginSocket
