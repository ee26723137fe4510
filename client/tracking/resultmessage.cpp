#include "client/tracking/resultmessage.h"

#include "client/core/jsonvalues.h"

ResultMessage ResultMessage::fromJson(const QJsonObject &json)
{
    ResultMessage result;
    result.errcode = JsonValues::integer(json, "errcode", 0);
    result.message = JsonValues::text(json, "message");
    result.url = JsonValues::text(json, "url");
    return result;
}
