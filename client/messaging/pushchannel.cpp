/*
 * Keeps one TCP connection to the push server and turns its frames into signals. The constructor
 * takes the endpoint and marker from Constants and wires the socket and both timers. start() makes
 * the first attempt, and after a loss the repeating reconnect timer keeps calling ConnectSocket
 * until socketConnect stops it. On each connection socketConnect clears the splitter, sends the
 * login and starts the heartbeat. socketReadyRead feeds bytes through the splitter and hands each
 * payload to HandleMsg, which decodes it with decodeMessage and emits a signal chosen by its
 * mtype. m_exiting is set by stop() and cleared by start(); while it is set, disconnects and
 * errors schedule no new attempt.
 */
#include "client/messaging/pushchannel.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>
#include <QtDebug>

// The splitter is built in the initializer list because PushFrameSplitter has only a constructor
// that takes a marker; setMarker can replace it later.
PushChannel::PushChannel(QObject *parent)
    : QObject(parent), m_splitter(markerFromWebBase(Constants::get().webBase))
{
    const Constants &c = Constants::get();
    m_host = Constants::hostName(c.pushHost);
    m_port = static_cast<quint16>(c.pushPort);

    // Parented to the channel, so Qt deletes the socket together with it.
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &PushChannel::socketConnect);
    connect(m_socket, &QTcpSocket::disconnected, this, &PushChannel::socketDisconnect);
    connect(m_socket, &QTcpSocket::readyRead, this, &PushChannel::socketReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &PushChannel::socketError);

    // The reconnect timer is not single-shot, so ConnectSocket runs once per interval until
    // socketConnect stops the timer.
    m_reconnectTimer.setInterval(DefaultReconnectMs);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &PushChannel::ConnectSocket);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &PushChannel::SocketHeart);
}

PushChannel::~PushChannel()
{
    stop();
}

void PushChannel::setEndpoint(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
}

void PushChannel::setMarker(const QByteArray &marker)
{
    m_splitter = PushFrameSplitter(marker);
}

void PushChannel::setReconnectInterval(int ms)
{
    m_reconnectTimer.setInterval(ms);
}

QByteArray PushChannel::markerFromWebBase(const QString &webBase)
{
    return QUrl(webBase).host().toLatin1();
}

QByteArray PushChannel::messageText(const QJsonObject &message)
{
    // Example: after the line feeds are removed, {"ptype":9} is sent as the 16 bytes {    "ptype":
    // 9}, with the indentation spaces kept.
    QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Indented);
    text.replace('\n', QByteArray());
    return text;
}

void PushChannel::start()
{
    m_exiting = false;
    ConnectSocket();
}

void PushChannel::stop()
{
    m_exiting = true;
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    if (m_socket) {
        // Signals are blocked around abort() so that tearing the socket down sends no disconnected
        // or errorOccurred into the slots while the channel is leaving.
        m_socket->blockSignals(true);
        m_socket->abort();
        m_socket->blockSignals(false);
    }
    m_connected = false;
}

