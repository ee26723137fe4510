#pragma once

class QWindow;

// Starts moving a frameless window with the mouse, the way a title-bar drag
// does. Uses the window system's move; returns false where it refuses (some
// X11 window managers, offscreen), so the caller falls back to moving the
// window itself on mouse moves.
namespace WindowMove {
bool startSystemMove(QWindow *window);
}
