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
    // An answer that says 0 but carries no session is no login: every caller
    // tests errcode alone, so the missing token or uid turns it into a failure.
    if (r.errcode == 0 && (r.token.isEmpty() || r.uid.isEmpty()))
        r.errcode = -1;
    return r;
}
