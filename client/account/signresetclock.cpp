/*
 * Keeps CUser's sign-in flag in step with the day. start() fetches the server time and arms a
 * single-shot timer for local midnight. Each expiry clears the flag, re-arms the timer for a day
 * and emits midnight().
 */
#include "client/account/signresetclock.h"

#include "client/account/signin.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

SignResetClock::SignResetClock(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SignResetClock::ChangeSignStatus);
}

void SignResetClock::start()
{
    QPointer<SignResetClock> self(this);
    bool ok = false;
    const QJsonObject json = JsonValues::parseObject(ServiceApi::serverTime(), &ok);
    // The blocking request runs a local event loop in which this object may be deleted; the guard
    // stops any use after that.
    if (!self)
        return;
    CConfig *config = CConfig::instance();
    if (ok && JsonValues::errcode(json) == 0)
        config->setServerTime(JsonValues::integer64(json, "currentTime", config->serverTime()));
    const qint64 serverTime = config->serverTime();
    m_timer->start(int(serverTime > 0 ? SignIn::msToNextMidnight(serverTime)
                                      : SignIn::msToNextMidnight(QDateTime::currentSecsSinceEpoch())));
}

int SignResetClock::intervalMs() const
{
    return m_timer->isActive() ? m_timer->interval() : -1;
}

void SignResetClock::ChangeSignStatus()
{
    CUser::instance()->setIsSignIn(0);
    // Later days are a fixed 24 hours from this expiry, without asking the service for its time
    // again.
    m_timer->start(DaySeconds * 1000);
    emit midnight();
}
