#pragma once

#include <QtGlobal>

#include <functional>

// How long the user has not touched keyboard or mouse, in milliseconds.
// On X11 the X server's screen-saver extension knows it for the whole
// session (libXss); elsewhere, or when the server lacks the extension, the
// last input event this application itself received counts (tracked by an
// application event filter installed on first use). Tests install a source
// of their own. GUI thread only.
namespace IdleTime {

qint64 idleMs();
// Starts following the application's own input (the fallback) now, so that
// its clock does not start at the first question.
void watchInput();

using Source = std::function<qint64()>;
// Replaces the system's answer (tests); an empty source restores it.
void setSource(Source source);

} // namespace IdleTime
