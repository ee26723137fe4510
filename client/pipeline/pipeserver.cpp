/*
 * Collects plug-in connections in a waiting list and serves them one at a time. serveNext picks
 * the first socket that is still connected, and readData feeds it into a fresh PipeFrame. A
 * complete frame is either emitted as RecvSubmitTask or answered with DataErrorReply. After an
 * emit the connection stays open until sendReply or dropCurrent ends it. finishCurrent then aborts
 * the connection if needed and queues serveNext. A single-shot silence timer runs while an
 * undecided connection is current, and its timeout drops that connection.
 */
#include "client/pipeline/pipeserver.h"

#include "platform/appdirs.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <QtDebug>

const QString PipeServer::DataErrorReply = QStringLiteral("任务数据错误，请重新提交。");

PipeServer::PipeServer(QObject *parent)
    : QObject(parent)
    , m_silence(new QTimer(this))
{
    m_silence->setSingleShot(true);
    m_silence->setInterval(DefaultSilenceMs);
    connect(m_silence, &QTimer::timeout, this, [this] {
        qWarning("plug-in connection silent, closed");
        finishCurrent();
    });
}

PipeServer::~PipeServer()
{
    if (m_current)
        m_current->abort();
    for (const QPointer<QLocalSocket> &socket : qAsConst(m_waiting)) {
        if (socket)
            socket->abort();
    }
}

QString PipeServer::serverName()
{
    return AppDirs::runtimeDir() + QStringLiteral("/SkyrendClient");
}

bool PipeServer::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        // The plug-in runs as the same user; nobody else may submit.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        // newConnection moves every pending socket into m_waiting at once, and that list has no
        // limit.
        m_server->setMaxPendingConnections(1);
        connect(m_server, &QLocalServer::newConnection, this, &PipeServer::newConnection);
    }
    // A socket file left by a killed client would make listen fail.
    QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName())) {
        qCritical("listen %s error", qUtf8Printable(QStringLiteral("SkyrendClient")));
        return false;
    }
    return true;
}

bool PipeServer::isListening() const
{
    return m_server && m_server->isListening();
}

void PipeServer::setSilenceMs(int ms)
{
    m_silence->setInterval(ms);
}

QByteArray PipeServer::replyFrame(const QString &text)
{
    QByteArray body = text.toUtf8();
    // The body is capped at 32767 bytes so that its size always fits the 2-byte length.
    if (body.size() > 32767)
        body.truncate(32767);
    QByteArray frame(2, Qt::Uninitialized);
    qToBigEndian<quint16>(quint16(body.size()), frame.data());
    return frame + body;
}

void PipeServer::newConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Each socket deletes itself on disconnect, which turns its QPointer entries into null;
        // serveNext and the destructor check for that.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        m_waiting.append(socket);
    }
    if (!m_current)
        serveNext();
}

void PipeServer::serveNext()
{
    if (m_current)
        return;
    // Each served connection starts from an empty frame and a cleared emit flag.
    m_frame = PipeFrame();
    m_emitted = false;
    while (!m_waiting.isEmpty()) {
        QPointer<QLocalSocket> socket = m_waiting.takeFirst();
        if (!socket || socket->state() != QLocalSocket::ConnectedState)
            continue;
        m_current = socket;
        connect(socket, &QLocalSocket::readyRead, this, &PipeServer::readData);
        // After an emit this handler does nothing, so m_current stays set until sendReply or
        // dropCurrent clears it.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // Gone before its message was complete: serve the next one.
            if (m_current == socket && !m_emitted) {
                m_current.clear();
                m_silence->stop();
                QTimer::singleShot(0, this, &PipeServer::serveNext);
            }
        });
        m_silence->start();
        // Bytes that arrived before readyRead was connected raise no signal, so a read is queued
        // for them.
        if (socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &PipeServer::readData);
        return;
    }
    m_silence->stop();
}

void PipeServer::readData()
{
    QLocalSocket *socket = m_current;
    if (!socket || m_emitted)
        return;
    // Only the announced bytes are the message; anything after them is
    // left unread.
    while (m_frame.wanted() > 0 && socket->bytesAvailable() > 0)
        m_frame.take(socket->read(m_frame.wanted()));
    switch (m_frame.state()) {
    case PipeFrame::State::NeedMore:
        return;
    case PipeFrame::State::Refused:
        qCritical("plug-in message length %u refused", m_frame.announced());
        finishCurrent();
        return;
    case PipeFrame::State::NotUtf8:
        // A frame that is not UTF-8 is answered here, without an emit, and that ends the
        // connection.
        m_silence->stop();
        m_emitted = true;
        qCritical("plug-in message is not UTF-8");
        sendReply(DataErrorReply);
        return;
    case PipeFrame::State::Message:
        m_silence->stop();
        m_emitted = true;
        emit RecvSubmitTask(m_frame.text());
        return;
    }
}

void PipeServer::sendReply(const QString &text)
{
    if (m_current && m_current->state() == QLocalSocket::ConnectedState) {
        // Cutting the signals first keeps the close below from running the disconnected handler or
        // readData for this socket.
        disconnect(m_current, nullptr, this, nullptr);
        m_current->write(replyFrame(text));
        m_current->flush();
        // Closes once the reply is written.
        m_current->disconnectFromServer();
        m_current.clear();
    }
    // m_current is already cleared when the reply was written, so this call only stops the timer
    // and queues the next connection.
    finishCurrent();
}

void PipeServer::dropCurrent()
{
    finishCurrent();
}

void PipeServer::finishCurrent()
{
    if (m_current) {
        disconnect(m_current, nullptr, this, nullptr);
        m_current->abort();
    }
    m_current.clear();
    m_silence->stop();
    // serveNext is queued rather than called directly, so it runs after the current slot or timer
    // handler has returned.
    QTimer::singleShot(0, this, &PipeServer::serveNext);
}
