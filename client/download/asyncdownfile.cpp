/*
 * Limits picture downloads with a process-wide semaphore of MaxRunning slots and counts live
 * instances. run() waits for a slot, performs one HttpAccess download whose signals are forwarded
 * directly on this thread, then frees the slot.
 */
#include "client/download/asyncdownfile.h"

#include "client/net/httpaccess.h"

#include <QSemaphore>

namespace {

QSemaphore &transferSlots()
{
    static QSemaphore free(ASyncDownFile::MaxRunning);
    return free;
}

std::atomic_int alive{0};

} // namespace

ASyncDownFile::ASyncDownFile(const QString &url, const QString &path, QObject *parent)
    : QThread(parent)
    , url(url)
    , path(path)
{
    ++alive;
}

ASyncDownFile::~ASyncDownFile()
{
    --alive;
}

int ASyncDownFile::aliveCount()
{
    return alive;
}

void ASyncDownFile::run()
{
    // Polls every 100 ms so that an interruption request ends the wait; once a slot is held, the
    // transfer runs to its end.
    while (!transferSlots().tryAcquire(1, 100)) {
        if (isInterruptionRequested())
            return;
    }
    {
        HttpAccess http;
        // A picture host is not the service: the session's token stays home.
        http.setSendsToken(false);
        http.setBodyLimit(HttpAccess::PictureBodyLimit);
        http.setTimeLimit(TimeLimitMs);
        connect(&http, &HttpAccess::downloadProgress, this, &ASyncDownFile::downloadProgress, Qt::DirectConnection);
        connect(&http, &HttpAccess::downfinished, this, &ASyncDownFile::downfinished, Qt::DirectConnection);
        http.downloadWithProgress(url, path);
    }
    transferSlots().release();
}
