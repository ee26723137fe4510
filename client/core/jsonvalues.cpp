#include "client/core/jsonvalues.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace JsonValues {

QString text(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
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
        return static_cast<qint64>(v.toDouble());
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? static_cast<qint64>(d) : fallback;
    }
    return fallback;
}

int integer(const QJsonObject &json, const char *key, int fallback)
{
    return static_cast<int>(integer64(json, key, fallback));
}

double real(const QJsonObject &json, const char *key, double fallback)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : fallback;
    }
    return fallback;
}

QDateTime parseIsoLocal(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid())
        return QDateTime();
    return dt.toLocalTime();
}

QDateTime localTime(const QJsonObject &json, const char *key)
{
    return parseIsoLocal(json.value(QLatin1String(key)).toString());
}

int errcode(const QJsonObject &json)
{
    if (!json.contains(QLatin1String("errcode")))
        return -1;
    return integer(json, "errcode", -1);
}

QJsonObject parseObject(const QString &text, bool *ok)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    const bool isObject = error.error == QJsonParseError::NoError && doc.isObject();
    if (ok)
        *ok = isObject;
    return isObject ? doc.object() : QJsonObject();
}

} // namespace JsonValues
