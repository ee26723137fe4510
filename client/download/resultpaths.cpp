#include "client/download/resultpaths.h"

#include "client/pipeline/filenamecomponent.h"

#include <QUrl>

namespace ResultPaths {
namespace {

int utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

// The longest prefix of text that fits into maxBytes of UTF-8, never half
// a surrogate pair.
QString cutToBytes(const QString &text, int maxBytes)
{
    QString out = text;
    while (!out.isEmpty() && utf8Size(out) > maxBytes) {
        out.chop(1);
        if (!out.isEmpty() && QChar(out.back()).isHighSurrogate())
            out.chop(1);
    }
    return out;
}

} // namespace

QString taskFolderName(const QString &taskName, const QString &orderSn)
{
    const QString tail = QStringLiteral("_") + fileNameComponent(orderSn);
    const QString head = fileNameComponent(taskName);
    return cutToBytes(head, qMax(0, MaxNameBytes - utf8Size(tail))) + tail;
}

QString normaliseAddress(const QString &address, const QStringList &formerBases, const QString &apiBase)
{
    QString out = address.trimmed();
    for (QString base : formerBases) {
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        if (base.isEmpty() || !out.startsWith(base, Qt::CaseInsensitive))
            continue;
        const QChar next = out.size() > base.size() ? out.at(base.size()) : QChar();
        if (next.isNull() || next == QLatin1Char('/') || next == QLatin1Char('?') || next == QLatin1Char('#')) {
            QString current = apiBase;
            while (current.endsWith(QLatin1Char('/')))
                current.chop(1);
            out = current + out.mid(base.size());
            break;
        }
    }

    QUrl url(out);
    if (!url.isValid())
        return out;
    QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    if (segments.contains(QLatin1String("realurl")))
        return out;
    const int at = segments.indexOf(QLatin1String("download"));
    if (at < 0)
        return out;
    segments.insert(at + 1, QStringLiteral("realurl"));
    url.setPath(segments.join(QLatin1Char('/')), QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded);
}

QString testRenderFileName(const QString &address, const QString &jobId)
{
    // The segment is cut from the encoded path, so an encoded "/" inside it
    // stays part of the name (and becomes "_" below).
    const QString path = QUrl(address).path(QUrl::FullyEncoded);
    QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = jobId;
    name = fileNameComponent(name);
    if (utf8Size(name) <= MaxNameBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    return cutToBytes(name.left(name.size() - suffix.size()), MaxNameBytes - utf8Size(suffix)) + suffix;
}

int percent(qint64 received, qint64 total, int last)
{
    if (total == 0)
        return 100;
    if (total < 0)
        return qBound(0, last, 100);
    const double share = double(received) / double(total) * 100.0;
    return qBound(0, int(share), 100);
}

} // namespace ResultPaths
