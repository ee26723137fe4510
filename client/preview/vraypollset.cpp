/*
 * Tracks at most one fetch thread per job id in m_running. poll starts a thread and records it.
 * The thread's finished signal removes its entry and deletes it later, unless stopAll already took
 * it. stopAll empties the map, cuts the threads off from this object, and deletes them itself once
 * they end.
 */
#include "client/preview/vraypollset.h"

#include "client/preview/getvrayprocessthread.h"

#include <QPointer>

VrayPollSet::VrayPollSet(QObject *parent)
    : QObject(parent)
{
    registerPreviewMetaTypes();
}

VrayPollSet::~VrayPollSet()
{
    stopAll();
}

bool VrayPollSet::poll(const QString &jobId)
{
    if (m_running.contains(jobId))
        return false;
    auto *thread = new GetVrayProcessThread(nullptr, jobId);
    connect(thread, &GetVrayProcessThread::getVaryImg, this, &VrayPollSet::getVaryImg, Qt::QueuedConnection);
    // The end is reported by a queued call that may arrive after stopAll()
    // deleted the thread: it is looked at through a guard.
    const QPointer<GetVrayProcessThread> guard(thread);
    connect(thread, &QThread::finished, this, [this, guard, jobId] {
        if (!guard)
            return;
        // A later poll may have stored a newer thread under the same id, so only this thread's own
        // entry is removed.
        if (m_running.value(jobId) == guard)
            m_running.remove(jobId);
        guard->deleteLater();
    });
    m_running.insert(jobId, thread);
    thread->start(QThread::InheritPriority);
    return true;
}

void VrayPollSet::stopAll()
{
    const QList<GetVrayProcessThread *> threads = m_running.values();
    m_running.clear();
    // Every thread is asked to stop before any is waited for, so they wind down together.
    for (GetVrayProcessThread *thread : threads) {
        // Signals a thread emits after this point no longer reach this object.
        disconnect(thread, nullptr, this, nullptr);
        thread->requestInterruption();
    }
    for (GetVrayProcessThread *thread : threads) {
        thread->wait();
        delete thread;
    }
}
