#include "platform/idletime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

namespace {

IdleTime::Source &source()
{
    static IdleTime::Source s;
    return s;
}

// The last keyboard, mouse, wheel or touch event any object of the
// application received.
class InputWatch : public QObject
{
public:
    InputWatch() { m_since.start(); }
    qint64 idleMs() const { return m_since.elapsed(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletMove:
            m_since.restart();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer m_since;
};

InputWatch *inputWatch()
{
    static InputWatch *watch = nullptr;
    if (!watch && QCoreApplication::instance()) {
        watch = new InputWatch;
        watch->moveToThread(QCoreApplication::instance()->thread());
        watch->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watch);
    }
    return watch;
}

} // namespace

// After the Qt code: Xlib's macros (KeyPress, None, Bool) clash with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

// A connection of our own to the X server (opened once, only on xcb), and
// whether it offers the screen-saver extension.
Display *xDisplay()
{
    static bool tried = false;
    static Display *display = nullptr;
    if (tried)
        return display;
    tried = true;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        display = nullptr;
    }
    return display;
}

} // namespace

namespace IdleTime {

void watchInput()
{
    inputWatch();
}

qint64 idleMs()
{
    if (source())
        return source()();
    InputWatch *watch = inputWatch();
    if (Display *display = xDisplay()) {
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        if (info) {
            const bool ok = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0;
            const qint64 idle = qint64(info->idle);
            XFree(info);
            if (ok)
                return idle;
        }
    }
    return watch ? watch->idleMs() : 0;
}

void setSource(Source s)
{
    source() = std::move(s);
}

} // namespace IdleTime
