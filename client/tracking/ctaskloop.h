#pragma once

#include "client/core/ctask.h"

#include <QObject>
#include <QString>
#include <QStringList>

struct CTaskSyncResult;
class TaskBoard;

// The requests that bring the service's task state in - the task query
// (all tasks, chosen tasks, the running ones) and the change query keyed by
// the synchronisation id - and the merge of their answers into the store.
//
// Short-lived: a poller cycle, a status worker or the first load creates
// one on its worker thread, uses it once and deletes it. Never used on the
// GUI thread: requests block in a local event loop and the merge writes the
// store. Stopping the owning thread (QThread::quit) aborts a request in
// flight, which then counts as a failed request.
//
// With the session's board (setBoard) a merge is handed to the board, which
// writes it on its thread and shows the rows, and the worker waits for it;
// a large answer and the full load are written here, in the worker (on the
// window's thread they would stall it), and the board is handed their rows
// to show. Without a board (a test, a tool) everything is written here.
//
// After a merge has been committed each task of the answer is announced
// with refresh() as it is now stored, with its jobs, unless silent; a task
// the logged-in user cannot see (another user's, or deleted) is not
// announced. A failed merge is rolled back and announces nothing.
class CTaskLoop : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CTaskLoop)

public:
    enum class SyncOutcome {
        RequestFailed, // no answer, not JSON, or errcode not 0
        Unchanged,     // the service's syncid equals the local one
        NoBase,        // no local syncid yet: only the full load gives one
        MergeFailed,   // merged nothing, syncid kept
        Merged,        // merged; the syncid moved when the answer carried one
    };

    explicit CTaskLoop(QObject *parent = nullptr);

    void setSilent(bool silent) { m_silent = silent; }
    bool silent() const { return m_silent; }
    // The board the merges go through; it outlives this object.
    void setBoard(TaskBoard *board) { m_board = board; }

    // The full load: every task of the user. True only for a non-empty JSON
    // object with errcode 0 whose merge was committed. The answer is read
    // as a stream and written record by record into one transaction, which
    // is rolled back when the answer turns out malformed, cut off or not 0.
    // The request has no overall time limit; it ends when the answer stalls.
    bool loadAll();
    // One task with its jobs; true when the answer was merged.
    bool fetchTasks(const QString &taskId);
    // The user's running tasks (status 0 or 1) that have a task id; no
    // request when there are none.
    void pollRunning();
    // The change query from CConfig's localSyncid. A new syncid is taken
    // only while localSyncid still equals the one sent (another sync or a
    // new login may have moved it meanwhile), then stored for the user.
    SyncOutcome sync();
    // Writes the answer in one transaction; false (rolled back, nothing
    // announced) when a statement or the commit failed.
    bool merge(const CTaskSyncResult &result);
    // The writes of a merge on the calling thread's connection, in one
    // transaction (a savepoint inside the caller's): each job and task
    // inserted when new, updated when known. eventChecks: the calling
    // thread looks at its pending events every few rows (a worker, never
    // inside a batch of the board).
    static bool writeMerge(const CTaskSyncResult &result, bool eventChecks);

    // The request body {"taskids": [...]}, indented JSON without line feeds.
    static QString taskIdsBody(const QStringList &taskIds);
    // A value placed in a URL path segment or query: percent-encoded.
    static QString urlValue(const QString &value);

signals:
    void refresh(CTask task);

private:
    // The task query with the body {"taskids": [...]}.
    QString postTaskQuery(const QString &body);
    // Emits refresh() for each stored task of these ids, once, unless silent.
    void announce(const QStringList &taskIds);

    bool m_silent = false;
    TaskBoard *m_board = nullptr;
};
