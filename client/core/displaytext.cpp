/*
 * Sums charWidth for display width, and cuts text at the first character that pushes the running
 * width past the limit.
 */
#include "client/core/displaytext.h"

namespace DisplayText {
namespace {
int charWidth(QChar c)
{
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5 ? 2 : 1;
}
} // namespace

int width(const QString &text)
{
    int w = 0;
    for (const QChar c : text)
        w += charWidth(c);
    return w;
}

QString shorten(const QString &text, int maxWidth)
{
    int w = 0;
    for (int i = 0; i < text.size(); ++i) {
        w += charWidth(text.at(i));
        // "abcd" at width 3 gives "abc..."; the added "..." is not counted.
        if (w > maxWidth)
            return text.left(i) + QStringLiteral("...");
    }
    return text;
}
} // namespace DisplayText
