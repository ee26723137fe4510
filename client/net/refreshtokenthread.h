#pragma once

#include <QThread>

#include <atomic>

// Renews the temporary storage credentials while uploads run, so that a long
// upload does not outlive them. One per main window: constructed without a
// parent, started by the window, stopped with stop() and waited for in the
// window's destructor.
//
// While no upload runs (activeUploads <= 0) it only naps. During uploads it
// checks once a second and, when the credentials expire within
// CUser::stsRefreshMargin minutes, fetches new ones and emits OnRefresh()
// (queued to the upload tasks), whatever the result. After a failed renewal
// it pauses before asking again, so a refusing service is not asked in a
// tight loop.
class RefreshTokenThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RefreshTokenThread)

public:
    explicit RefreshTokenThread(QObject *parent = nullptr);

    void stop() { m_stop = true; }

    // Periods in ms; the defaults are 50, 1000 and 30000. For tests.
    void setPeriods(int idleMs, int checkMs, int failurePauseMs);

signals:
    void OnRefresh();

protected:
    void run() override;

private:
    // Sleeps in small steps so that stop() is seen quickly.
    void nap(int ms);

    std::atomic_bool m_stop{false};
    std::atomic_int m_idleMs{50};
    std::atomic_int m_checkMs{1000};
    std::atomic_int m_failurePauseMs{30000};
};
