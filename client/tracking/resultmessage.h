#pragma once

#include <QJsonObject>
#include <QString>

// The result of a balance or payment check (MoneyCheck): the service's code,
// or 404 when the answer was empty or unreadable, with its message and
// address. A new record has errcode 0 and empty texts.
struct ResultMessage
{
    qint32 errcode = 0;
    QString message;
    QString url;

    // "errcode" (0 when absent), "message" and "url" (empty when absent).
    static ResultMessage fromJson(const QJsonObject &json);
};
