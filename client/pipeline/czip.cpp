#include "client/pipeline/czip.h"

#include "client/pipeline/filenamecomponent.h"
#include "client/pipeline/paralleldeflate.h"
#include "client/pipeline/zipstreamwriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Entries at least this large get zip64 sizes. The margin below 4 GiB
// covers what Deflate may add to data that does not compress.
constexpr qint64 kZip64Threshold = 0xF0000000LL;
constexpr quint64 kMax32 = 0xFFFFFFFFULL;
constexpr size_t kDictionary = 32768;
constexpr int kCopyBlock = 64 * 1024;

// Opens a source for reading without following a link in its last
// component and without blocking on a FIFO; anything but a regular file is
// refused, so a device such as /dev/zero can never stream into a package.
int openRegularFile(const QString &path, struct stat *st)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Reads a source block by block. Holes of a sparse file read as zeros
// without touching the disk or the page cache: a mostly empty multi-GiB
// file costs little more than its data.
class SourceReader
{
public:
    SourceReader(int fd, off_t size) : m_fd(fd), m_size(size) {}

    // Fills the buffer unless the file ends first; -1 on a read error.
    ssize_t read(unsigned char *buf, size_t len)
    {
        size_t got = 0;
        while (got < len) {
            if (m_position < m_size) {
                off_t data = ::lseek(m_fd, m_position, SEEK_DATA);
                if (data < 0)
                    data = errno == ENXIO ? m_size : m_position;
                const off_t hole = qMin<off_t>(qMin(data, m_size) - m_position, off_t(len - got));
                if (hole > 0) {
                    std::memset(buf + got, 0, size_t(hole));
                    got += size_t(hole);
                    m_position += hole;
                    continue;
                }
            }
            const ssize_t n = ::pread(m_fd, buf + got, len - got, m_position);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (n == 0)
                break;
            got += size_t(n);
            m_position += n;
        }
        return ssize_t(got);
    }

private:
    int m_fd;
    off_t m_size;
    off_t m_position = 0;
};

bool writeFull(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += n;
        len -= size_t(n);
    }
    return true;
}

struct EntryState
{
    QString name;
    QDateTime modified;
    bool zip64 = false;
    quint64 inBytes = 0;
    quint64 outBytes = 0;
    uLong crc = 0;
};

struct QueuedBlock
{
    std::shared_ptr<ParallelDeflate::Block> block;
    int entry = 0;
};

// An entry name taken relative to the target folder: "\" and "/" both
// separate, "." and empty components drop out, ".." climbs. Empty result:
// the name is absolute or climbs out of the folder.
QStringList safeRelativeComponents(const QString &name, bool *ok)
{
    *ok = false;
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (n.startsWith(QLatin1Char('/')))
        return {};
    if (n.size() >= 2 && n.at(1) == QLatin1Char(':') && n.at(0).isLetter())
        return {};
    QStringList out;
    for (const QString &part : n.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (out.isEmpty())
                return {};
            out.removeLast();
            continue;
        }
        if (part.contains(QChar(0)))
            return {};
        out << part;
    }
    *ok = true;
    return out;
}

bool isSymlinkEntry(const QuaZipFileInfo64 &info)
{
    const quint32 mode = info.externalAttr >> 16;
    return (mode & S_IFMT) == S_IFLNK;
}

