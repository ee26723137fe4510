/*
 * Turns a raw sign-in answer into the panel's outcome, and works out how long the signed state
 * lasts until local midnight.
 */
#include "client/account/signin.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

#include <QDateTime>

namespace SignIn {

Outcome interpret(const QString &answer)
{
    Outcome out;
    bool ok = false;
    const QJsonObject json = JsonValues::parseObject(answer, &ok);
    // A missing errcode counts as unreadable and gives -7, the same as text that is not JSON.
    out.errcode = ok && json.contains(QLatin1String("errcode")) ? JsonValues::errcode(json) : -7;
    // Already signed still marks the panel signed, but look stays -1, so the notice shows as a
    // failure.
    if (out.errcode == -3) {
        out.signedNow = true;
        out.text = QStringLiteral("今天已经签过到了");
    } else if (out.errcode != 0) {
        out.text = QStringLiteral("签到失败,请重试");
    } else {
        out.signedNow = true;
        out.look = 0;
        // Example: {"errcode":0,"jpoint":5} gives "签到成功 积分+5"; an answer without jpoint says +1.
        const int points = JsonValues::integer(json, "jpoint", 1);
        if (JsonValues::integer(json, "isSpecial", 0) == 1) {
            out.text = QStringLiteral("连续签到%1天 积分+%2")
                           .arg(JsonValues::integer(json, "consecutiveDays"))
                           .arg(points);
        } else {
            out.text = QStringLiteral("签到成功 积分+%1").arg(points);
        }
    }
    return out;
}

QString request(const QString &uid)
{
    return ServiceApi::signIn(uid);
}

qint64 msToNextMidnight(qint64 serverTime)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(serverTime);
    // Midnight is taken in local time, on the day after serverTime's local date. At local 23:00
    // the result is 3,600,000.
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    return (midnight.toSecsSinceEpoch() - serverTime) * 1000;
}

} // namespace SignIn
