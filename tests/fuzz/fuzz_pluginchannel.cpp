// The plug-in channel: the frame of a submission as PipeServer reads it
// off its socket (PipeFrame, handed the bytes in arbitrary reads: split
// reads, header and body in one read, bytes after the message in the same
// read), then PluginMessage::parse on the message as the submission
// pipeline does, and the reply frame.
//
// Invariants: a message comes exactly when the stream starts with a length
// of 1..MaxMessageBytes and that many bytes follow, and then it is exactly
// those bytes; bytes that are not UTF-8 are refused as such; a length of 0
// or above the limit is refused as soon as its 4 bytes are there; no byte
// after the message is read; a message the check accepts names an absolute
// scene file and absolute files to pack, none with "." or ".." segments;
// the reply frame is the 2-byte length and the text.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/ctask.h"
#include "client/pipeline/pipeframe.h"
#include "client/pipeline/pipeserver.h"
#include "client/pipeline/pluginmessage.h"

#include <QDir>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    Fuzz::Input input(data, size);
    const QList<QByteArray> pieces = Fuzz::cutPieces(input, 6);
    QByteArray stream;
    for (const QByteArray &piece : pieces)
        stream += piece;

    quint32 length = 0;
    if (stream.size() >= 4)
        length = qFromBigEndian<quint32>(stream.constData());
    const bool refused = stream.size() >= 4 && (length == 0 || length > PipeServer::MaxMessageBytes);
    const bool complete = !refused && stream.size() >= 4 && quint32(stream.size() - 4) >= length;
    const QByteArray body = complete ? stream.mid(4, int(length)) : QByteArray();
    // With its length: the QByteArray overload stops at the first NUL.
    const bool utf8 = QString::fromUtf8(body.constData(), body.size()).toUtf8() == body;

    // Each piece is one read of the socket: the server takes what the frame
    // still wants of it, again while the piece has bytes left.
    PipeFrame frame;
    qint64 read = 0;
    for (const QByteArray &piece : pieces) {
        int at = 0;
        while (frame.wanted() > 0 && at < piece.size()) {
            const QByteArray bytes = piece.mid(at, int(frame.wanted()));
            frame.take(bytes);
            at += bytes.size();
            read += bytes.size();
        }
    }
    FUZZ_CHECK(frame.wanted() >= 0);
    if (refused) {
        FUZZ_CHECK(frame.state() == PipeFrame::State::Refused && read == 4);
        return 0;
    }
    if (!complete) {
        FUZZ_CHECK(frame.state() == PipeFrame::State::NeedMore && read == stream.size() && frame.wanted() > 0);
        return 0;
    }
    FUZZ_CHECK(read == 4 + qint64(length));
    if (!utf8) {
        FUZZ_CHECK(frame.state() == PipeFrame::State::NotUtf8 && frame.text().isEmpty());
        return 0;
    }
    FUZZ_CHECK(frame.state() == PipeFrame::State::Message);
    const QString message = frame.text();
    // The decoder drops a byte order mark.
    FUZZ_CHECK(message.toUtf8() == body || QByteArray("\xEF\xBB\xBF") + message.toUtf8() == body);

    CTask task;
    QString why;
    QString reply;
    if (PluginMessage::parse(message, &task, &why)) {
        FUZZ_CHECK(soundPath(task.maxFileName));
        FUZZ_CHECK(!task.allfile.isEmpty());
        for (const QString &path : qAsConst(task.allfile))
            FUZZ_CHECK(soundPath(path));
        reply = QStringLiteral("ok");
    } else {
        FUZZ_CHECK(!why.isEmpty());
        reply = PipeServer::DataErrorReply;
    }
    const QByteArray frameOut = PipeServer::replyFrame(reply);
    FUZZ_CHECK(frameOut.size() >= 2 && qFromBigEndian<quint16>(frameOut.constData()) == frameOut.size() - 2);
    FUZZ_CHECK(frameOut.mid(2) == reply.toUtf8());
    return 0;
}
