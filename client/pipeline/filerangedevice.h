#pragma once

#include <QFile>
#include <QIODevice>

// A read-only, seekable view of one byte range of a file, so that a part of
// a large package can be streamed into a request without being loaded into
// memory. Owned by whoever sends the request; used from that thread only.
// open() fails when the file cannot be opened or is shorter than the range.
class FileRangeDevice : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileRangeDevice)

public:
    FileRangeDevice(const QString &path, qint64 offset, qint64 length, QObject *parent = nullptr);

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};
