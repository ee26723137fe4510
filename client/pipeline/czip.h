#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>

// Zip packing and unpacking on QuaZip and zlib: the scene package (through
// ZipTaskThread), result archives and release packages. Widget-free; the
// calls block and belong on a worker thread.
//
// Packing streams every source straight into the archive: one Deflate entry
// per file, entries in the given order, names UTF-8 (flagged), zip64 only
// for an entry that needs it. The data is compressed on a few worker
// threads, across files and across blocks of a large file. The archive is
// written under "<zipPath>.part" and renamed when complete, so a failed or
// stopped run never leaves a package under the final name.
//
// Unpacking never writes outside the target folder: an entry that is
// absolute, climbs out with ".." ("\" counts as a separator) or is a
// symbolic link or another non-regular file fails the whole extraction
// before anything is written, and no symbolic link on the way is followed.
// Every file is written under a hidden staging name beside its final one
// and renamed only after the whole archive was read and every entry's CRC
// matched: a damaged archive leaves no file under a final name. A run that
// fails (a damaged entry, a cut archive, a failed write) or is stopped
// removes its staged files and the folders it created; one cut off by a
// crash leaves staged files that the next run over the same archive writes
// and renames again.
//
// Failures are logged at critical level and returned as false.
class CZip : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CZip)

public:
    // One entry to pack: its name in the archive and the file it is read
    // from.
    struct Entry
    {
        QString name;
        QString sourcePath;
    };

    explicit CZip(QObject *parent = nullptr);

    // Packs the regular files (not sub-folders, not links) of a folder,
    // sorted by name.
    bool compressDir(const QString &dir, const QString &zipPath);
    // Packs the given files in order. A source that is not a regular file
    // when it is opened fails the run. Returns true also when it was
    // stopped (by a receiver of OnProgress or the cancel flag); then no
    // package is left and the caller's own flag tells the cancel apart.
    bool compressFiles(const QVector<Entry> &entries, const QString &zipPath);
    // Unpacks every entry below the folder; a trailing separator is added
    // when missing and the folder is created. Reports OnProgress with the
    // percent of the uncompressed bytes written; a stop returns false.
    bool extract(const QString &zipPath, const QString &dir);

    // Checked between blocks, so a cancel is seen inside large files.
    void setCancelFlag(const std::atomic_bool *cancel) { m_cancel = cancel; }
    // Tuning for tests and measurements: block size in bytes and the
    // number of compression threads (default: one per core).
    void setBlockSize(int bytes) { m_blockSize = bytes; }
    void setThreadCount(int threads) { m_threads = threads; }

signals:
    // Percent done and the stop flag, which a receiver may set.
    void OnProgress(int percent, bool *stop);

private:
    bool cancelled() const;

    bool m_stop = false;
    const std::atomic_bool *m_cancel = nullptr;
    int m_blockSize = 1 << 20;
    int m_threads = 0;
};
