#include "client/app/session.h"

#include "client/account/signresetclock.h"
#include "client/download/modeldownloads.h"
#include "client/download/packagedeletion.h"
#include "client/download/resultdownloadmanager.h"
#include "client/messaging/messagepack.h"
#include "client/messaging/pulloutlinemsgqthread.h"
#include "client/messaging/pullunreadmsgthread.h"
#include "client/messaging/pushchannel.h"
#include "client/net/refreshtokenthread.h"
#include "client/pipeline/submissionpipeline.h"
#include "client/preview/cvrayimginfo.h"
#include "client/tracking/taskboard.h"
#include "client/tracking/cstatusupdatequeue.h"
#include "client/tracking/taskdelflagsubmitthread.h"
#include "client/tracking/taskloopthread.h"
#include "client/tracking/tasksyncthread.h"
#include "client/update/clientupdatecheckthread.h"

namespace {

Session::Periods &periods()
{
    static Session::Periods p;
    return p;
}

} // namespace

void Session::setPeriods(const Periods &p)
{
    periods() = p;
}

Session::Session(QObject *parent)
    : QObject(parent)
{
    registerCoreMetaTypes();
    MessagePack::registerMetaType();
    registerPreviewMetaTypes();
    const Periods &p = periods();

    // 1. The session's tasks: every writer below changes them through the
    // board. A submission row that was interrupted by the last exit and that
    // no journal row carries on cannot go on (rows of older releases). Once
    // per session: a skin change must not end the running ones.
    m_board = new TaskBoard(this);
    m_board->purgeInterrupted();

    // 2. Server time and the daily sign-in reset.
    m_signReset = new SignResetClock(this);
    m_signReset->start();

    // 3. The storage credential refresher runs from the start.
    m_refreshToken = new RefreshTokenThread;
    m_refreshToken->start(QThread::InheritPriority);

    // 4. Status updates of pushed changes, at most four at a time.
    m_statusQueue = new CStatusUpdateQueue(this);
    m_statusQueue->setBoard(m_board);

    // 5. The pollers: a pair the push channel pauses while it is up, and a
    // pair that always polls (its change poller runs the first full load
    // while firstSync is set).
    m_loop = new TaskLoopThread(false);
    m_sync = new TaskSyncThread(false);
    m_loopAlways = new TaskLoopThread(true);
    m_syncAlways = new TaskSyncThread(true);
    for (TaskLoopThread *loop : {m_loop, m_loopAlways}) {
        loop->setInterval(p.loopMs);
        loop->setBoard(m_board);
    }
    for (TaskSyncThread *sync : {m_sync, m_syncAlways}) {
        sync->setInterval(p.syncMs);
        sync->setBoard(m_board);
    }

    // 6. The push channel.
    m_push = new PushChannel(this);
    m_push->setReconnectInterval(p.pushReconnectMs);
    m_push->setHeartbeatInterval(p.pushHeartbeatMs);
    connect(m_push, &PushChannel::channelUp, this, [this] {
        m_loop->pause();
        m_sync->pause();
    });
    connect(m_push, &PushChannel::channelDown, this, [this] {
        m_loop->resume();
        m_sync->resume();
    });
    connect(m_push, &PushChannel::jobStatusMessage, m_statusQueue, &CStatusUpdateQueue::startJobStatusUpdate);
    connect(m_push, &PushChannel::cancelledTaskFinished, m_statusQueue, &CStatusUpdateQueue::startTaskStatusUpdate);

    // 7. The deletion reporter (a deletion of an earlier session may still
    // be unreported).
    m_deletions = new TaskDelFlagSubmitThread;
    m_deletions->setRetryInterval(p.reporterMs);
    m_deletions->setBoard(m_board);
    m_deletions->wake();

    // 8. Result downloads: they outlive the page and the window that
    // started them.
    auto *downloads = new ResultDownloadManager(this);
    downloads->setBoard(m_board);
    m_downloads = downloads;
    m_board->followDownloads(m_downloads);
    m_modelDownloads = new ModelDownloads(this);
    m_packageDeletion = new PackageDeletion(this);
    m_packageDeletion->setBoard(m_board);

    // 9. The submission pipeline and its plug-in channel.
    m_pipeline = new SubmissionPipeline(this);
    m_pipeline->setCredentialRefresher(m_refreshToken);
    m_pipeline->setBoard(m_board);

    m_syncAlways->start(QThread::InheritPriority);
    m_loopAlways->start(QThread::InheritPriority);
    m_sync->start(QThread::InheritPriority);
    m_loop->start(QThread::InheritPriority);
    m_push->start();
    m_deletions->start(QThread::InheritPriority);
    m_pipeline->start();
    // The work of an earlier session of this user goes on, before the
    // window's first page reads the task rows.
    m_pipeline->resumeJournal();
    downloads->resumeJournal();

    // 10. The background check that pre-downloads an offered release.
    m_updateCheck = new ClientUpdateCheckThread;
    m_updateCheck->start(QThread::InheritPriority);
}

