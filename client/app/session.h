#pragma once

#include "client/app/sessionview.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QThread;
class RefreshTokenThread;
class ResultDownloads;
class ClientUpdateCheckThread;

class SignResetClock;

// The session assembly: everything of a logged-in user's session that is
// not a widget. It creates the session's engine objects in a fixed order at
// login, builds a window for them (SessionView) as often as the login loop
// asks (a skin change builds a new one, re-attached to the same objects),
// and stops its workers in reverse order at log-out and quit.
//
// Created by the login loop after a login, on the GUI thread; deleted when
// the session ends (the destructor stops and waits for every thread).
class Session : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Session)

public:
    explicit Session(QObject *parent = nullptr);
    ~Session() override;

    // Builds, shows and runs one window of this session until it ends the
    // event loop; returns its exit code. The window and its features are
    // gone when this returns; the session's workers are not.
    int runWindow();
    // Builds the window of this session without running it (tests run the
    // event loop themselves). The view deletes itself with its window.
    SessionView *buildView();

    SessionView *view() const { return m_view; }
    // The workers of this session, in the order they were started.
    QList<QThread *> threads() const;
    RefreshTokenThread *tokenRefresher() const { return m_refreshToken; }
    SignResetClock *signResetClock() const { return m_signReset; }
    ResultDownloads *resultDownloads() const { return m_downloads; }
    ClientUpdateCheckThread *updateCheck() const { return m_updateCheck; }
    // Whether the avatar was fetched in this session (once per session).
    bool avatarFetched() const { return m_avatarFetched; }
    void setAvatarFetched() { m_avatarFetched = true; }

private:
    RefreshTokenThread *m_refreshToken = nullptr;
    SignResetClock *m_signReset = nullptr;
    ResultDownloads *m_downloads = nullptr;
    ClientUpdateCheckThread *m_updateCheck = nullptr;
    QPointer<SessionView> m_view;
    bool m_avatarFetched = false;
};
