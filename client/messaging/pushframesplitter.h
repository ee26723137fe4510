#pragma once

#include <QByteArray>
#include <QList>

// The push channel's framing: a marker (the web site's host name), the
// payload length as a signed 32-bit big-endian number, the payload.
//
// feed() appends received bytes and returns the complete payloads in order
// (empty payloads are consumed and not returned); an incomplete frame waits
// for more bytes. Bytes that do not start a frame are skipped one at a
// time until a marker is found; so is a marker whose length is negative or
// above MaxPayload, which cannot be a frame (waiting for it would hold the
// channel for ever or buffer without bound). A plain value used on one
// thread; clear() before each new connection.
class PushFrameSplitter
{
public:
    static constexpr qint32 MaxPayload = 1024 * 1024;

    explicit PushFrameSplitter(const QByteArray &marker);

    QList<QByteArray> feed(const QByteArray &bytes);
    void clear() { m_buffer.clear(); }
    int buffered() const { return m_buffer.size(); }
    const QByteArray &marker() const { return m_marker; }

    // One frame around payload.
    static QByteArray encode(const QByteArray &marker, const QByteArray &payload);

private:
    QByteArray m_marker;
    QByteArray m_buffer;
};
