#pragma once

#include <QList>
#include <QObject>

class CStatusUpdateQueue;
class ModelDownloads;
class PackageDeletion;
class PullOutlineMsgQThread;
class PullUnReadMsgThread;
class PushChannel;
class QThread;
class RefreshTokenThread;
class ResultDownloads;
class TaskBoard;
class ClientUpdateCheckThread;

class SignResetClock;
class SubmissionPipeline;
class TaskDelFlagSubmitThread;
class TaskLoopThread;
class TaskSyncThread;

// The session assembly: everything of a logged-in user's session that is
// not a widget. It creates the session's engine objects in a fixed order at
// login and stops its workers in reverse order at log-out and quit. It knows
// no window: the login loop builds a SessionView over it as often as it
// needs one (a skin change builds a new one, re-attached to the same
// objects) and deletes that window before it ends the session.
//
// Created by the login loop after a login, on the GUI thread; deleted when
// the session ends (the destructor stops and waits for every thread).
class Session : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Session)

public:
    // Periods of the session's workers; tests shorten them.
    struct Periods
    {
        int loopMs = 5000;      // running tasks' status poll
        int syncMs = 60000;     // change query
        int reporterMs = 10000; // deletion report retry
        int pushReconnectMs = 10000;
        int pushHeartbeatMs = 10000;
    };
    static void setPeriods(const Periods &periods);

    explicit Session(QObject *parent = nullptr);
    ~Session() override;

    // The workers of this session, in the order they were started.
    QList<QThread *> threads() const;
    RefreshTokenThread *tokenRefresher() const { return m_refreshToken; }
    SignResetClock *signResetClock() const { return m_signReset; }
    ResultDownloads *resultDownloads() const { return m_downloads; }
    // The session's tasks as the views show them.
    TaskBoard *taskBoard() const { return m_board; }
    SubmissionPipeline *pipeline() const { return m_pipeline; }
    // The scene package downloads: they outlive a skin change's window.
    ModelDownloads *modelDownloads() const { return m_modelDownloads; }
    // Clearing a task's scene package at the service.
    PackageDeletion *packageDeletion() const { return m_packageDeletion; }
    // Restores the stored package downloads (paused) the first time a
    // window of this session has initialised; later windows find them.
    void restoreModelDownloadsOnce();
    CStatusUpdateQueue *statusQueue() const { return m_statusQueue; }
    PushChannel *pushChannel() const { return m_push; }
    TaskDelFlagSubmitThread *deletionReporter() const { return m_deletions; }
    // The pollers: the pair the push channel pauses, then the pair that
    // always polls (its change poller runs the first full load).
    QList<QThread *> pollers() const;
    ClientUpdateCheckThread *updateCheck() const { return m_updateCheck; }
    // Whether the avatar was fetched in this session (once per session).
    bool avatarFetched() const { return m_avatarFetched; }
    void setAvatarFetched() { m_avatarFetched = true; }
    // Whether the pending submission file was taken (once per session).
    bool pendingTaken() const { return m_pendingTaken; }
    void setPendingTaken() { m_pendingTaken = true; }
    // The user asked to clear the local cache: done after the session ends.
    bool cacheClearRequested() const { return m_clearCache; }
    void setCacheClearRequested() { m_clearCache = true; }

    // The offline messages (into the push dispatch) and the unread count
    // (unreadMessages), pulled once per session: later calls do nothing.
    void startMessagePulls();

public slots:
    // A task was deleted here: the reporter tells the service.
    void reportDeletions();

signals:
    // A positive number of unread private messages, for the current window.
    void unreadMessages(int count);

private:
    void stopWorkers();

    RefreshTokenThread *m_refreshToken = nullptr;
    SignResetClock *m_signReset = nullptr;
    ResultDownloads *m_downloads = nullptr;
    TaskBoard *m_board = nullptr;
    CStatusUpdateQueue *m_statusQueue = nullptr;
    TaskLoopThread *m_loop = nullptr;
    TaskSyncThread *m_sync = nullptr;
    TaskLoopThread *m_loopAlways = nullptr;
    TaskSyncThread *m_syncAlways = nullptr;
    PushChannel *m_push = nullptr;
    TaskDelFlagSubmitThread *m_deletions = nullptr;
    SubmissionPipeline *m_pipeline = nullptr;
    ModelDownloads *m_modelDownloads = nullptr;
    PackageDeletion *m_packageDeletion = nullptr;
    bool m_modelDownloadsRestored = false;
    ClientUpdateCheckThread *m_updateCheck = nullptr;
    PullOutlineMsgQThread *m_pullOffline = nullptr;
    PullUnReadMsgThread *m_pullUnread = nullptr;
    bool m_avatarFetched = false;
    bool m_pendingTaken = false;
    bool m_clearCache = false;
};
