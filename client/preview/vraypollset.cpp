#include "client/preview/vraypollset.h"

#include "client/preview/getvrayprocessthread.h"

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
    connect(thread, &QThread::finished, this, [this, thread, jobId] {
        if (m_running.value(jobId) == thread)
            m_running.remove(jobId);
        thread->deleteLater();
    });
    m_running.insert(jobId, thread);
    thread->start(QThread::InheritPriority);
    return true;
}

void VrayPollSet::stopAll()
{
    const QList<GetVrayProcessThread *> threads = m_running.values();
    m_running.clear();
    for (GetVrayProcessThread *thread : threads) {
        disconnect(thread, nullptr, this, nullptr);
        thread->requestInterruption();
    }
    for (GetVrayProcessThread *thread : threads) {
        thread->wait();
        delete thread;
    }
}
