#pragma once

#include "client/core/ctask.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class RequestRunner;
class TaskBoard;

// Clears a task's scene package at the service: the request runs on a
// worker, the answer comes back here, and a cleared package is written to
// the task's row (ModelExist 0) through the session's board before anyone
// hears of it. Nothing here
// shows a dialog; the window turns the outcome into its texts.
//
// Owned by the session (or a test), GUI thread. A refusal, an answer that
// is not JSON or a failed request is Refused, logged with its answer; the
// row is left as it was. Once this object is gone or stopped, a request
// under way is dropped unheard (the next change query brings the row).
class PackageDeletion : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PackageDeletion)

public:
    enum class Outcome { Cleared, Refused };
    // The row as stored afterwards (the task as handed in when it has no
    // row); with Refused, the task as handed in.
    using Done = std::function<void(Outcome outcome, const CTask &task)>;

    explicit PackageDeletion(QObject *parent = nullptr);
    ~PackageDeletion() override;

    // Starts the request and returns at once; false (and no call of done)
    // while a request for the same task is still under way.
    bool clear(const CTask &task, Done done);
    bool isRunning(const QString &taskId) const { return m_running.contains(taskId); }
    // The board the row goes through (written in place without one); it
    // outlives this object.
    void setBoard(TaskBoard *board) { m_board = board; }

signals:
    // A package was cleared and its row written.
    void cleared(CTask task);

private:
    void finish(const CTask &task, const QString &answer, const Done &done);

    RequestRunner *m_requests;
    QSet<QString> m_running;
    TaskBoard *m_board = nullptr;
};
