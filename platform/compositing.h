#pragma once

// Whether the desktop draws translucent windows: on X11 only while a
// compositing manager runs (without one, translucent pixels show black).
// Asked once per process and remembered; GUI thread.
namespace Compositing {

bool available();
// Whether translucent pixels of a window on the screen show black: a real X
// display without a compositing manager. (The offscreen platform draws
// into memory and keeps them.) Windows that draw a shadow into a
// transparent margin cut the margin off then (DialogFrame).
bool translucencyShowsBlack();

} // namespace Compositing
