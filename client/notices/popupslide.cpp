/*
 * Computes where bottom-right pop-ups start and stop from the primary screen's available geometry,
 * falling back to a 1024x768 area when there is no primary screen.
 */
#include "client/notices/popupslide.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace PopupSlide {

QRect availableArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QPoint startPosition(const QWidget *popup)
{
    const QRect area = availableArea();
    return {area.x() + area.width() - popup->width() - 16, area.y() + area.height()};
}

int targetY(const QWidget *popup)
{
    const QRect area = availableArea();
    return area.y() + area.height() - popup->height();
}

} // namespace PopupSlide
