#pragma once

#include "client/core/ctask.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

// The service side of a submission: the order number asked for before
// packing, and the job request that turns an uploaded package into render
// jobs. Each call blocks in local event loops (up to 5 requests of 10 s):
// create one on a worker thread (SubmissionPipeline runs them on its
// RequestRunner), never on the GUI thread.
class TaskSubmit : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskSubmit)

public:
    static constexpr int Attempts = 5;

    explicit TaskSubmit(QObject *parent = nullptr);

    // GET /v2.0/task/OrderId, again while the answer is not JSON. True with
    // errcode 0 and a non-empty "OrderSn".
    bool getOrderId(QString *orderSn, QString *orderTime);
    // POSTs the job request for the task (its ossModelPath holds the
    // uploaded package), again while the answer is not JSON. On errcode 0
    // the task gets status 0, its task id and its jobs. The answer's syncid
    // is deliberately not taken as the local one: changes made since the
    // last change query would be skipped (the change query brings the task).
    bool submitJob(CTask &task);
    int errcode() const { return m_errcode; }

    // The steps of the two calls above apart from their requests. An
    // answer's text as a JSON object; false while it is not one (the calls
    // ask again).
    static bool answerObject(const QString &text, QJsonObject *json);
    // The order number answer: true with errcode 0 and a non-empty "OrderSn".
    static bool takeOrderAnswer(const QJsonObject &json, QString *orderSn, QString *orderTime);
    // The job request's answer (a JSON object) into the task, as submitJob
    // takes it; sets errcode().
    bool takeJobAnswer(const QJsonObject &json, CTask &task);

    // The processor's brand string (empty where it cannot be read).
    static QString cpuType();
    // The platform name for a Windows version code; any other system is
    // "未知系统:" with the code (0 here).
    static QString platformName(int windowsVersionCode);
    static QString currentPlatformName();

private:
    int m_errcode = -1;
};
