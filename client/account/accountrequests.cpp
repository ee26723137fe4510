#include "client/account/accountrequests.h"

#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

namespace AccountRequests {

Answer read(const QString &answer)
{
    Answer read;
    bool ok = false;
    read.json = JsonValues::parseObject(answer, &ok);
    if (ok && read.json.contains(QLatin1String("errcode")))
        read.errcode = JsonValues::errcode(read.json, NoErrcode, NoErrcode);
    return read;
}

Answer phoneExists(const QString &phone)
{
    return read(ServiceApi::phoneExists(phone));
}

Answer requestAuthCode(const QString &phone, const QString &clientAddress)
{
    return read(ServiceApi::requestAuthCode(phone, clientAddress));
}

Answer registerWithPhone(
    const QString &phone, int from, const QString &openid, const QString &password, const QString &code)
{
    return read(ServiceApi::registerWithPhone(phone, from, openid, password, code));
}

Answer bindWithPhone(const QString &phone, int from, const QString &openid, const QString &password)
{
    return read(ServiceApi::bindWithPhone(phone, from, openid, password));
}

Answer bindThirdLogin(int from, const QString &openid, const QString &uid)
{
    return read(ServiceApi::bindThirdLogin(from, openid, uid));
}

QString servicePageBase()
{
    return ServiceApi::servicePageBase();
}

} // namespace AccountRequests
