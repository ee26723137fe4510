#pragma once

#include "client/messaging/messagepack.h"
#include "client/messaging/pushframesplitter.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// The connection to the service's push server: announces the user (login
// frame with "ptype" 0) on each connection, sends a heartbeat ("ptype" 9)
// every 10 s while connected, reconnects every 10 s after the connection
// was lost or an attempt failed, and dispatches every received message
// (HandleMsg, also fed by the offline-message pull) as signals.
//
// Lives on the GUI thread, owned by the session assembly, which connects:
// channelUp/channelDown to pause()/resume() of the pausable pollers;
// jobStatusMessage and cancelledTaskFinished to the status worker queue
// (the cancel-pending list of CConfig is already applied); pushMessage to
// the notice pop-up; unreadPrivateMessage to the unread dot;
// progressReminder to the progress notice. stop() before the window goes:
// no reconnect follows.
//
// The frame marker is the web site's host name (Constants' webBase without
// scheme, port and path). Received frames are split by PushFrameSplitter.
class PushChannel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PushChannel)

public:
    static constexpr int DefaultReconnectMs = 10000;
    static constexpr int DefaultHeartbeatMs = 10000;

    // Host, port and marker from Constants.
    explicit PushChannel(QObject *parent = nullptr);
    ~PushChannel() override;

    void setEndpoint(const QString &host, quint16 port);
    void setMarker(const QByteArray &marker);
    void setReconnectInterval(int ms);
    void setHeartbeatInterval(int ms) { m_heartbeatMs = ms; }

    // The first connection attempt.
    void start();
    // Leaving: timers stopped, the socket closed, no reconnect.
    void stop();
    bool isConnected() const { return m_connected; }

    // The marker for a web base URL: its host name alone.
    static QByteArray markerFromWebBase(const QString &webBase);
    // A message object as the client sends it: indented JSON without line feeds.
    static QByteArray messageText(const QJsonObject &message);
    // A received message as a JSON object (empty when it is none). The
    // server sends the object text as a quoted JSON string; that is decoded
    // as a JSON string first, so escaped quotes, backslashes and \uXXXX in
    // the content survive. Plain object text is taken as it is. Only when
    // neither works are the backslashes, the outer quotes and the line
    // feeds stripped. `text` gets the text that was parsed (for the log).
    static QJsonObject decodeMessage(const QString &message, QString *text = nullptr);

public slots:
    void ConnectSocket();
    void socketConnect();
    void socketDisconnect();
    void socketReadyRead();
    void socketError(QAbstractSocket::SocketError err);
    void SocketHeart();
    void HandleMsg(QString message);

signals:
    void channelUp();
    void channelDown();
    // mtype 1 for a task not in CConfig's cancelPendingTasks: start a job
    // status update.
    void jobStatusMessage(QString taskId, QString jobId, int status, int finished);
    // mtype 1 with "finished" 1 for a task in cancelPendingTasks (now
    // removed from it): start a task status update.
    void cancelledTaskFinished(QString taskId, QString jobId, int status, int finished);
    // mtype 2; a private message (msgtype 3) has its title replaced and
    // comes after unreadPrivateMessage.
    void pushMessage(MessagePack msgpack);
    void unreadPrivateMessage();
    // mtype 3.
    void progressReminder(QString taskId, QString camera, int minute);

private:
    void sendMessage(const QJsonObject &message);

    QTcpSocket *m_socket = nullptr;
    QString m_host;
    quint16 m_port = 0;
    PushFrameSplitter m_splitter;
    QTimer m_reconnectTimer;
    QTimer m_heartbeatTimer;
    int m_heartbeatMs = DefaultHeartbeatMs;
    bool m_connected = false;
    bool m_exiting = false;
};
