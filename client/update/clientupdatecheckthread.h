#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// The background pre-download of a session: asks the service every period
// (10 minutes) whether a newer release exists and, when one does and its
// package is not already in place, downloads it to "Update.rar" in the
// client's folder and notes its version in the registry stand-in
// ("LastVersion"), for the next start to hand over without a download.
//
// Owned by the session assembly: created without a parent, started at
// login, stopped with stop() and waited for at log-out and quit. stop()
// also aborts a running check or download, so closing never waits for a
// package. A failed or aborted download leaves no file and LastVersion as
// it was; the next period tries again.
//
// A program folder the user cannot write (an installed package) is never
// written: the check still runs every period, an offer is reported by
// offered() and nothing is downloaded; the next start offers the download
// page.
class ClientUpdateCheckThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientUpdateCheckThread)

public:
    static constexpr int DefaultPeriodMs = 600000;

    // folder: where "Update.rar" goes (the client's folder; empty: the
    // current directory).
    explicit ClientUpdateCheckThread(const QString &folder = QString(), QObject *parent = nullptr);

    // From any thread; ends a running request at once.
    void stop();
    // For tests: the time between checks.
    void setPeriod(int ms) { m_periodMs = ms; }
    // For tests: whether releases install into the folder in place (by
    // default: whether the folder is writable, decided at each check).
    void setInstallsInPlace(bool inPlace) { m_inPlace = inPlace ? 1 : 0; }

    static QString lastVersionKey();

signals:
    // A package was downloaded and noted (for tests and the log).
    void downloaded(QString version);
    // A newer release is offered but the folder takes no package.
    void offered(QString version);
    // A check ended (with or without an offer, a download or a failure).
    void checked();

protected:
    void run() override;

private:
    void checkOnce();

    QString m_folder;
    std::atomic_int m_periodMs {DefaultPeriodMs};
    std::atomic_int m_inPlace {-1}; // -1: decided by the folder
    std::atomic_bool m_stop {false};
};
