/*
 * Loops on its own thread until stop(). It naps while no upload is active, and naps a check period
 * while the expiry lies beyond the refresh margin. Otherwise it fetches new credentials and
 * signals, pausing longer after a failure.
 */
#include "client/net/refreshtokenthread.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/net/storagecredentials.h"

#include <QDateTime>

#include <algorithm>

RefreshTokenThread::RefreshTokenThread(QObject *parent)
    : QThread(parent)
{
}

void RefreshTokenThread::setPeriods(int idleMs, int checkMs, int failurePauseMs)
{
    m_idleMs = idleMs;
    m_checkMs = checkMs;
    m_failurePauseMs = failurePauseMs;
}

void RefreshTokenThread::nap(int ms)
{
    // For example, nap(120) sleeps 50, 50 and then 20 ms, checking m_stop before each step.
    for (int left = ms; left > 0 && !m_stop; left -= 50)
        QThread::msleep(static_cast<unsigned long>(std::min(left, 50)));
}

void RefreshTokenThread::run()
{
    while (!m_stop) {
        if (CConfig::instance()->activeUploads() <= 0) {
            nap(m_idleMs);
            continue;
        }
        const QDateTime expire = CUser::instance()->storageCredentials().expire;
        // Credentials without a valid expiry count as 0 seconds left, which forces a renewal.
        const qint64 secondsLeft = expire.isValid() ? QDateTime::currentDateTime().secsTo(expire) : 0;
        if (secondsLeft > qint64(CUser::instance()->stsRefreshMargin()) * 60) {
            nap(m_checkMs);
            continue;
        }
        const bool renewed = fetchStorageCredentials();
        emit OnRefresh();
        if (!renewed)
            nap(m_failurePauseMs);
    }
}
