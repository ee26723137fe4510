#pragma once

// Whether the desktop draws translucent windows: on X11 only while a
// compositing manager runs (without one, translucent pixels show black).
// Asked once per process and remembered; GUI thread.
namespace Compositing {

bool available();

} // namespace Compositing
