/*
 * Frames a payload as marker, four-byte big-endian length and payload, and splits a byte stream
 * back into payloads; an incomplete tail waits in m_buffer for the next feed().
 */
#include "client/messaging/pushframesplitter.h"

#include <QtEndian>

PushFrameSplitter::PushFrameSplitter(const QByteArray &marker)
    : m_marker(marker)
{
}

QByteArray PushFrameSplitter::encode(const QByteArray &marker, const QByteArray &payload)
{
    QByteArray frame = marker;
    char length[4];
    qToBigEndian<qint32>(static_cast<qint32>(payload.size()), length);
    frame.append(length, 4);
    frame.append(payload);
    return frame;
}

QList<QByteArray> PushFrameSplitter::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> payloads;
    const int markerSize = m_marker.size();
    int p = 0;
    // Example with marker "ab": the frame for "xyz" is 9 bytes (2 + 4 + 3), and at least 6 bytes
    // are needed before a header can be read.
    while (m_buffer.size() - p >= markerSize + 4) {
        if (QByteArray::fromRawData(m_buffer.constData() + p, markerSize) != m_marker) {
            ++p;
            continue;
        }
        const qint32 length = qFromBigEndian<qint32>(m_buffer.constData() + p + markerSize);
        if (length < 0 || length > MaxPayload) {
            ++p;
            continue;
        }
        if (m_buffer.size() - p < markerSize + 4 + length)
            break;
        if (length > 0)
            payloads.append(m_buffer.mid(p + markerSize + 4, length));
        p += markerSize + 4 + length;
    }
    // Consumed and skipped bytes are removed together, once, after the scan.
    m_buffer.remove(0, p);
    return payloads;
}