void PushChannel::ConnectSocket()
{
    // Runs on every reconnect tick; it does nothing on an established connection or when the
    // channel is leaving.
    if (m_exiting || m_socket->state() == QAbstractSocket::ConnectedState)
        return;
    // abort() resets a socket that is still resolving or connecting from the previous tick, so
    // each attempt starts from the unconnected state.
    m_socket->abort();
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void PushChannel::socketConnect()
{
    m_connected = true;
    m_reconnectTimer.stop();
    // Bytes of an earlier connection can never complete a frame of this one.
    m_splitter.clear();
    emit channelUp();
    QJsonObject login;
    login.insert(QStringLiteral("uid"), CUser::instance()->uid());
    // ptype 0 marks the login; the server's answer carries no mtype and is only logged by
    // HandleMsg.
    login.insert(QStringLiteral("ptype"), 0);
    sendMessage(login);
    // The heartbeat starts only after the login, so the first ptype 9 frame comes one interval (10
    // s by default) after it.
    m_heartbeatTimer.start(m_heartbeatMs);
}

void PushChannel::socketDisconnect()
{
    // stop() sets m_exiting, and a disconnect seen while leaving must not start the reconnect
    // timer again.
    if (m_exiting)
        return;
    m_connected = false;
    m_socket->close();
    m_reconnectTimer.start();
    m_heartbeatTimer.stop();
    emit channelDown();
}

// QTimer::start restarts a running timer, so the isActive check keeps a burst of errors from
// pushing the next attempt further out.
void PushChannel::socketError(QAbstractSocket::SocketError err)
{
    Q_UNUSED(err)
    // A failed attempt is retried like a lost connection; otherwise a push
    // server that was down at start-up would never be reached.
    if (!m_exiting && !m_connected && !m_reconnectTimer.isActive())
        m_reconnectTimer.start();
}

void PushChannel::SocketHeart()
{
    // A tick that arrives after the connection dropped sends nothing.
    if (!m_connected)
        return;
    QJsonObject heartbeat;
    heartbeat.insert(QStringLiteral("ptype"), 9);
    sendMessage(heartbeat);
}

void PushChannel::sendMessage(const QJsonObject &message)
{
    // Each message is one frame: the marker, the text length as four big-endian bytes, then the
    // text.
    m_socket->write(PushFrameSplitter::encode(m_splitter.marker(), messageText(message)));
}

void PushChannel::socketReadyRead()
{
    QList<QByteArray> payloads;
    // Every payload of this read is collected first and handled afterwards, in arrival order, each
    // decoded as UTF-8.
    while (m_socket->bytesAvailable() > 0)
        payloads.append(m_splitter.feed(m_socket->readAll()));
    for (const QByteArray &payload : qAsConst(payloads))
        HandleMsg(QString::fromUtf8(payload));
}

QJsonObject PushChannel::decodeMessage(const QString &message, QString *text)
{
    const QString trimmed = message.trimmed();
    // A quoted payload is wrapped in brackets because QJsonDocument parses only an array or an
    // object at the top level. Example: "{\"mtype\":3}" becomes ["{\"mtype\":3}"], whose only
    // element is the text {"mtype":3}.
    if (trimmed.startsWith(QLatin1Char('"'))) {
        const QJsonDocument wrapped =
            QJsonDocument::fromJson(QByteArray("[") + trimmed.toUtf8() + QByteArray("]"));
        const QJsonValue inner = wrapped.array().at(0);
        if (inner.isString()) {
            const QJsonObject object = QJsonDocument::fromJson(inner.toString().toUtf8()).object();
            // An empty object counts as a failure, so a quoted {} also falls through to the
            // stripping path.
            if (!object.isEmpty()) {
                if (text)
                    *text = inner.toString();
                return object;
            }
        }
    } else {
        const QJsonObject object = QJsonDocument::fromJson(trimmed.toUtf8()).object();
        if (!object.isEmpty()) {
            if (text)
                *text = trimmed;
            return object;
        }
    }
    // Every backslash is removed, including those inside the content; when this parse fails too,
    // the result is an empty object, which HandleMsg logs as invalid.
    QString stripped = message;
    stripped.remove(QLatin1Char('\\'));
    if (stripped.startsWith(QLatin1Char('"')))
        stripped.remove(0, 1);
    if (stripped.endsWith(QLatin1Char('"')))
        stripped.chop(1);
    stripped.remove(QLatin1Char('\n'));
    if (text)
        *text = stripped;
    return QJsonDocument::fromJson(stripped.toUtf8()).object();
}

void PushChannel::HandleMsg(QString message)
{
    QString text;
    const QJsonObject json = decodeMessage(message, &text);
    const QString invalid = QStringLiteral("接收到无效的消息：") + text;
    if (json.isEmpty()) {
        qCritical("%s", qUtf8Printable(invalid));
        return;
    }
    if (!json.contains(QLatin1String("mtype"))) {
        // The server's answer to the login or a heartbeat.
        qDebug("%s", qUtf8Printable(QStringLiteral("推送服务应答：") + text));
        return;
    }
    // Any mtype other than 1, 2 or 3 is logged as invalid.
    switch (JsonValues::integer(json, "mtype", -1)) {
    case 1: {
        const QString taskId = JsonValues::text(json, "taskid");
        const QString jobId = JsonValues::text(json, "jobid");
        const int status = JsonValues::integer(json, "status");
        const int finished = JsonValues::integer(json, "finished");
        CConfig *config = CConfig::instance();
        // For a task on the cancel-pending list, only the message with finished 1 gets through: it
        // takes the task off the list and emits cancelledTaskFinished. Other messages for that
        // task are dropped without a signal.
        if (!config->isCancelPending(taskId)) {
            emit jobStatusMessage(taskId, jobId, status, finished);
        } else if (finished == 1) {
            config->removeCancelPending(taskId);
            emit cancelledTaskFinished(taskId, jobId, status, finished);
        }
        return;
    }
    case 2: {
        MessagePack pack = MessagePack::fromJson(json);
        // A private message emits the unread signal first, and its title is replaced before
        // pushMessage carries it.
        if (pack.msgtype == 3) {
            emit unreadPrivateMessage();
            pack.title = QStringLiteral("您收到一条未读私信消息，详情请点击查看按钮");
        }
        emit pushMessage(pack);
        return;
    }
    case 3:
        emit progressReminder(JsonValues::text(json, "taskid"), JsonValues::text(json, "camera"),
                              JsonValues::integer(json, "minute"));
        return;
    default:
        qCritical("%s", qUtf8Printable(invalid));
    }
}
