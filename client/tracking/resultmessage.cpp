#include "client/tracking/resultmessage.h"

#include "client/core/jsonvalues.h"

ResultMessage ResultMessage::fromJson(const QJsonObject &json)
{
    ResultMessage result;
    // Absent reads 0 as documented; a value that is no integer is no answer
    // the check can trust (404, like an answer without "errcode").
    result.errcode = JsonValues::errcode(json, 0, 404);
    result.message = JsonValues::text(json, "message");
    result.url = JsonValues::text(json, "url");
    return result;
}
