#pragma once

// A measuring hook for start-up (tools/startbench): when the environment
// variable SKYREND_EXPOSE_PROBE is set, the program prints one line
// "exposed <ns>" to its standard output as soon as its first window has been
// exposed and painted, <ns> being the system's monotonic clock in
// nanoseconds (the clock every process on the machine shares). Without the
// variable it does nothing. Call once on the GUI thread, after the
// application object exists.
namespace ExposeProbe {

void installFromEnvironment();

} // namespace ExposeProbe
