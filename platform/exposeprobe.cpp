/*
 * When SKYREND_EXPOSE_PROBE is set and not empty, an application-wide event filter waits for the
 * first Expose event of a window that is exposed, removes itself, and prints "exposed" with the
 * monotonic clock in nanoseconds to stdout, flushed at once so a reading process sees it.
 */
#include "platform/exposeprobe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace ExposeProbe {
namespace {

class FirstExpose : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning false on every path lets the event reach the window; the filter only watches.
        if (event->type() != QEvent::Expose || m_seen)
            return false;
        auto *window = qobject_cast<QWindow *>(watched);
        if (!window || !window->isExposed())
            return false;
        m_seen = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The window paints while it handles this event; report after that.
        QMetaObject::invokeMethod(
            this,
            [this] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                // Example: 5 s and 250 ns print as "exposed 5000000250".
                std::printf("exposed %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                deleteLater();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

void installFromEnvironment()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || qEnvironmentVariableIsEmpty("SKYREND_EXPOSE_PROBE"))
        return;
    app->installEventFilter(new FirstExpose(app));
}

} // namespace ExposeProbe
