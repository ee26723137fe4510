/*
 * Hands a window to Qt's system move; false for null windows.
 */
#include "platform/windowmove.h"

#include <QWindow>

namespace WindowMove {
bool startSystemMove(QWindow *window)
{
    return window && window->startSystemMove();
}
} // namespace WindowMove
