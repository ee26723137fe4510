/*
 * Reports tasks deleted locally to the service from a thread of its own. run() sleeps in
 * m_sleepStepMs steps until wake() sets m_pending. It then reads the ids of deleted tasks and
 * posts them to MoveToTrash. On errcode 0 it purges exactly those ids through TaskBoard::write,
 * which also works without a board. stop() sets the flag that every loop checks.
 */
#include "client/tracking/taskdelflagsubmitthread.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/taskboard.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QtDebug>

TaskDelFlagSubmitThread::TaskDelFlagSubmitThread(QObject *parent)
    : QThread(parent)
{
}

void TaskDelFlagSubmitThread::stop()
{
    m_stopRequested = true;
    requestInterruption();
    quit(); // ends a report in flight
}

void TaskDelFlagSubmitThread::sleepSteps(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The stop flag is checked between steps, so a stop waits at most one step (50 ms by default),
    // not the whole interval.
    while (!m_stopRequested && clock.elapsed() < ms)
        msleep(static_cast<unsigned long>(m_sleepStepMs));
}

void TaskDelFlagSubmitThread::run()
{
    const CTaskDB db;
    while (!m_stopRequested) {
        // Cleared before the ids are read: a deletion made from here on
        // sets it again and is reported by the next round.
        if (!m_pending.exchange(false)) {
            msleep(static_cast<unsigned long>(m_sleepStepMs));
            continue;
        }
        const QStringList ids = db.getDeletedTaskIds();
        // With no deleted rows, pending is already cleared, so the thread idles until the next
        // wake().
        if (ids.isEmpty())
            continue;

        const QString body = CTaskLoop::taskIdsBody(ids);
        HttpAccess http;
        http.setExtraBody(body);
        const QString answer = http.post(CConfig::instance()->apiBase()
                                         + QStringLiteral("/v2.0/task/MoveToTrash?uid=")
                                         + CTaskLoop::urlValue(CUser::instance()->uid()));
        bool isObject = false;
        const QJsonObject json = JsonValues::parseObject(answer, &isObject);
        // A reply that is not a JSON object or lacks errcode counts as a network failure and falls
        // through to the retry below.
        if (isObject && json.contains(QLatin1String("errcode"))) {
            const int errcode = JsonValues::integer(json, "errcode", 0);
            // Only the ids that were reported are purged; a deletion made while the request ran
            // stays in the store for the next round.
            if (errcode == 0)
                TaskBoard::write(m_board, TaskChange::purge(ids));
            else
                qCritical("%s", qUtf8Printable(QStringLiteral("TaskDelFlagSubmitThread:%1[errcode:%2]")
                                                   .arg(body)
                                                   .arg(errcode)));
            emit OnSubmitOk(errcode);
            continue;
        }
        if (m_stopRequested)
            break;
        // Setting pending again makes the round after the retry interval report once more; a stop
        // during the wait ends the loop.
        m_pending = true;
        sleepSteps(m_retryIntervalMs);
    }
}
