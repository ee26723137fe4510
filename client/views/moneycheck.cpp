/*
 * Asks the service, with blocking GET requests, whether a task's cost is covered and whether a
 * user's balance is enough. checkTask reports through OnCheckCompleted and its return value;
 * checkBalance leaves the reason for a refusal in m_message.
 */
#include "client/views/moneycheck.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/views/resultmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <memory>

namespace {

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString getOnce(const QString &url)
{
    // A new HttpAccess per request, removed through deleteLater once control returns to the event
    // loop.
    HttpAccess *http = new HttpAccess;
    const QString answer = http->get(url);
    http->deleteLater();
    return answer;
}

} // namespace

MoneyCheck::MoneyCheck(QObject *parent)
    : QObject(parent)
{
}

bool MoneyCheck::checkTask(const QString &taskId)
{
    CConfig *config = CConfig::instance();
    // The service takes the token from the query here. Both values are
    // percent-encoded so that neither can add parameters of its own;
    // HttpAccess keeps the token out of its log lines.
    const QString url = QStringLiteral("%1/v2.0/task/IsOwnMoney?taskid=%2&access_token=%3")
                            .arg(config->apiBase(), encoded(taskId), encoded(config->token()));
    const QString answer = getOnce(url);

    std::unique_ptr<ResultMessage> result(new ResultMessage);
    if (answer.isEmpty()) {
        result->errcode = 404;
        result->message = QStringLiteral("服务器返回空");
    } else {
        const QJsonObject json = JsonValues::parseObject(answer);
        if (!json.contains(QLatin1String("errcode"))) {
            result->errcode = 404;
            result->message = QStringLiteral("服务器返回异常");
        } else {
            *result = ResultMessage::fromJson(json);
        }
    }
    // The ResultMessage is destroyed when this function returns, so a receiver may use the pointer
    // only during the emission.
    emit OnCheckCompleted(result.get());
    // Only errcode -1 counts as success; an empty or errcode-less answer was set to 404 and
    // returns false.
    return result->errcode == -1;
}

bool MoneyCheck::checkBalance(const QString &uid)
{
    const QString url = QStringLiteral("%1/v2.0/money/%2").arg(CConfig::instance()->apiBase(), encoded(uid));
    for (int attempt = 0; attempt < BalanceAttempts; ++attempt) {
        const QJsonDocument doc = QJsonDocument::fromJson(getOnce(url).toUtf8());
        // An empty or unparsable answer tries again; any parsed answer ends the loop.
        if (doc.isNull())
            continue;
        const QJsonObject json = doc.object();
        if (JsonValues::integer(json, "errcode", 0) != 0) {
            m_message = QStringLiteral("当前用户不存在，请重新登录客户端。");
            return false;
        }
        if (JsonValues::integer(json, "ok", -1) == 1)
            return true;
        m_message = QStringLiteral("余额不足，请充值后重新提交。");
        return false;
    }
    // Every attempt unparsable: false, with m_message left as it was.
    return false;
}
