#pragma once

#include <functional>

class QObject;

// The moment the program's first window has been exposed and painted.
//
// Start-up keeps work that is not needed for that first paint - the GUI
// thread's part of opening the store - until it has happened, and the
// start-up benchmark (tools/startbench) reads it: with the environment
// variable SKYREND_EXPOSE_PROBE set, the program prints one line
// "exposed <ns>" to its standard output at that moment, <ns> being the
// system's monotonic clock in nanoseconds (the clock every process on the
// machine shares).
//
// GUI thread only.
namespace FirstExpose {

// Starts watching for the first exposed window; call once, after the
// application object exists.
void watch();

// Runs `then` once the first window has been painted, unless `context` is
// gone by then: at once when it has been already, or when nothing watches
// (a program or test that never called watch()).
void whenPainted(QObject *context, std::function<void()> then);

} // namespace FirstExpose
