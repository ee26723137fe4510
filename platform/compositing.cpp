/*
 * Decides whether translucent windows get composited: Wayland counts as yes, any platform other
 * than xcb as no, and on X11 a fresh display connection checks whether the default screen's
 * compositing-manager selection has an owner.
 */
#include "platform/compositing.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

#include <cstdio>

namespace Compositing {
namespace {

bool ask()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform != QLatin1String("xcb"))
        return false;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    const Atom selection = XInternAtom(display, name, False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

} // namespace

bool available()
{
    // Function-local static, so the display is queried on the first call only and every later call
    // returns that answer.
    static const bool answer = ask();
    return answer;
}

bool translucencyShowsBlack()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && !available();
}

} // namespace Compositing
