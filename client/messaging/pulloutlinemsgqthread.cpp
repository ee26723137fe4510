#include "client/messaging/pulloutlinemsgqthread.h"

#include "client/core/cuser.h"
#include "client/net/api/serviceapi.h"

#include <QJsonArray>
#include <QJsonDocument>

PullOutlineMsgQThread::PullOutlineMsgQThread(QObject *parent)
    : QThread(parent)
    , m_uid(CUser::instance()->uid())
{
}

PullOutlineMsgQThread::~PullOutlineMsgQThread()
{
    // quit() also ends the request's local event loop.
    requestInterruption();
    quit();
    wait();
}

QStringList PullOutlineMsgQThread::messagesOf(const QString &answer)
{
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    if (!doc.isArray())
        return {};
    QStringList messages;
    const QJsonArray items = doc.array();
    for (const QJsonValue &item : items)
        messages << QString::fromUtf8(QByteArray::fromBase64(item.toString().toLatin1()));
    return messages;
}

void PullOutlineMsgQThread::run()
{
    const QString answer = ServiceApi::offlineMessages(m_uid);
    if (isInterruptionRequested())
        return;
    const QStringList messages = messagesOf(answer);
    for (const QString &message : messages)
        emit OnMessage(message);
}
