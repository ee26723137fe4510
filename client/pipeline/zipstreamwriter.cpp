/*
 * Buffers zip archive bytes in memory, up to 1 MiB, and writes them to a file descriptor. It
 * tracks the archive offset of every byte, so a local header can go out before its data and get
 * its CRC and sizes patched in later. Each entry runs beginEntry (keeps a CentralRecord and
 * appends the header with zeroed fields), then writeData, then endEntry (patches the header in the
 * buffer, or with pwrite once flushed). finish runs once at the end and builds the central
 * directory and end records from the kept records. Once a write fails, m_failed stays set and
 * append and patch return false.
 */
#include "client/pipeline/zipstreamwriter.h"

#include <QtEndian>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A size or offset at or above this value does not fit a 32-bit field; the field then holds kMax32
// and the real value goes into a zip64 extra field or record.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr int kBufferSize = 1 << 20;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kDeflate = 8;
// Made by Unix: readers then take the names as the UTF-8 flag says (some
// read a DOS-made name as an OEM code page text whatever the flag).
constexpr uint16_t kMadeBy = (3 << 8) | 45;
// Puts a regular-file type with mode 0644 into the high 16 bits, where Unix-made entries keep
// their mode.
constexpr uint32_t kExternalAttributes = uint32_t(S_IFREG | 0644) << 16;

