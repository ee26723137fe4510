#include "client/core/logtext.h"

namespace LogText {
namespace {

// Bytes of the UTF-8 form of text[i] (a surrogate pair counts once, 4).
int utf8Length(const QString &text, int i, int *step)
{
    const QChar c = text.at(i);
    *step = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *step = 2;
        return 4;
    }
    const ushort u = c.unicode();
    return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

} // namespace

QString quote(const QString &text, int maxBytes)
{
    // Most texts are short: no counting at all.
    if (text.size() * 3 <= maxBytes)
        return text;
    qint64 kept = 0;
    int i = 0;
    while (i < text.size()) {
        int step = 1;
        const int bytes = utf8Length(text, i, &step);
        if (kept + bytes > maxBytes)
            break;
        kept += bytes;
        i += step;
    }
    if (i >= text.size())
        return text;
    const int keptChars = i;
    qint64 cut = 0;
    while (i < text.size()) {
        int step = 1;
        cut += utf8Length(text, i, &step);
        i += step;
    }
    return text.left(keptChars) + QStringLiteral("…[cut %1 bytes]").arg(cut);
}

} // namespace LogText