Session::~Session()
{
    stopWorkers();
}

void Session::stopWorkers()
{
    // Workers that wait for the board give up from here on: this thread
    // waits for them below and would never serve them. What they did not
    // write the next session's change query brings again.
    m_board->close();
    // The one-shot pulls were started last (after the first window's
    // start-up); a request under way is abandoned.
    for (QThread *pull : std::initializer_list<QThread *>{m_pullUnread, m_pullOffline}) {
        if (pull) {
            pull->requestInterruption();
            pull->quit();
            pull->wait();
        }
    }
    delete m_pullUnread;
    delete m_pullOffline;
    m_pullUnread = nullptr;
    m_pullOffline = nullptr;
    // Reverse order of creation. The update check (created last) first:
    // stopping it abandons a running download, so quitting never waits for
    // a package.
    if (m_updateCheck) {
        m_updateCheck->stop();
        m_updateCheck->wait();
        delete m_updateCheck;
        m_updateCheck = nullptr;
    }
    // The submissions next (cancelled, with their packages and rows), then
    // the channel and the pollers: all stops first, then the waits, so their
    // aborts run side by side.
    delete m_pipeline;
    m_pipeline = nullptr;
    // Downloads stop with nothing partial left; a task left downloading goes
    // back to finished (the store is still open).
    delete m_downloads;
    m_downloads = nullptr;
    // Package downloads stop where they are: their temporary files and rows
    // stay for the next login to continue from.
    delete m_modelDownloads;
    m_modelDownloads = nullptr;
    // A package clearing under way is dropped; the next change query
    // brings its row.
    delete m_packageDeletion;
    m_packageDeletion = nullptr;
    m_push->stop();
    const QList<QThread *> workers{m_deletions, m_loop, m_sync, m_loopAlways, m_syncAlways};
    m_deletions->stop();
    for (TaskLoopThread *loop : {m_loop, m_loopAlways})
        loop->stop();
    for (TaskSyncThread *sync : {m_sync, m_syncAlways})
        sync->stop();
    for (QThread *worker : workers)
        worker->wait();
    m_statusQueue->stop();
    qDeleteAll(workers);
    m_deletions = nullptr;
    m_loop = m_loopAlways = nullptr;
    m_sync = m_syncAlways = nullptr;
    delete m_push;
    m_push = nullptr;
    delete m_statusQueue;
    m_statusQueue = nullptr;
    if (m_refreshToken) {
        m_refreshToken->stop();
        m_refreshToken->wait();
        delete m_refreshToken;
        m_refreshToken = nullptr;
    }
    // Changes posted by the stopped workers and submissions go to the store
    // while it is open.
    m_board->flush();
}

QList<QThread *> Session::threads() const
{
    QList<QThread *> threads;
    for (QThread *t : std::initializer_list<QThread *>{m_refreshToken, m_loop, m_sync, m_loopAlways, m_syncAlways,
                                                      m_deletions, m_updateCheck}) {
        if (t)
            threads.append(t);
    }
    return threads;
}

QList<QThread *> Session::pollers() const
{
    return {m_loop, m_sync, m_loopAlways, m_syncAlways};
}

void Session::restoreModelDownloadsOnce()
{
    if (m_modelDownloadsRestored || !m_modelDownloads)
        return;
    m_modelDownloadsRestored = true;
    m_modelDownloads->restore();
}

void Session::startMessagePulls()
{
    if (m_pullOffline)
        return;
    // Each offline message goes through the push dispatch, which hands it to
    // whichever window is current.
    m_pullOffline = new PullOutlineMsgQThread;
    connect(m_pullOffline, &PullOutlineMsgQThread::OnMessage, m_push, &PushChannel::HandleMsg);
    m_pullUnread = new PullUnReadMsgThread;
    connect(m_pullUnread, &PullUnReadMsgThread::OnRead, this, &Session::unreadMessages);
    m_pullOffline->start(QThread::InheritPriority);
    m_pullUnread->start(QThread::InheritPriority);
}

void Session::reportDeletions()
{
    if (m_deletions)
        m_deletions->wake();
}
