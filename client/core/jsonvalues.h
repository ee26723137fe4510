#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// Lenient readers for the service's JSON: a missing key or a value of
// another type gives the default (empty, 0, null); numbers sent as text and
// text sent as numbers are both accepted, as the service is not consistent.
namespace JsonValues {
QString text(const QJsonObject &json, const char *key);
int integer(const QJsonObject &json, const char *key, int fallback = 0);
qint64 integer64(const QJsonObject &json, const char *key, qint64 fallback = 0);
double real(const QJsonObject &json, const char *key, double fallback = 0.0);
// ISO 8601 text to local time; "Z" or an offset is honoured, text without
// either is taken as local time. Unparsable text gives a null date-time.
QDateTime localTime(const QJsonObject &json, const char *key);
QDateTime parseIsoLocal(const QString &text);
// The "errcode" of an answer; -1 when missing.
int errcode(const QJsonObject &json);
// Parses text as a JSON object; ok is false when it is not one.
QJsonObject parseObject(const QString &text, bool *ok = nullptr);
} // namespace JsonValues
