/*
 * Holds deferred work until the first window's first paint. watch() installs a Watcher as an
 * application-wide event filter. The first Expose of an exposed QWindow makes the Watcher remove
 * itself and queue painted(), which therefore runs after that event's paint. painted() marks the
 * shared State, prints the probe line and runs each queued callback whose context still lives.
 */
#include "platform/firstexpose.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <utility>

namespace FirstExpose {
namespace {

struct Waiting
{
    QPointer<QObject> context;
    std::function<void()> then;
};

struct State
{
    bool watching = false;
    bool painted = false;
    QList<Waiting> waiting;
};

State &state()
{
    static State s;
    return s;
}

void painted()
{
    State &s = state();
    s.painted = true;
    if (!qEnvironmentVariableIsEmpty("SKYREND_EXPOSE_PROBE")) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // For example, tv_sec 12 and tv_nsec 345 give 12000000345; the output is flushed so that a
        // reader on a pipe gets the line at once.
        std::printf("exposed %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
    }
    // The list is emptied before the loop, so a callback that calls whenPainted() finds painted
    // set, runs at once and never touches this list.
    const QList<Waiting> waiting = std::exchange(s.waiting, {});
    for (const Waiting &w : waiting) {
        if (w.context)
            w.then();
    }
}

class Watcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || m_seen)
            return false;
        auto *window = qobject_cast<QWindow *>(watched);
        // An Expose event also reports a window that stopped being exposed; only isExposed() marks
        // a paint.
        if (!window || !window->isExposed())
            return false;
        m_seen = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The window paints while it handles this event; go on after that.
        QMetaObject::invokeMethod(
            this,
            [this] {
                painted();
                deleteLater();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

void watch()
{
    State &s = state();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || s.watching)
        return;
    s.watching = true;
    app->installEventFilter(new Watcher(app));
}

void whenPainted(QObject *context, std::function<void()> then)
{
    State &s = state();
    if (!s.watching || s.painted) {
        then();
        return;
    }
    s.waiting.append({context, std::move(then)});
}

} // namespace FirstExpose
