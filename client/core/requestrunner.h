#pragma once

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QThread;

// Runs blocking service requests (HttpAccess, ServiceApi and what is built on
// them) on worker threads, so that the thread that asks - the GUI thread -
// never waits on the network, and hands each result back to this object's
// thread as a callback.
//
// Owned by whoever asks (a parent object); lives on that thread. stop(), and
// the destructor, end every request still running: HttpAccess's calls on the
// workers end within 50 ms as interrupted, the workers are waited for, and
// their results are dropped - a late answer never reaches an owner that has
// gone or ended its work. A work function must take copies, never the
// owner's fields: it runs on another thread.
//
// HttpAccess asks stopFlag() for the flag of the worker it runs on.
class RequestRunner : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RequestRunner)

public:
    explicit RequestRunner(QObject *parent = nullptr);
    ~RequestRunner() override;

    // Runs work() on a worker of its own; then done(result) on this
    // object's thread, unless stop() came first.
    template <typename Work, typename Done>
    void run(Work work, Done done)
    {
        using Result = std::decay_t<decltype(work())>;
        auto result = std::make_shared<Result>();
        start([work = std::move(work), result]() mutable { *result = work(); },
              [done = std::move(done), result]() mutable { done(std::move(*result)); });
    }

    // Interrupts every running request, waits for the workers and forgets
    // their results. The runner takes new work afterwards.
    void stop();
    int running() const { return m_workers.size(); }

    // The stop flag of the runner whose worker is the calling thread;
    // nullptr on any other thread.
    static const std::atomic_bool *stopFlag();

private:
    void start(std::function<void()> work, std::function<void()> done);

    QList<QThread *> m_workers;
    std::shared_ptr<std::atomic_bool> m_stop;
    quint64 m_generation = 0;
};
