#include "client/core/cloginresult.h"

#include "client/core/jsonvalues.h"

CLoginResult CLoginResult::fromJson(const QJsonObject &json)
{
    using namespace JsonValues;
    CLoginResult r;
    r.errcode = JsonValues::errcode(json);
    r.token = text(json, "token");
    r.uid = text(json, "uid");
    r.syncid = text(json, "syncid");
    r.currentTime = integer64(json, "currentTime");
    return r;
}
