#pragma once

#include <QString>

// Display-width shortening of names in narrow places (the account button,
// the account panel, notices): a character from U+4E00 to U+9FA5 counts 2,
// any other 1.
namespace DisplayText {
int width(const QString &text);
// The longest prefix of text within width, with "..." appended when
// something was cut.
QString shorten(const QString &text, int width);
} // namespace DisplayText
