#pragma once

#include <QObject>
#include <QString>

struct ResultMessage;

// The payment check before a result download and the balance check before a
// submission. Each check is one or a few blocking GETs (HttpAccess), so it
// runs where its caller runs: the GUI thread keeps repainting in the
// request's local event loop, and slots may re-enter meanwhile.
//
// checkTask() reports its ResultMessage synchronously through
// OnCheckCompleted; receivers must not keep the pointer, which is released
// when the notification returns. message() holds the text of the last
// failure of checkBalance().
class MoneyCheck : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MoneyCheck)

public:
    static constexpr int BalanceAttempts = 5;

    explicit MoneyCheck(QObject *parent = nullptr);

    // GET /v2.0/task/IsOwnMoney for the task; true exactly when the service
    // answers errcode -1 (paid). An empty answer gives errcode 404 "服务器返回空",
    // an answer without "errcode" 404 "服务器返回异常".
    bool checkTask(const QString &taskId);
    // GET /v2.0/money/<uid>, up to 5 times while the answer is not JSON; true
    // when the user exists and "ok" is 1.
    bool checkBalance(const QString &uid);
    QString message() const { return m_message; }

signals:
    void OnCheckCompleted(ResultMessage *msg);

private:
    QString m_message;
};
