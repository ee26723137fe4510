/*
 * Runs one GetVrayProcess fetch on its own thread and re-emits its result as this thread's signal.
 */
#include "client/preview/getvrayprocessthread.h"

#include "client/preview/getvrayprocess.h"

GetVrayProcessThread::GetVrayProcessThread(QObject *parent, const QString &jobId)
    : QThread(parent)
    , m_jobId(jobId)
{
    registerPreviewMetaTypes();
}

GetVrayProcessThread::~GetVrayProcessThread()
{
    // Asks the fetch to skip its image, then waits, so run never outlives this object.
    requestInterruption();
    wait();
}

void GetVrayProcessThread::run()
{
    GetVrayProcess fetcher;
    connect(&fetcher, &GetVrayProcess::getVaryImg, this, &GetVrayProcessThread::getVaryImg, Qt::DirectConnection);
    fetcher.fetch(m_jobId);
}
