#pragma once

#include "client/pipeline/pipeframe.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QTimer;

// The local socket "SkyrendClient" the 3ds Max plug-in sends a submission
// to: a 4-byte big-endian length and that many bytes of UTF-8 JSON; the
// client answers one short text framed by a 2-byte big-endian length and
// closes the connection.
//
// Connections are served one at a time, in the order they arrived: while
// a message is being accepted (which runs blocking requests) later
// connections wait, so every reply reaches the plug-in that asked. A
// connection that sends nothing usable for SilenceMs, announces a length of
// 0 or over MaxMessageBytes is closed without a message. Reachable by the
// current user only.
//
// Owned by the session's submission pipeline; GUI thread.
class PipeServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PipeServer)

public:
    static constexpr quint32 MaxMessageBytes = PipeFrame::MaxMessageBytes;
    static constexpr int DefaultSilenceMs = 30000;
    // The reply to a message that cannot be a submission.
    static const QString DataErrorReply;

    explicit PipeServer(QObject *parent = nullptr);
    ~PipeServer() override;

    // The full path of the socket in the user's runtime folder.
    static QString serverName();

    // Starts listening; on failure logs "listen %1 error" and returns false
    // (the client goes on without the channel).
    bool listen();
    bool isListening() const;
    void setSilenceMs(int ms);

    // Replies to the connection whose message was emitted last, then closes
    // it and serves the next waiting one. Does nothing when that plug-in has
    // gone already.
    void sendReply(const QString &text);
    // Ends the current connection without a reply (a message that was
    // refused before acceptance) and serves the next one.
    void dropCurrent();

    // The reply frame of a text: 2-byte big-endian length, UTF-8 bytes.
    static QByteArray replyFrame(const QString &text);

signals:
    // One complete submission message of the current connection.
    void RecvSubmitTask(QString message);

private slots:
    void newConnection();
    void readData();

private:
    void serveNext();
    void finishCurrent();

    QLocalServer *m_server = nullptr;
    QPointer<QLocalSocket> m_current;
    QList<QPointer<QLocalSocket>> m_waiting;
    PipeFrame m_frame;
    bool m_emitted = false;
    QTimer *m_silence = nullptr;
};
