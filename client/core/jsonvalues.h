#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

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
// The local "yyyy-MM-dd hh:mm:ss" text of an ISO 8601 time (the order time
// of the order number); text that is no ISO 8601 time is kept as it is.
QString localDateTimeText(const QString &isoText);
// A value that is an integer without doubt: an integral JSON number or a
// text of decimal digits (optional sign), within the 32-bit range. Anything
// else (missing, null, bool, 0.9, 1e300, 4294967296, "0x1") is nullopt, so a
// caller can never mistake a wrapped or rounded value for a real one.
std::optional<int> strictInteger(const QJsonObject &json, const char *key);
// The "errcode" of an answer: its value when strictInteger() reads one;
// whenMissing when the key is absent; whenNotInteger for any other value.
// Success is errcode 0 and nothing else.
int errcode(const QJsonObject &json, int whenMissing = -1, int whenNotInteger = -1);
// Parses text as a JSON object; ok is false when it is not one.
QJsonObject parseObject(const QString &text, bool *ok = nullptr);
} // namespace JsonValues
