/*
 * Implements the lenient JSON readers. Each looks up the key, branches on its JSON type and
 * converts, returning a fallback instead of failing. Doubles pass fitsInt64 before any cast,
 * integer narrows integer64's result, and strictInteger alone refuses rounding. The time readers
 * share parseIsoLocal, and errcode builds on strictInteger.
 */
#include "client/core/jsonvalues.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace JsonValues {

namespace {

// Converting a double outside the target range is undefined behaviour, so
// the range is checked before every cast.
bool fitsInt64(double d)
{
    // -2^63 fits as a double but 2^63 does not, hence < at the top. NaN and infinities fail
    // isfinite.
    return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

} // namespace

QString text(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // 42.0 gives "42" and 1.5 gives "1.5"; 1e300 fails fitsInt64 and goes to QString::number's
        // general format.
        if (fitsInt64(d) && d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString();
}

qint64 integer64(const QJsonObject &json, const char *key, qint64 fallback)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isDouble())
        return fitsInt64(v.toDouble()) ? static_cast<qint64>(v.toDouble()) : fallback;
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        // Text such as "3.7" is retried as a double and truncated to 3.
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok && fitsInt64(d) ? static_cast<qint64>(d) : fallback;
    }
    return fallback;
}

int integer(const QJsonObject &json, const char *key, int fallback)
{
    // A value outside the int range would wrap (4294967296 to 0): it is no
    // value at all.
    const qint64 n = integer64(json, key, fallback);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(n);
}

std::optional<int> strictInteger(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isDouble()) {
        const double d = v.toDouble();
        // d != floor(d) rejects 0.9. The int limits are exact in double, so these comparisons are
        // exact.
        if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min()
            || d > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(d);
    }
    if (v.isString()) {
        // The pattern rejects "1.0" and "1e3". toInt's ok flag then rejects digit strings beyond
        // the int range, such as "4294967296".
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        const QString t = v.toString().trimmed();
        if (!digits.match(t).hasMatch())
            return std::nullopt;
        bool ok = false;
        const int n = t.toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    }
    return std::nullopt;
}

double real(const QJsonObject &json, const char *key, double fallback)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        // Unlike integer, real neither truncates nor range-checks a number.
        return ok ? d : fallback;
    }
    return fallback;
}

QDateTime parseIsoLocal(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    // The millisecond form is tried first, then plain ISO 8601.
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid())
        return QDateTime();
    return dt.toLocalTime();
}

QString localDateTimeText(const QString &isoText)
{
    const QDateTime local = parseIsoLocal(isoText);
    // Text that does not parse is returned unchanged, so the caller still has something to show.
    return local.isValid() ? local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : isoText;
}

QDateTime localTime(const QJsonObject &json, const char *key)
{
    // A non-string value gives empty text, hence a null date-time.
    return parseIsoLocal(json.value(QLatin1String(key)).toString());
}

int errcode(const QJsonObject &json, int whenMissing, int whenNotInteger)
{
    // Absence is checked first because strictInteger gives nullopt both for a missing key and for
    // a non-integer value.
    if (!json.contains(QLatin1String("errcode")))
        return whenMissing;
    return strictInteger(json, "errcode").value_or(whenNotInteger);
}

QJsonObject parseObject(const QString &text, bool *ok)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A parse error and a valid non-object such as "[1]" both count as failure.
    const bool isObject = error.error == QJsonParseError::NoError && doc.isObject();
    // ok may be null; it is then not written.
    if (ok)
        *ok = isObject;
    return isObject ? doc.object() : QJsonObject();
}

} // namespace JsonValues
