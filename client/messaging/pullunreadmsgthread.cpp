#include "client/messaging/pullunreadmsgthread.h"

#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

PullUnReadMsgThread::PullUnReadMsgThread(QObject *parent)
    : QThread(parent)
    , m_uid(CUser::instance()->uid())
{
}

PullUnReadMsgThread::~PullUnReadMsgThread()
{
    // quit() also ends the request's local event loop.
    requestInterruption();
    quit();
    wait();
}

int PullUnReadMsgThread::countOf(const QString &answer)
{
    bool isObject = false;
    const QJsonObject json = JsonValues::parseObject(answer, &isObject);
    if (!isObject || !json.contains(QLatin1String("errcode")) || JsonValues::errcode(json) != 0)
        return 0;
    const QJsonValue count = json.value(QLatin1String("count"));
    if (count.isString()) {
        QString text = count.toString();
        text.remove(QLatin1Char('\n'));
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        return ok ? value : 0;
    }
    // The service documents a text; a number means the same count.
    if (count.isDouble()) {
        const double value = count.toDouble();
        if (std::floor(value) == value && value >= 0 && value <= std::numeric_limits<int>::max())
            return int(value);
    }
    return 0;
}

void PullUnReadMsgThread::run()
{
    const QString answer = ServiceApi::unreadMessages(m_uid);
    if (isInterruptionRequested())
        return;
    const int count = countOf(answer);
    if (count > 0)
        emit OnRead(count);
}
