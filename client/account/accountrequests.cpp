/*
 * Thin wrappers that send account requests through ServiceApi and turn each raw answer into an
 * Answer. Each blocking overload calls ServiceApi and passes the text to read(). Each asynchronous
 * overload copies its arguments into a lambda that calls the blocking overload, and hands it to
 * the RequestRunner with done. fetchUser is the exception: it returns the raw text, for
 * LoginBookkeeping to read.
 */
#include "client/account/accountrequests.h"

#include "client/core/jsonvalues.h"
#include "client/core/requestrunner.h"
#include "client/net/api/serviceapi.h"

namespace AccountRequests {

// errcode stays NoErrcode unless the text parses as a JSON object that has the key. Callers that
// test errcode != 0 therefore treat a failed, empty or non-object answer as a failure.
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

void phoneExists(RequestRunner *runner, const QString &phone, Done done)
{
    // The phone is captured by value because the lambda runs later on the runner's worker, after
    // this call has returned.
    runner->run([phone] { return phoneExists(phone); }, std::move(done));
}

void requestAuthCode(RequestRunner *runner, const QString &phone, const QString &clientAddress, Done done)
{
    runner->run([phone, clientAddress] { return requestAuthCode(phone, clientAddress); }, std::move(done));
}

void registerWithPhone(RequestRunner *runner, const QString &phone, int from, const QString &openid,
                       const QString &password, const QString &code, Done done)
{
    // [=] copies every argument for the same reason.
    runner->run([=] { return registerWithPhone(phone, from, openid, password, code); }, std::move(done));
}

void bindWithPhone(RequestRunner *runner, const QString &phone, int from, const QString &openid,
                   const QString &password, Done done)
{
    runner->run([=] { return bindWithPhone(phone, from, openid, password); }, std::move(done));
}

void bindThirdLogin(RequestRunner *runner, int from, const QString &openid, const QString &uid, Done done)
{
    runner->run([=] { return bindThirdLogin(from, openid, uid); }, std::move(done));
}

void fetchUser(RequestRunner *runner, const QString &uid, std::function<void(const QString &answer)> done)
{
    // Returns the raw answer text, not an Answer.
    runner->run([uid] { return ServiceApi::fetchUser(uid); }, std::move(done));
}

QString servicePageBase()
{
    return ServiceApi::servicePageBase();
}

} // namespace AccountRequests
