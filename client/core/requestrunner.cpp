#include "client/core/requestrunner.h"

#include <QPointer>
#include <QThread>

namespace {

thread_local const std::atomic_bool *t_stopFlag = nullptr;

} // namespace

const std::atomic_bool *RequestRunner::stopFlag()
{
    return t_stopFlag;
}

RequestRunner::RequestRunner(QObject *parent)
    : QObject(parent)
    , m_stop(std::make_shared<std::atomic_bool>(false))
{
}

RequestRunner::~RequestRunner()
{
    stop();
}

void RequestRunner::start(std::function<void()> work, std::function<void()> done)
{
    const std::shared_ptr<std::atomic_bool> stopFlag = m_stop;
    const quint64 generation = m_generation;
    QThread *worker = QThread::create([this, work = std::move(work), done = std::move(done), stopFlag, generation] {
        t_stopFlag = stopFlag.get();
        work();
        t_stopFlag = nullptr;
        if (*stopFlag)
            return;
        // stop() waits for every worker, so this object is alive while the
        // call is posted; a posted call dies with the object, and one from
        // before a stop() is dropped by the generation.
        QMetaObject::invokeMethod(
            this,
            [this, done, generation] {
                if (generation == m_generation)
                    done();
            },
            Qt::QueuedConnection);
    });
    m_workers.append(worker);
    connect(worker, &QThread::finished, this, [this, guard = QPointer<QThread>(worker)] {
        // stop() may have deleted it already.
        if (guard && m_workers.removeOne(guard.data()))
            guard->deleteLater();
    });
    worker->start();
}

void RequestRunner::stop()
{
    *m_stop = true;
    ++m_generation;
    const QList<QThread *> workers = std::exchange(m_workers, {});
    for (QThread *worker : workers) {
        worker->wait();
        delete worker;
    }
    m_stop = std::make_shared<std::atomic_bool>(false);
}
