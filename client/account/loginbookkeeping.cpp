/*
 * Applies login answers to the session. requestLogin sends the password login with retries.
 * complete(), or begin() and finish() around an asynchronous fetch, stores the token, profile and
 * sync ids in CConfig and CUser. refreshUserProfile and applyUserProfile update only the profile.
 */
#include "client/account/loginbookkeeping.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"
#include "client/store/usersync.h"

#include <QUrl>

namespace LoginBookkeeping {
QString requestLogin(const QString &username, const QString &password, int attempts,
                     const std::function<bool()> &stop)
{
    QString answer;
    // The loop ends at the first non-empty answer. For example, with attempts 3 and answers "",
    // "", "{…}", it sends three requests. stop is checked before each send and returns an empty
    // text.
    for (int attempt = 0; attempt < attempts && answer.isEmpty(); ++attempt) {
        if (stop && stop())
            return QString();
        answer = ServiceApi::login(username, password);
    }
    return answer;
}

QJsonObject complete(const CLoginResult &result)
{
    // begin() runs before the user record is fetched, so CConfig already holds the new token then.
    begin(result);
    return finish(result, ServiceApi::fetchUser(result.uid));
}

void begin(const CLoginResult &result)
{
    CConfig *config = CConfig::instance();
    config->setToken(result.token);
    config->setServerTime(result.currentTime);
}

QJsonObject finish(const CLoginResult &result, const QString &userAnswer)
{
    CConfig *config = CConfig::instance();
    CUser *user = CUser::instance();
    const QJsonObject record = JsonValues::parseObject(userAnswer);
    user->parseUserJson(record);
    // The login answer's uid is written after the record is parsed, so it is what CUser holds
    // afterwards.
    user->setUid(result.uid);

    config->setServerSyncid(result.syncid);
    const QString local = getSyncId(result.uid);
    config->setLocalSyncid(local);
    // For example, local "" and server "abc" gives true; both empty gives false.
    config->setFirstSync(local.isEmpty() && !result.syncid.isEmpty());
    return record;
}

CLoginResult completeFromAnswer(const QString &answer)
{
    const CLoginResult result = CLoginResult::fromJson(JsonValues::parseObject(answer));
    complete(result);
    return result;
}

bool refreshUserProfile()
{
    return applyUserProfile(ServiceApi::fetchUser(CUser::instance()->uid()));
}

bool applyUserProfile(const QString &userAnswer)
{
    bool ok = false;
    const QJsonObject json = JsonValues::parseObject(userAnswer, &ok);
    // An answer without errcode counts as the user record; one with errcode counts only when that
    // code is 0.
    if (!ok || (json.contains(QLatin1String("errcode")) && JsonValues::errcode(json) != 0))
        return false;
    CUser::instance()->parseUserJson(json);
    return true;
}

void resetUser()
{
    CUser *user = CUser::instance();
    // Parsing an empty object clears the profile fields; the login data is then cleared
    // explicitly.
    user->parseUserJson(QJsonObject());
    user->setUid(QString());
    user->setUsername(QString());
    user->setPassword(QString());
    user->setRemember(0);
    user->setAutologin(0);
    user->setStorageCredentials(StorageCredentials());
}

} // namespace LoginBookkeeping
