/*
 * Limits how many threads upload log messages at once. enqueue starts a CLogUploadThread while
 * fewer than maxRunning are counted, and otherwise puts the message in a bounded first-in,
 * first-out queue. When a thread finishes, it either hands its slot to the oldest waiting message
 * or gives the slot back. The counter, the bounds and the queue share one process-wide State and
 * are touched only under its mutex.
 */
#include "client/net/loguploadqueue.h"

#include "client/core/loghandler.h"
#include "client/net/cloguploadthread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>

#include <algorithm>
#include <utility>

namespace LogUploadQueue {
namespace {

struct Item
{
    QString report;
    int kind;
};

struct State
{
    QMutex mutex;
    int maxRunning = 4;
    int maxQueued = 64;
    int running = 0;
    QQueue<Item> queue;
};

State &state()
{
    static State s;
    return s;
}

void startThread(const Item &item);

void onThreadFinished()
{
    State &s = state();
    Item next;
    {
        QMutexLocker lock(&s.mutex);
        // The running count drops only when nothing waits; otherwise the slot stays taken for the
        // next message.
        if (s.queue.isEmpty()) {
            --s.running;
            return;
        }
        next = s.queue.dequeue(); // the slot passes on to the next message
    }
    // The next thread starts outside the lock, as in enqueue, so the mutex is never held while a
    // thread is created.
    startThread(next);
}

void startThread(const Item &item)
{
    auto *thread = new CLogUploadThread(item.report, item.kind);
    // The handler runs on any thread, often one without an event loop: the
    // thread object is handed to the application's thread so that its
    // deleteLater() is carried out.
    if (QCoreApplication *app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A direct connection runs this in the finishing thread itself, so the next upload does not
    // wait for the application thread's event loop.
    QObject::connect(thread, &QThread::finished, thread, &onThreadFinished, Qt::DirectConnection);
    thread->start();
}

} // namespace

void install(int maxRunning, int maxQueued)
{
    {
        State &s = state();
        QMutexLocker lock(&s.mutex);
        // At least one slot, since with zero every message would queue and nothing would ever
        // drain it.
        s.maxRunning = std::max(1, maxRunning);
        s.maxQueued = std::max(0, maxQueued);
    }
    LogHandler::setUploader(&enqueue);
}

void enqueue(const QString &report, int kind)
{
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.running >= s.maxRunning) {
            // With the defaults, a message that arrives while 4 run and 64 wait is dropped.
            if (s.queue.size() < s.maxQueued)
                s.queue.enqueue({report, kind});
            return;
        }
        ++s.running;
    }
    startThread({report, kind});
}

int running()
{
    QMutexLocker lock(&state().mutex);
    return state().running;
}

int queued()
{
    QMutexLocker lock(&state().mutex);
    return state().queue.size();
}

} // namespace LogUploadQueue
