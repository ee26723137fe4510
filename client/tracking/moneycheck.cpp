/*
 * Checks whether a task is paid for and whether a user's balance allows a submission, either
 * blocking or through a RequestRunner. The async forms run the same blocking checks on a worker,
 * and their results are delivered back as signals.
 */
#include "client/tracking/moneycheck.h"

#include "client/core/cconfig.h"
#include "client/core/requestrunner.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"
#include "client/tracking/resultmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <memory>
#include <utility>

MoneyCheck::MoneyCheck(QObject *parent)
    : QObject(parent)
    , m_requests(new RequestRunner(this))
{
}

bool MoneyCheck::checkTask(const QString &taskId)
{
    return reportTaskCheck(ServiceApi::isPaid(taskId));
}

void MoneyCheck::checkTaskAsync(const QString &taskId)
{
    // The result callback runs on this object's thread, so OnCheckCompleted is emitted there, just
    // before taskChecked.
    m_requests->run([taskId] { return ServiceApi::isPaid(taskId); },
                    [this](const QString &answer) { emit taskChecked(reportTaskCheck(answer)); });
}

void MoneyCheck::checkBalanceAsync(const QString &uid)
{
    m_requests->run(
        [uid] {
            // A separate MoneyCheck on the worker keeps this object's m_message from being written
            // off its thread; only the text travels back in the pair.
            MoneyCheck check;
            const bool paid = check.checkBalance(uid);
            return std::make_pair(paid, check.message());
        },
        [this](const std::pair<bool, QString> &result) {
            // A failure without text (every answer was non-JSON) leaves the earlier message in
            // place, so balanceChecked may carry an older failure's text.
            if (!result.first && !result.second.isEmpty())
                m_message = result.second;
            emit balanceChecked(result.first, m_message);
        });
}

bool MoneyCheck::reportTaskCheck(const QString &answer)
{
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
    emit OnCheckCompleted(result.get());
    // Only -1 means paid, so the 404 cases above and any other code give false.
    return result->errcode == -1;
}

bool MoneyCheck::checkBalance(const QString &uid)
{
    for (int attempt = 0; attempt < BalanceAttempts; ++attempt) {
        // Only an answer that does not parse as JSON is retried; a parsed answer decides on the
        // first attempt, so five such answers end false with m_message unchanged.
        const QJsonDocument doc = QJsonDocument::fromJson(ServiceApi::money(uid).toUtf8());
        if (doc.isNull())
            continue;
        const QJsonObject json = doc.object();
        if (JsonValues::errcode(json, 0, -1) != 0) {
            m_message = QStringLiteral("当前用户不存在，请重新登录客户端。");
            return false;
        }
        if (JsonValues::integer(json, "ok", -1) == 1)
            return true;
        m_message = QStringLiteral("余额不足，请充值后重新提交。");
        return false;
    }
    return false;
}
