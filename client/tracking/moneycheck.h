#pragma once

#include <QObject>
#include <QString>

class RequestRunner;
struct ResultMessage;

// The payment check before a result download and the balance check before a
// submission. checkTask() and checkBalance() are one or a few blocking GETs
// (HttpAccess), for worker threads; the GUI thread uses the Async forms,
// whose requests run on a worker and whose results arrive as signals on
// this object's thread (never once it is gone).
//
// OnCheckCompleted hands over a ResultMessage that receivers must not keep:
// it is released when the notification returns. message() holds the text
// of the last failure of a balance check.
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

    // checkTask without waiting: OnCheckCompleted, then taskChecked.
    void checkTaskAsync(const QString &taskId);
    // checkBalance without waiting: balanceChecked with the failure's text.
    void checkBalanceAsync(const QString &uid);

signals:
    void OnCheckCompleted(ResultMessage *msg);
    void taskChecked(bool paid);
    void balanceChecked(bool paid, QString message);

private:
    // The payment answer (empty: none) as a record; true when paid.
    bool reportTaskCheck(const QString &answer);

    QString m_message;
    RequestRunner *m_requests = nullptr;
};
