/*
 * Builds one frame from bytes the caller hands in: first the 4-byte head, then exactly the
 * announced count, which is decoded as UTF-8 once it is complete. After leaving NeedMore, take()
 * returns the decided state unchanged.
 */
#include "client/pipeline/pipeframe.h"

#include <QTextCodec>
#include <QtEndian>

qint64 PipeFrame::wanted() const
{
    if (m_state != State::NeedMore)
        return 0;
    if (m_head.size() < 4)
        return 4 - m_head.size();
    return qint64(m_expected) - m_buffer.size();
}

PipeFrame::State PipeFrame::take(const QByteArray &offered)
{
    if (m_state != State::NeedMore)
        return m_state;
    // While the head is incomplete, wanted() covers only the head bytes, so text bytes offered in
    // the same call are dropped here and must be offered again in a later call.
    const QByteArray bytes = offered.left(int(wanted()));
    if (m_head.size() < 4) {
        m_head += bytes;
        if (m_head.size() < 4)
            return m_state;
        m_expected = qFromBigEndian<quint32>(m_head.constData());
        if (m_expected == 0 || m_expected > MaxMessageBytes)
            return m_state = State::Refused;
        m_buffer.reserve(int(m_expected));
        return m_state;
    }
    m_buffer += bytes;
    if (quint32(m_buffer.size()) < m_expected)
        return m_state;
    QTextCodec::ConverterState converter;
    m_text = QTextCodec::codecForName("UTF-8")->toUnicode(m_buffer.constData(), m_buffer.size(), &converter);
    // A sequence still open at the end is a cut character, not UTF-8.
    if (converter.invalidChars > 0 || converter.remainingChars > 0) {
        m_text.clear();
        return m_state = State::NotUtf8;
    }
    return m_state = State::Message;
}
