// The plug-in channel: PipeServer reading a submission from a real local
// socket, the bytes cut into arbitrary writes (split reads; header and body
// in one write and bytes after the message are merged reads), then
// PluginMessage::parse on the message as the submission pipeline does.
//
// Invariants: a message is emitted exactly when the stream starts with a
// length of 1..MaxMessageBytes and that many bytes follow, and then it is
// exactly those bytes; bytes that are not UTF-8 get the data-error reply
// instead; a message the check accepts names an absolute scene file and
// absolute files to pack, none with "." or ".." segments; the reply frame
// is the 2-byte length and the text.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/ctask.h"
#include "client/pipeline/pipeserver.h"
#include "client/pipeline/pluginmessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QtEndian>

namespace {

bool soundPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) && !QRegularExpression(QStringLiteral("^[A-Za-z]:[/\\\\]")).match(path).hasMatch()
        && !QDir::isAbsolutePath(path))
        return false;
    const QStringList segments = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !segments.contains(QStringLiteral(".")) && !segments.contains(QStringLiteral(".."));
}

// Runs events until `done` or the time is up; false on time-out.
template<typename Done>
bool waitFor(Done done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static PipeServer *server = [] {
        auto *s = new PipeServer;
        FUZZ_CHECK(s->listen());
        return s;
    }();

    Fuzz::Input input(data, size);
    const QList<QByteArray> pieces = Fuzz::cutPieces(input, 6);
    QByteArray stream;
    for (const QByteArray &piece : pieces)
        stream += piece;

    quint32 length = 0;
    if (stream.size() >= 4)
        length = qFromBigEndian<quint32>(stream.constData());
    const bool complete = length > 0 && length <= PipeServer::MaxMessageBytes && quint32(stream.size() - 4) >= length;
    const QByteArray body = complete ? stream.mid(4, int(length)) : QByteArray();
    // With its length: the QByteArray overload stops at the first NUL.
    const bool utf8 = QString::fromUtf8(body.constData(), body.size()).toUtf8() == body;

    bool emitted = false;
    QString message;
    const QMetaObject::Connection wire = QObject::connect(server, &PipeServer::RecvSubmitTask, [&](const QString &text) {
        FUZZ_CHECK(!emitted);
        emitted = true;
        message = text;
        CTask task;
        QString why;
        if (PluginMessage::parse(text, &task, &why)) {
            FUZZ_CHECK(soundPath(task.maxFileName));
            FUZZ_CHECK(!task.allfile.isEmpty());
            for (const QString &path : qAsConst(task.allfile))
                FUZZ_CHECK(soundPath(path));
            server->sendReply(QStringLiteral("ok"));
        } else {
            FUZZ_CHECK(!why.isEmpty());
            server->sendReply(PipeServer::DataErrorReply);
        }
    });

    QLocalSocket client;
    client.connectToServer(PipeServer::serverName());
    FUZZ_CHECK(client.waitForConnected(5000));
    // The server acts only inside processEvents (same thread): after each
    // write whatever it answered is read at once, and nothing more is sent
    // once it has answered or closed, as a plug-in reads its reply.
    QByteArray reply;
    for (const QByteArray &piece : pieces) {
        if (piece.isEmpty())
            continue;
        client.write(piece);
        client.flush();
        QCoreApplication::processEvents();
        client.waitForReadyRead(0);
        reply += client.readAll();
        if (!reply.isEmpty() || client.state() != QLocalSocket::ConnectedState)
            break;
    }

    const auto answered = [&] {
        reply += client.readAll();
        return client.state() == QLocalSocket::UnconnectedState;
    };
    if (complete || (stream.size() >= 4 && (length == 0 || length > PipeServer::MaxMessageBytes))) {
        // The server answers or closes by itself.
        FUZZ_CHECK(waitFor(answered));
        reply += client.readAll();
        if (complete) {
            if (utf8) {
                FUZZ_CHECK(emitted);
                FUZZ_CHECK(message.toUtf8() == body || QByteArray("\xEF\xBB\xBF") + message.toUtf8() == body);
            } else {
                FUZZ_CHECK(!emitted);
                FUZZ_CHECK(reply == PipeServer::replyFrame(PipeServer::DataErrorReply));
            }
            if (emitted) {
                FUZZ_CHECK(reply.size() >= 2);
                FUZZ_CHECK(qFromBigEndian<quint16>(reply.constData()) == reply.size() - 2);
            }
        } else {
            FUZZ_CHECK(!emitted && reply.isEmpty());
        }
    } else {
        // Incomplete: the server waits for more; nothing may come out of it.
        QCoreApplication::processEvents();
        FUZZ_CHECK(!emitted);
        client.abort();
    }
    QObject::disconnect(wire);
    // The server must be free for the next connection.
    QCoreApplication::processEvents();
    return 0;
}
