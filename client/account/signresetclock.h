#pragma once

#include <QObject>

class QTimer;

// The daily sign-in reset of a session: asks the service for its time once,
// then at the next local midnight (and every 24 hours after) marks CUser as
// not signed in and says so. Owned by the session assembly, so a skin change
// keeps the same clock; GUI thread. A failed time request keeps the login's
// server time (and the machine's clock when there is none).
class SignResetClock : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignResetClock)

public:
    static constexpr int DaySeconds = 86400;

    explicit SignResetClock(QObject *parent = nullptr);

    // Requests the server time (blocking in a local event loop) and arms the
    // timer for the next midnight.
    void start();
    // The interval the timer was last armed with (-1: not armed).
    int intervalMs() const;

signals:
    // The day changed: CUser is no longer signed in.
    void midnight();

public slots:
    void ChangeSignStatus();

private:
    QTimer *m_timer;
};
