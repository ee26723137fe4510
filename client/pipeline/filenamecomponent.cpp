/*
 * Turns a name into one path component: the names "." and "..", separators, characters Windows
 * forbids and control codes become "_".
 */
#include "client/pipeline/filenamecomponent.h"

QString fileNameComponent(const QString &name)
{
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("_");
    QString out = name;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        // Codes below 0x20 and 0x7f are control characters; a tab, for example, becomes "_".
        if (u < 0x20 || u == 0x7f)
            c = QLatin1Char('_');
        else if (QStringLiteral("/\\<>:\"|?*").contains(c))
            c = QLatin1Char('_');
    }
    return out;
}
