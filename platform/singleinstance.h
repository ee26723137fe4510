#pragma once

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <functional>

class QLocalServer;

// One running instance per user. The first instance holds a lock file in the
// user's runtime folder (the lock of a killed process is taken over) and
// listens on a per-user local socket; a later start asks it to bring its
// window to the front, which is what the activation message does on Windows.
// Lives on the GUI thread for the life of the process.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    enum class Activation {
        Activated, // the running instance has a window and brought it up
        NoWindow,  // it runs but shows no window yet
        NoAnswer,  // nothing answered in time
    };

    // name: "skyrend" for the client, "update" for the updater.
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock; false when another live instance holds it. A lock file
    // that is empty, unreadable, garbage, not a file, or names no live
    // process of this user running this same program is stale and taken over.
    bool tryAcquire();
    // First instance: starts the activation channel.
    bool listen();
    // Second instance: asks the first one to activate its window.
    Activation activateRunning(int timeoutMs = 2000);

    // The window that reacts to activation: the login dialog or the main
    // window sets itself (context) when it opens; the handler is dropped
    // when the context is destroyed.
    void setActivationHandler(QObject *context, std::function<void()> handler);
    void clearActivationHandler(QObject *context);

    // The process's instance, set by the program that owns it (may be null).
    static SingleInstance *current();
    static void setCurrent(SingleInstance *instance);

    QString lockPath() const;
    QString serverName() const;

    // Whether the content of a lock file names a live process of the current
    // user that runs this program's executable.
    static bool isLiveOwner(const QByteArray &lockContent);

private:
    static void clearStaleLock(const QString &path);
    void onNewConnection();

    QString m_name;
    QScopedPointer<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QPointer<QObject> m_context;
    std::function<void()> m_handler;
};
