#include "client/app/session.h"

#include "client/account/signresetclock.h"
#include "client/app/sessionview.h"
#include "client/net/refreshtokenthread.h"
#include "client/shell/mainwindow.h"
#include "client/store/ctaskdb.h"
#include "client/update/clientupdatecheckthread.h"

#include <QApplication>

Session::Session(QObject *parent)
    : QObject(parent)
{
    // 1. A submission that was interrupted by the last exit cannot go on.
    // Once per session: a skin change must not end the running ones.
    CTaskDB().purgeInterruptedTasks();

    // 2. Server time and the daily sign-in reset.
    m_signReset = new SignResetClock(this);
    m_signReset->start();

    // 3. The storage credential refresher runs from the start.
    m_refreshToken = new RefreshTokenThread;
    m_refreshToken->start(QThread::InheritPriority);

    // 4. The background check that pre-downloads an offered release.
    m_updateCheck = new ClientUpdateCheckThread;
    m_updateCheck->start(QThread::InheritPriority);
}

Session::~Session()
{
    // A window still open goes first: its features use what follows.
    if (m_view)
        delete m_view->window();
    // Workers in reverse order of creation. Stopping the update check
    // abandons a running download, so quitting never waits for a package.
    if (m_updateCheck) {
        m_updateCheck->stop();
        m_updateCheck->wait();
        delete m_updateCheck;
        m_updateCheck = nullptr;
    }
    if (m_refreshToken) {
        m_refreshToken->stop();
        m_refreshToken->wait();
        delete m_refreshToken;
        m_refreshToken = nullptr;
    }
}

QList<QThread *> Session::threads() const
{
    QList<QThread *> threads;
    if (m_refreshToken)
        threads.append(m_refreshToken);
    if (m_updateCheck)
        threads.append(m_updateCheck);
    return threads;
}

SessionView *Session::buildView()
{
    m_view = new SessionView(this);
    return m_view;
}

int Session::runWindow()
{
    QPointer<MainWindow> window = buildView()->window();
    window->show();
    const int code = QApplication::exec();
    // Closed for good it has already been scheduled for deletion; delete it
    // now, so that the next window or the login dialog starts clean.
    if (window)
        delete window.data();
    return code;
}
