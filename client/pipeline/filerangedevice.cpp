/*
 * Presents bytes offset to offset+length of a file as a read-only device whose positions start at
 * zero, so device position p reads file position offset+p and reading stops at length.
 */
#include "client/pipeline/filerangedevice.h"

#include <algorithm>

FileRangeDevice::FileRangeDevice(const QString &path, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent), m_file(path), m_offset(offset), m_length(length)
{
}

bool FileRangeDevice::open(OpenMode mode)
{
    if ((mode & WriteOnly) || m_offset < 0 || m_length < 0)
        return false;
    // The size check rejects a range past the end of the file, e.g. offset 10 with length 5 on a
    // 12-byte file.
    if (!m_file.open(QIODevice::ReadOnly) || m_file.size() < m_offset + m_length
        || !m_file.seek(m_offset)) {
        m_file.close();
        return false;
    }
    // Unbuffered sends every read straight to readData, so pos() and the file position stay in
    // step.
    return QIODevice::open(mode | Unbuffered);
}

void FileRangeDevice::close()
{
    QIODevice::close();
    m_file.close();
}

bool FileRangeDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_length || !m_file.seek(m_offset + pos))
        return false;
    return QIODevice::seek(pos);
}

bool FileRangeDevice::atEnd() const
{
    return pos() >= m_length;
}

qint64 FileRangeDevice::readData(char *data, qint64 maxSize)
{
    const qint64 left = m_length - pos();
    if (left <= 0)
        return -1;
    // Seeks again only when the file position has drifted from offset plus pos().
    if (m_file.pos() != m_offset + pos() && !m_file.seek(m_offset + pos()))
        return -1;
    return m_file.read(data, std::min(left, maxSize));
}
