#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class LoginReadiness;
class QThread;

// Opens render.db behind the login dialog, so that no disk work stands
// between the start and the first window.
//
// The slow part - the folder, the template copy on a first start, the
// checks of the file and the schema upgrade with its writes - runs on a
// worker thread, on a connection of that thread, closed again when done.
// Then, once the first window has been painted, the GUI thread opens the
// prepared file on the default connection (the connection the GUI thread's
// statements use), and the readiness learns that the store is open. A
// failure of either step is kept for the login loop and asks the login
// dialog to close.
//
// Owned by start-up; GUI thread. One opening at a time: begin() of the next
// pass comes after finish() of the previous one.
class StoreOpening : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StoreOpening)

public:
    // prepare and attach return whether they succeeded and fill the error
    // text otherwise. prepare runs on the worker (render.db opened, upgraded
    // and closed again); attach (open it for the GUI thread) and release
    // (close what an earlier pass opened) run on the GUI thread.
    struct Steps
    {
        std::function<bool(QString *error)> prepare;
        std::function<bool(QString *error)> attach;
        std::function<void()> release;
    };
    // The program's steps: openDatabase + DB_Upgrade::upgrade + closeDatabase
    // on the worker, openDatabase and closeDatabase on the GUI thread.
    static Steps databaseSteps();

    explicit StoreOpening(LoginReadiness *readiness, Steps steps = databaseSteps(), QObject *parent = nullptr);
    ~StoreOpening() override;

    // Closes the GUI thread's connection of an earlier pass, then starts the
    // opening and returns at once.
    void begin();
    // Waits for an opening still under way (a dialog closed early), then
    // returns whether render.db is open; otherwise the error text.
    bool finish(QString *error);

private:
    struct Outcome;
    void prepared();
    void attach();
    void conclude(bool ok, const QString &error);

    LoginReadiness *m_readiness;
    Steps m_steps;
    QThread *m_worker = nullptr;
    std::shared_ptr<Outcome> m_outcome;
    quint64 m_pass = 0;
    bool m_done = true;
    bool m_ok = false;
    QString m_error;
};
