#pragma once

#include <QString>

// Outside text (a service answer, a peer's error string, a file name) put
// into a log line. The log is uploaded and kept on disk, so such text is cut
// to a bound: what stays is the first maxBytes bytes of its UTF-8 form
// (never half a character), followed by "…[cut N bytes]" naming how much was
// left out. Pure functions, any thread.
namespace LogText {

constexpr int QuoteBytes = 2048;

QString quote(const QString &text, int maxBytes = QuoteBytes);

} // namespace LogText
