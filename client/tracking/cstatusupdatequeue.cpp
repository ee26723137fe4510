/*
 * Runs the pushed status workers in arrival order with at most m_maxRunning started at once,
 * forwarding their signals as its own. enqueue() connects each worker's finished signal before the
 * worker can start; workerFinished() then deletes it, starts waiting ones and emits idle when none
 * remain. stop() sets m_stopped, which makes the start slots and startWaiting() do nothing
 * afterwards.
 */
#include "client/tracking/cstatusupdatequeue.h"

#include "client/tracking/cjobstatusupdatethread.h"
#include "client/tracking/ctaskstatusupdatethread.h"

CStatusUpdateQueue::CStatusUpdateQueue(QObject *parent)
    : QObject(parent)
{
}

CStatusUpdateQueue::~CStatusUpdateQueue()
{
    stop();
}

void CStatusUpdateQueue::startJobStatusUpdate(const QString &taskId, const QString &jobId, int status,
                                              int finished)
{
    if (m_stopped)
        return;
    auto *worker = new CJobStatusUpdateThread(taskId, jobId, status, finished);
    worker->setBoard(m_board);
    connect(worker, &CJobStatusUpdateThread::refresh, this, &CStatusUpdateQueue::refresh);
    connect(worker, &CJobStatusUpdateThread::OnError, this, &CStatusUpdateQueue::OnError);
    connect(worker, &CJobStatusUpdateThread::OnJobStatusChange, this, &CStatusUpdateQueue::OnJobStatusChange);
    connect(worker, &CJobStatusUpdateThread::OntaskStart, this, &CStatusUpdateQueue::OntaskStart);
    enqueue(worker);
}

void CStatusUpdateQueue::startTaskStatusUpdate(const QString &taskId, const QString &jobId, int status,
                                               int finished)
{
    if (m_stopped)
        return;
    auto *worker = new CTaskStatusUpdateThread(taskId, jobId, status, finished);
    worker->setBoard(m_board);
    connect(worker, &CTaskStatusUpdateThread::Onrefresh, this, &CStatusUpdateQueue::refresh);
    connect(worker, &CTaskStatusUpdateThread::OnError, this, &CStatusUpdateQueue::OnError);
    connect(worker, &CTaskStatusUpdateThread::OnJobFinished, this, &CStatusUpdateQueue::OnJobFinished);
    enqueue(worker);
}

void CStatusUpdateQueue::enqueue(QThread *worker)
{
    // The worker emits finished from its own thread, so the lambda runs queued on this object's
    // thread, where m_running and m_waiting are touched.
    connect(worker, &QThread::finished, this, [this, worker] { workerFinished(worker); });
    m_waiting.enqueue(worker);
    startWaiting();
}

void CStatusUpdateQueue::startWaiting()
{
    while (!m_stopped && m_running.size() < m_maxRunning && !m_waiting.isEmpty()) {
        QThread *worker = m_waiting.dequeue();
        m_running.append(worker);
        worker->start();
    }
}

void CStatusUpdateQueue::workerFinished(QThread *worker)
{
    // A worker no longer in m_running, such as one stop() already took, is ignored; the pointer is
    // only compared.
    if (!m_running.removeOne(worker))
        return;
    // deleteLater rather than delete, as this runs in response to the worker's own finished
    // signal.
    worker->deleteLater();
    // The freed slot goes to the next waiting worker first, so idle is emitted only when nothing
    // was left to start.
    startWaiting();
    if (m_running.isEmpty() && m_waiting.isEmpty())
        emit idle();
}

void CStatusUpdateQueue::stop()
{
    m_stopped = true;
    // Waiting workers were never started, so they are deleted directly.
    qDeleteAll(m_waiting);
    m_waiting.clear();
    for (QThread *worker : qAsConst(m_running)) {
        worker->requestInterruption();
        worker->quit(); // ends a request in flight
    }
    // m_running is emptied before waiting, so a workerFinished() that arrives later finds nothing
    // to remove.
    const QList<QThread *> running = std::exchange(m_running, {});
    for (QThread *worker : running) {
        // Each thread is waited for before its deletion; disconnecting keeps its pending signals
        // from reaching this object.
        worker->wait();
        worker->disconnect(this);
        delete worker;
    }
}
