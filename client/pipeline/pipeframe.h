#pragma once

#include <QByteArray>
#include <QString>

// One plug-in message as PipeServer reads it off its socket, apart from the
// socket: a 4-byte big-endian length of 1..MaxMessageBytes, then that many
// bytes of UTF-8 text. The server reads at most wanted() bytes at a time,
// so bytes after the message stay unread.
class PipeFrame
{
public:
    static constexpr quint32 MaxMessageBytes = 16u * 1024 * 1024;

    enum class State {
        NeedMore, // the length or the text is not complete yet
        Refused,  // a length of 0 or over MaxMessageBytes
        Message,  // text() is the message
        NotUtf8,  // the announced bytes are not UTF-8 (a cut character too)
    };

    // How many bytes the frame still needs; 0 once it is decided.
    qint64 wanted() const;
    // Takes the next bytes of the frame: the first wanted() of `offered`.
    State take(const QByteArray &offered);
    State state() const { return m_state; }
    quint32 announced() const { return m_expected; }
    QString text() const { return m_text; }

private:
    State m_state = State::NeedMore;
    QByteArray m_head;
    quint32 m_expected = 0;
    QByteArray m_buffer;
    QString m_text;
};