void put16(QByteArray &out, uint16_t v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put64(QByteArray &out, uint64_t v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

uint32_t clamp32(uint64_t v)
{
    // For example, 5 GiB becomes 0xFFFFFFFF, which tells readers to take the value from the zip64
    // fields.
    return v >= kMax32 ? kMax32 : uint32_t(v);
}

} // namespace

ZipStreamWriter::ZipStreamWriter(int fd)
    : m_fd(fd)
{
    m_buffer.reserve(kBufferSize);
}

// Loops until the whole buffer is written, retrying after signals and short writes. m_bufferStart
// advances and the buffer clears even after a failure, so buffer offsets stay in step with
// m_position.
bool ZipStreamWriter::flush()
{
    const char *p = m_buffer.constData();
    size_t left = size_t(m_buffer.size());
    while (left > 0 && !m_failed) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    m_bufferStart += uint64_t(m_buffer.size());
    m_buffer.clear();
    return !m_failed;
}

bool ZipStreamWriter::append(const char *data, size_t len)
{
    if (m_failed)
        return false;
    // Flushes first when the new bytes would not fit, e.g. 900 KiB buffered plus 200 KiB.
    if (m_buffer.size() + qint64(len) > kBufferSize && !flush())
        return false;
    if (len >= size_t(kBufferSize)) {
        // Large blocks go straight out; the buffer is empty here.
        m_buffer = QByteArray::fromRawData(data, int(len));
        const bool ok = flush();
        m_buffer = QByteArray();
        m_buffer.reserve(kBufferSize);
        m_position += len;
        return ok;
    }
    m_buffer.append(data, int(len));
    m_position += len;
    return true;
}

bool ZipStreamWriter::patch(uint64_t offset, const QByteArray &bytes)
{
    if (m_failed)
        return false;
    // Any offset at or past m_bufferStart is still in memory and is overwritten in place.
    if (offset >= m_bufferStart) {
        // Still in the buffer (the usual case for small entries).
        std::copy(bytes.begin(), bytes.end(), m_buffer.begin() + int(offset - m_bufferStart));
        return true;
    }
    if (!flush())
        return false;
    const char *p = bytes.constData();
    size_t left = size_t(bytes.size());
    off_t at = off_t(offset);
    while (left > 0) {
        // pwrite writes at the absolute header offset and leaves the descriptor position used by
        // write unchanged; short writes and EINTR loop as in flush.
        const ssize_t n = ::pwrite(m_fd, p, left, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            return false;
        }
        p += n;
        at += n;
        left -= size_t(n);
    }
    return true;
}

bool ZipStreamWriter::beginEntry(const QByteArray &utf8Name, const QDateTime &modified, bool zip64)
{
    CentralRecord rec;
    rec.name = utf8Name;
    rec.offset = m_position;
    rec.zip64 = zip64;
    const QDate d = modified.date();
    const QTime t = modified.time();
    // The DOS date keeps 7 bits of years counted from 1980, so years outside 1980–2107 are
    // clamped.
    const int year = qBound(1980, d.year(), 2107);
    // DOS time halves the seconds: 14:37:59 packs as (14<<11)|(37<<5)|29.
    rec.time = uint16_t((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    rec.date = uint16_t(((year - 1980) << 9) | (d.month() << 5) | d.day());

    QByteArray h;
    // Fixed 30-byte local header: signature and five 16-bit fields put the CRC at offset 14 and
    // the two sizes at 18 and 22, which endEntry relies on.
    put32(h, 0x04034b50);
    put16(h, zip64 ? 45 : 20);
    put16(h, kUtf8Flag);
    put16(h, kDeflate);
    put16(h, rec.time);
    put16(h, rec.date);
    put32(h, 0); // CRC, sizes: filled in by endEntry
    put32(h, zip64 ? kMax32 : 0);
    put32(h, zip64 ? kMax32 : 0);
    put16(h, uint16_t(utf8Name.size()));
    put16(h, zip64 ? 20 : 0);
    h += utf8Name;
    // The zip64 extra field (id 1, 16 data bytes) holds the two 64-bit sizes that endEntry fills;
    // the 32-bit size fields above are set to kMax32 to point readers to it.
    if (zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, 0);
        put64(h, 0);
    }
    // rec.offset was taken from m_position before the header is appended, so it is the header's
    // own archive offset.
    m_entries.push_back(rec);
    return append(h.constData(), size_t(h.size()));
}

bool ZipStreamWriter::writeData(const unsigned char *data, size_t len)
{
    return append(reinterpret_cast<const char *>(data), len);
}

bool ZipStreamWriter::endEntry(uint32_t crc, uint64_t uncompressed, uint64_t compressed)
{
    CentralRecord &rec = m_entries.back();
    rec.crc = crc;
    rec.uncompressed = uncompressed;
    rec.compressed = compressed;
    // A non-zip64 header has no room for a 4 GiB size, so the entry fails here.
    if (!rec.zip64 && (uncompressed >= kMax32 || compressed >= kMax32))
        return false;
    QByteArray fields;
    put32(fields, crc);
    if (!patch(rec.offset + 14, fields))
        return false;
    if (rec.zip64) {
        QByteArray sizes;
        put64(sizes, uncompressed);
        put64(sizes, compressed);
        // The 64-bit sizes start after the 30-byte header, the name and the 4-byte extra header:
        // for a 10-byte name at offset 0, that is byte 44.
        return patch(rec.offset + 30 + uint64_t(rec.name.size()) + 4, sizes);
    }
    QByteArray sizes;
    put32(sizes, uint32_t(compressed));
    put32(sizes, uint32_t(uncompressed));
    return patch(rec.offset + 18, sizes);
}

bool ZipStreamWriter::finish()
{
    const uint64_t directoryStart = m_position;
    for (const CentralRecord &rec : m_entries) {
        // A zip64 entry stays zip64 here even when small, matching its local header.
        const bool sizes64 = rec.zip64 || rec.uncompressed >= kMax32 || rec.compressed >= kMax32;
        const bool offset64 = rec.offset >= kMax32;
        QByteArray extra;
        if (sizes64 || offset64) {
            QByteArray data;
            if (sizes64) {
                put64(data, rec.uncompressed);
                put64(data, rec.compressed);
            }
            // Only the values that overflow are stored, and in this order: sizes first, then
            // offset.
            if (offset64)
                put64(data, rec.offset);
            put16(extra, 0x0001);
            put16(extra, uint16_t(data.size()));
            extra += data;
        }
        QByteArray h;
        put32(h, 0x02014b50);
        put16(h, kMadeBy);
        put16(h, (sizes64 || offset64) ? 45 : 20);
        put16(h, kUtf8Flag);
        put16(h, kDeflate);
        put16(h, rec.time);
        put16(h, rec.date);
        put32(h, rec.crc);
        put32(h, sizes64 ? kMax32 : uint32_t(rec.compressed));
        put32(h, sizes64 ? kMax32 : uint32_t(rec.uncompressed));
        put16(h, uint16_t(rec.name.size()));
        put16(h, uint16_t(extra.size()));
        put16(h, 0); // comment
        put16(h, 0); // disk
        put16(h, 0); // internal attributes
        put32(h, kExternalAttributes);
        put32(h, offset64 ? kMax32 : uint32_t(rec.offset));
        h += rec.name;
        h += extra;
        if (!append(h.constData(), size_t(h.size())))
            return false;
    }
    const uint64_t directorySize = m_position - directoryStart;
    const uint64_t count = m_entries.size();
    QByteArray end;
    // Adds the zip64 end record (44 bytes after its size field) and its locator, which points back
    // at record64, whenever a count, size or offset overflows the classic record.
    if (count >= 0xFFFF || directoryStart >= kMax32 || directorySize >= kMax32) {
        const uint64_t record64 = m_position;
        put32(end, 0x06064b50);
        put64(end, 44);
        put16(end, kMadeBy);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directorySize);
        put64(end, directoryStart);
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(end, record64);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The classic record keeps clamped values, so readers fall back to the zip64 record.
    put16(end, uint16_t(qMin<uint64_t>(count, 0xFFFF)));
    put16(end, uint16_t(qMin<uint64_t>(count, 0xFFFF)));
    put32(end, clamp32(directorySize));
    put32(end, clamp32(directoryStart));
    put16(end, 0);
    return append(end.constData(), size_t(end.size())) && flush();
}
