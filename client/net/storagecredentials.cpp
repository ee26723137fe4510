/*
 * Fetches the token answer with up to five GETs, stopping at the first that parses as a JSON
 * object, then hands it to takeStorageCredentials. That function either clears the security token
 * on a nonzero errcode or stores all four fields in CUser with one call.
 */
#include "client/net/storagecredentials.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/logtext.h"
#include "client/net/httpaccess.h"

#include <QUrl>

bool fetchStorageCredentials()
{
    // The uid is percent-encoded so that characters such as & or spaces cannot alter the query.
    const QString url = QStringLiteral("%1/v2.0/token?uid=%2")
                            .arg(CConfig::instance()->apiBase(),
                                 QString::fromLatin1(QUrl::toPercentEncoding(CUser::instance()->uid())));
    QString answer;
    QJsonObject json;
    bool isJson = false;
    // Only a non-JSON answer is retried; a JSON refusal ends the loop and goes to
    // takeStorageCredentials.
    for (int attempt = 0; attempt < 5 && !isJson; ++attempt) {
        HttpAccess http;
        answer = http.get(url);
        json = JsonValues::parseObject(answer, &isJson);
    }
    if (!isJson)
        return false;
    return takeStorageCredentials(json, answer);
}

bool takeStorageCredentials(const QJsonObject &json, const QString &answer)
{
    if (JsonValues::errcode(json) != 0) {
        qCritical("%s", qUtf8Printable(QStringLiteral("获取Token失败，服务器返回：") + LogText::quote(answer)));
        CUser::instance()->clearSecurityToken();
        return false;
    }

    // The fields are collected first so that CUser receives them together in one setter call.
    StorageCredentials credentials;
    credentials.accessKeyId = JsonValues::text(json, "AccessKeyId");
    credentials.keySecret = JsonValues::text(json, "KeySecret");
    credentials.securityToken = JsonValues::text(json, "Token");
    credentials.expire = JsonValues::localTime(json, "Expire");
    CUser::instance()->setStorageCredentials(credentials);
    return true;
}
