#pragma once

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <vector>

// Writes the container of a zip archive around entry data that is already
// Deflate-compressed: local headers, central directory, end records. Names
// are UTF-8 with the UTF-8 flag; an entry gets zip64 sizes only when its
// caller asks (a file near or over 4 GiB), and the central directory gets
// zip64 fields and end records only where an offset, size or count needs
// them, so ordinary archives stay readable by every zip reader.
//
// Used by CZip in its packing thread on a seekable file descriptor it owns;
// every function returns false once a write has failed (a full disk, a
// file-size limit), and the archive is then unusable.
class ZipStreamWriter
{
public:
    explicit ZipStreamWriter(int fd);
    ZipStreamWriter(const ZipStreamWriter &) = delete;
    ZipStreamWriter &operator=(const ZipStreamWriter &) = delete;

    bool beginEntry(const QByteArray &utf8Name, const QDateTime &modified, bool zip64);
    bool writeData(const unsigned char *data, size_t len);
    // Fills in the CRC and sizes of the entry begun last.
    bool endEntry(uint32_t crc, uint64_t uncompressed, uint64_t compressed);
    // Central directory and end records; flushes everything.
    bool finish();

private:
    struct CentralRecord
    {
        QByteArray name;
        uint16_t time = 0;
        uint16_t date = 0;
        uint32_t crc = 0;
        uint64_t compressed = 0;
        uint64_t uncompressed = 0;
        uint64_t offset = 0;
        bool zip64 = false;
    };

    bool append(const char *data, size_t len);
    bool flush();
    bool patch(uint64_t offset, const QByteArray &bytes);

    int m_fd;
    bool m_failed = false;
    uint64_t m_position = 0;      // bytes of the archive so far, buffered or not
    uint64_t m_bufferStart = 0;   // archive offset of m_buffer's first byte
    QByteArray m_buffer;
    std::vector<CentralRecord> m_entries;
};