// Archives made on Windows carry no Unix mode (0); one that does must name
// a plain file or a folder - a device, pipe or socket is refused.
bool isSpecialEntry(const QuaZipFileInfo64 &info)
{
    const quint32 type = (info.externalAttr >> 16) & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// Opens (creating when asked) one directory below dirFd without following
// a symbolic link. Returns the new descriptor or -1.
int openSubdir(int dirFd, const QString &name, bool create)
{
    const QByteArray native = QFile::encodeName(name);
    if (create && ::mkdirat(dirFd, native.constData(), 0755) != 0 && errno != EEXIST)
        return -1;
    return ::openat(dirFd, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the folder of an entry, one component after the other below rootFd
// without following a symbolic link. Returns the descriptor or -1.
int openEntryFolder(int rootFd, const QStringList &parts)
{
    int dirFd = ::dup(rootFd);
    for (const QString &part : parts) {
        if (dirFd < 0)
            return -1;
        const int sub = openSubdir(dirFd, part, false);
        ::close(dirFd);
        dirFd = sub;
    }
    return dirFd;
}

// The name an entry is written under until every entry of the archive has
// been read and checked: hidden, beside its final name, and always the same
// for the same entry, so a run cut off by a crash leaves nothing that the
// next run over the same archive does not write and rename again.
QByteArray stagingName(const QString &leaf)
{
    QByteArray name = "." + QFile::encodeName(leaf) + ".unzip";
    if (name.size() > 255)
        name = ".unzip-" + QCryptographicHash::hash(QFile::encodeName(leaf), QCryptographicHash::Sha1).toHex();
    return name;
}

} // namespace

CZip::CZip(QObject *parent)
    : QObject(parent)
{
}

bool CZip::cancelled() const
{
    return m_stop || (m_cancel && m_cancel->load());
}

bool CZip::compressDir(const QString &dir, const QString &zipPath)
{
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                                                        QDir::Name);
    QVector<Entry> entries;
    QSet<QString> seen;
    for (const QFileInfo &fi : files) {
        const QString name = fileNameComponent(fi.fileName());
        if (seen.contains(name.toCaseFolded()))
            continue;
        seen.insert(name.toCaseFolded());
        entries.append({name, fi.filePath()});
    }
    return compressFiles(entries, zipPath);
}

bool CZip::compressFiles(const QVector<Entry> &entries, const QString &zipPath)
{
    m_stop = false;
    const QString partPath = zipPath + QStringLiteral(".part");
    const QByteArray nativePart = QFile::encodeName(partPath);
    const int outFd = ::open(nativePart.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (outFd < 0) {
        qCritical().noquote() << QStringLiteral("压缩文件失败：%1[errcode:%2]").arg(zipPath).arg(errno);
        return false;
    }
    ZipStreamWriter writer(outFd);

    const int threads = m_threads > 0 ? m_threads : qMax(1, QThread::idealThreadCount());
    const size_t blockSize = size_t(qMax(4096, m_blockSize));
    // A few blocks per thread keep every worker busy while the oldest one
    // is written; nothing else holds file data, so this bounds the memory.
    const size_t maxInFlight = size_t(threads) * 3 + 2;

    bool failed = false;
    bool stopped = false;
    QVector<EntryState> states(entries.size());
    std::deque<QueuedBlock> inFlight;
    int entriesDone = 0;

    {
        ParallelDeflate pool(threads);

        // Writes the oldest block: entries go out in the given order, each
        // one's blocks in sequence, so the archive is the same whatever
        // the threads did.
        auto writeOldest = [&]() -> bool {
            QueuedBlock queued = inFlight.front();
            inFlight.pop_front();
            pool.wait(queued.block);
            const ParallelDeflate::Block &b = *queued.block;
            EntryState &st = states[queued.entry];
            if (!b.ok) {
                qCritical().noquote() << QStringLiteral("压缩文件失败(写入压缩文件失败)：") + st.name;
                return false;
            }
            if (b.first) {
                if (!writer.beginEntry(st.name.toUtf8(), st.modified, st.zip64)) {
                    qCritical().noquote() << QStringLiteral("压缩文件失败(创建压缩文件失败)：") + st.name;
                    return false;
                }
                st.crc = b.crc;
            } else {
                st.crc = crc32_combine(st.crc, b.crc, z_off_t(b.dataLen));
            }
            if (!writer.writeData(b.out.data(), b.outLen)) {
                qCritical().noquote() << QStringLiteral("压缩文件失败(写入压缩文件失败)：") + st.name;
                return false;
            }
            st.inBytes += b.dataLen;
            st.outBytes += b.outLen;
            if (!st.zip64 && (st.inBytes >= kMax32 || st.outBytes >= kMax32)) {
                // The file grew past 4 GiB after it was opened; its header
                // has no room for such sizes.
                qCritical().noquote() << QStringLiteral("压缩文件失败(写入压缩文件失败)：") + st.name;
                return false;
            }
            if (b.last) {
                if (!writer.endEntry(uint32_t(st.crc), st.inBytes, st.outBytes)) {
                    qCritical().noquote() << QStringLiteral("压缩文件失败(压缩文件失败)：")
                                                 + QStringLiteral("%1[errcode:%2]").arg(st.name).arg(errno);
                    return false;
                }
                ++entriesDone;
                emit OnProgress(entriesDone * 100 / entries.size(), &m_stop);
                if (m_stop)
                    stopped = true;
            }
            return true;
        };

        auto makeRoom = [&]() {
            while (!failed && !stopped && inFlight.size() >= maxInFlight)
                failed = !writeOldest();
        };

        for (int i = 0; i < entries.size() && !failed && !stopped; ++i) {
            EntryState &st = states[i];
            st.name = entries.at(i).name;
            struct stat sb;
            const int fd = openRegularFile(entries.at(i).sourcePath, &sb);
            if (fd < 0) {
                qCritical().noquote() << QStringLiteral("压缩文件失败(创建压缩文件失败)：") + st.name;
                failed = true;
                break;
            }
            st.modified = QDateTime::fromSecsSinceEpoch(sb.st_mtim.tv_sec);
            st.zip64 = sb.st_size >= kZip64Threshold;
            SourceReader reader(fd, sb.st_size);

            auto outcome = std::make_shared<ParallelDeflate::EntryOutcome>();
            auto readBlock = [&](std::shared_ptr<ParallelDeflate::Block> &blk) -> bool {
                blk = std::make_shared<ParallelDeflate::Block>();
                blk->data.resize(blockSize);
                const ssize_t n = reader.read(blk->data.data(), blockSize);
                if (n < 0) {
                    qCritical().noquote() << QStringLiteral("压缩文件失败(写入压缩文件失败)：") + st.name;
                    return false;
                }
                blk->dataLen = size_t(n);
                return true;
            };

            std::shared_ptr<ParallelDeflate::Block> pending;
            if (!readBlock(pending))
                failed = true;
            bool first = true;
            while (!failed) {
                if (cancelled()) {
                    stopped = true;
                    break;
                }
                std::shared_ptr<ParallelDeflate::Block> next;
                bool last = pending->dataLen < blockSize;
                if (!last) {
                    if (!readBlock(next)) {
                        failed = true;
                        break;
                    }
                    last = next->dataLen == 0;
                }
                pending->first = first;
                pending->last = last;
                pending->entry = outcome;
                if (next && !last) {
                    const size_t tail = qMin(kDictionary, pending->dataLen);
                    next->dictionary.assign(pending->data.begin() + long(pending->dataLen - tail),
                                            pending->data.begin() + long(pending->dataLen));
                }
                makeRoom();
                if (failed || stopped)
                    break;
                pool.submit(pending);
                inFlight.push_back({pending, i});
                if (last)
                    break;
                pending = next;
                first = false;
            }
            ::close(fd);
        }
        while (!failed && !stopped && !inFlight.empty())
            failed = !writeOldest();
        if (!failed && !stopped && cancelled())
            stopped = true;
    }

    if (!failed && !stopped) {
        const bool finished = writer.finish();
        const bool closed = ::close(outFd) == 0;
        if (!finished || !closed) {
            qCritical().noquote() << QStringLiteral("压缩文件失败：")
                                         + QStringLiteral("%1[errcode:%2]").arg(zipPath).arg(errno);
            ::unlink(nativePart.constData());
            return false;
        }
        if (::rename(nativePart.constData(), QFile::encodeName(zipPath).constData()) != 0) {
            qCritical().noquote() << QStringLiteral("压缩文件失败：")
                                         + QStringLiteral("%1[errcode:%2]").arg(zipPath).arg(errno);
            ::unlink(nativePart.constData());
            return false;
        }
        return true;
    }
    ::close(outFd);
    ::unlink(nativePart.constData());
    return !failed;
}

bool CZip::extract(const QString &zipPath, const QString &dir)
{
    m_stop = false;
    QuaZip zip(zipPath);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip)) {
        qCritical().noquote() << QStringLiteral("解压缩文件失败(打开压缩文件失败)：") + zipPath;
        return false;
    }

    QString folder = dir;
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    if (!QDir().mkpath(folder)) {
        qCritical().noquote() << QStringLiteral("解压缩文件失败(创建文件夹失败)：") + folder;
        return false;
    }

    // Every name is checked before the first byte is written, so a hostile
    // archive leaves nothing behind.
    quint64 total = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            qCritical().noquote() << QStringLiteral("解压缩文件失败(读取压缩文件失败)：") + zipPath;
            return false;
        }
        bool ok = false;
        safeRelativeComponents(info.name, &ok);
        if (!ok || isSymlinkEntry(info) || isSpecialEntry(info)) {
            qCritical().noquote() << QStringLiteral("解压缩文件失败(非法文件名)：") + info.name;
            return false;
        }
        total += info.uncompressedSize;
    }
    if (zip.getZipError() != UNZ_OK) {
        qCritical().noquote() << QStringLiteral("解压缩文件失败(读取压缩文件失败)：") + zipPath;
        return false;
    }

    const QByteArray nativeRoot = QFile::encodeName(folder);
    const int rootFd = ::open(nativeRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        qCritical().noquote() << QStringLiteral("解压缩文件失败(创建文件夹失败)：") + folder;
        return false;
    }

    quint64 written = 0;
    int lastPercent = -1;
    QByteArray buffer(kCopyBlock, Qt::Uninitialized);
    bool ok = true;
    // What this run wrote, so a failed or stopped run takes it away again:
    // a damaged entry must not stay behind looking like a result.
    QStringList createdFiles;
    QStringList createdDirs;
    // Every file is written under its staging name first; the final names
    // are given once the whole archive has been read and every entry's CRC
    // matched, so no damaged or half-written entry ever carries one.
    struct Staged
    {
        QStringList parts;
        QString leaf;
        QByteArray staged;
        QString shown;
    };
    QVector<Staged> stagedFiles;
    QSet<QString> stagedNames;
    for (bool more = zip.goToFirstFile(); more && ok; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        bool valid = false;
        QStringList parts = safeRelativeComponents(info.name, &valid);
        const bool isDir = info.name.endsWith(QLatin1Char('/')) || info.name.endsWith(QLatin1Char('\\'));
        if (parts.isEmpty())
            continue;
        const QString leaf = isDir ? QString() : parts.takeLast();
        const QString shown = folder + parts.join(QLatin1Char('/'))
                              + (leaf.isEmpty() ? QString() : (parts.isEmpty() ? QString() : QStringLiteral("/")) + leaf);

        int dirFd = ::dup(rootFd);
        QString relative;
        for (const QString &part : parts) {
            relative += (relative.isEmpty() ? QString() : QStringLiteral("/")) + part;
            struct stat before;
            if (::fstatat(dirFd, QFile::encodeName(part).constData(), &before, AT_SYMLINK_NOFOLLOW) != 0)
                createdDirs << folder + relative;
            const int sub = openSubdir(dirFd, part, true);
            ::close(dirFd);
            dirFd = sub;
            if (dirFd < 0)
                break;
        }
        if (dirFd < 0) {
            qCritical().noquote() << QStringLiteral("解压缩文件失败(写入文件失败)：") + shown;
            ok = false;
            break;
        }
        if (isDir) {
            ::close(dirFd);
            continue;
        }

        const quint32 mode = info.externalAttr >> 16;
        const mode_t perms = (mode & S_IXUSR) ? 0755 : 0644;
        const QByteArray staged = stagingName(leaf);
        const int fd = ::openat(dirFd, staged.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                perms);
        ::close(dirFd);
        if (fd < 0) {
            qCritical().noquote() << QStringLiteral("解压缩文件失败(写入文件失败)：") + shown;
            ok = false;
            break;
        }
        // An archive naming one file twice: the last copy wins, as before.
        if (!stagedNames.contains(shown)) {
            stagedNames.insert(shown);
            stagedFiles.append({parts, leaf, staged, shown});
        }
        QuaZipFile in(&zip);
        if (!in.open(QIODevice::ReadOnly)) {
            qCritical().noquote() << QStringLiteral("解压缩文件失败(读取压缩文件失败)：") + info.name;
            ::close(fd);
            ok = false;
            break;
        }
        for (;;) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0) {
                qCritical().noquote() << QStringLiteral("解压缩文件失败(读取压缩文件失败)：") + info.name;
                ok = false;
                break;
            }
            if (n == 0)
                break;
            if (!writeFull(fd, buffer.constData(), size_t(n))) {
                qCritical().noquote() << QStringLiteral("解压缩文件失败(写入文件失败)：") + shown;
                ok = false;
                break;
            }
            written += quint64(n);
            const int percent = total ? int(written * 100 / total) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                emit OnProgress(percent, &m_stop);
            }
            if (cancelled()) {
                ok = false;
                break;
            }
        }
        in.close();
        // A damaged entry (bad CRC) shows only when it is closed.
        if (ok && in.getZipError() != UNZ_OK) {
            qCritical().noquote() << QStringLiteral("解压缩文件失败(读取压缩文件失败)：") + info.name;
            ok = false;
        }
        if (::close(fd) != 0 && ok) {
            qCritical().noquote() << QStringLiteral("解压缩文件失败(写入文件失败)：") + shown;
            ok = false;
        }
    }
    for (const Staged &file : qAsConst(stagedFiles)) {
        const int dirFd = openEntryFolder(rootFd, file.parts);
        if (dirFd < 0)
            continue;
        if (ok) {
            struct stat before;
            const QByteArray leaf = QFile::encodeName(file.leaf);
            const bool existed = ::fstatat(dirFd, leaf.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
            if (::renameat(dirFd, file.staged.constData(), dirFd, leaf.constData()) != 0) {
                qCritical().noquote() << QStringLiteral("解压缩文件失败(写入文件失败)：") + file.shown;
                ok = false;
            } else if (!existed) {
                createdFiles << file.shown;
            }
        }
        if (!ok)
            ::unlinkat(dirFd, file.staged.constData(), 0);
        ::close(dirFd);
    }
    ::close(rootFd);
    if (!ok) {
        for (const QString &file : qAsConst(createdFiles))
            QFile::remove(file);
        for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it)
            QDir().rmdir(*it);
    }
    if (ok && lastPercent < 100)
        emit OnProgress(100, &m_stop);
    return ok;
}
