#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// Downloads one picture (a job's share picture) into a file in a thread of
// its own. The file is replaced only by a complete answer of status 200;
// the request never carries the session's token (picture hosts are not
// the service), is bounded in size and time, and at most MaxRunning such
// downloads transfer at once (the others wait their turn).
//
// Created without a parent and deleting itself when finished: a card or
// cell that closes must not take a running thread with it. Connect
// downfinished() with the owner as context, so the report dies with it; an
// owner that goes away may call requestInterruption() on threads that have
// not started transferring.
class ASyncDownFile : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ASyncDownFile)

public:
    static constexpr int MaxRunning = 4;
    static constexpr int TimeLimitMs = 30000;

    ASyncDownFile(const QString &url, const QString &path, QObject *parent = nullptr);
    ~ASyncDownFile() override;

    QString url;
    QString path;

    // Threads alive (waiting or transferring); for tests and shut-down.
    static int aliveCount();

signals:
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void downfinished();

protected:
    void run() override;
};
