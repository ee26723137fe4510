#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"
#include "client/tracking/taskchange.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

// The session's tasks as the client holds them: the only in-memory copy of
// the tasks (and, once asked for, their jobs) the views show. One row per
// order number, newest order number first, as the store pages them.
//
// Rows come from the store page by page per list type (loadPage: 20 rows,
// then 10 from the offset a tab has shown) and from the changes the
// session's writers make through it: the synchronisation's merges, the
// status workers, the submissions, the result downloads, the package
// clearing and the user's actions hand it TaskChange records (post, write)
// and the board writes them to CTaskDB and shows their rows. What arrives
// within one turn of its thread's event loop is one batch: one transaction,
// and one dataChanged per row it touched. A download progress tick changes
// only the held copy and reads nothing from the store.
//
// Two kinds of write stay with their writers, and the board only shows or
// orders them: the bulk writes (the streamed full first load, a change
// answer of hundreds of tasks: written in their worker, which looks at its
// events every few rows, and then shown or paged in) and the work journal's
// writes, which carry a task row and the journal row that settles it in one
// transaction of their own (writeWith) so that a crash leaves neither
// without the other.
//
// Owned by the session; lives on the GUI thread. post() and write() may be
// called from any thread; everything else on the board's thread only.
class ResultDownloads;

class TaskBoard : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskBoard)

public:
    enum Role { TaskRole = Qt::UserRole + 1, OrderSnRole, StatusRole, ProgressRole };
    static constexpr int FirstPageSize = 20;
    static constexpr int PageSize = 10;

    explicit TaskBoard(QObject *parent = nullptr);
    ~TaskBoard() override;

    // What a write did: whether it reached the store, and the rows it showed
    // (as stored now, with their jobs where the change read them).
    struct Result
    {
        bool ok = false;
        QList<CTask> shown;
    };

    // Any thread. The change is written with the others of this turn of the
    // board's event loop, in one transaction; nobody waits for it.
    void post(const TaskChange &change);
    // Any thread. Writes the change and returns once it is written: on the
    // board's thread at once (after the changes pending), from another
    // thread handed to the board's thread and waited for. From another
    // thread it gives up - not ok, nothing written - when the board is closed
    // or the calling thread is asked to stop (requestInterruption) before
    // the board took the change.
    Result write(const TaskChange &change);
    // The same for a writer that may run without a board (a test, a tool
    // that drives one piece alone): without one the change is written in
    // place, in a transaction of its own, and its rows are only returned.
    static Result write(TaskBoard *board, const TaskChange &change);
    static void post(TaskBoard *board, const TaskChange &change);
    // The board's thread. A write whose durability needs it in a transaction
    // of its own (a journal row with the status it settles): the changes
    // pending are written first, so none of them lands after it; then, when
    // it succeeded, `shown` is shown. Returns what `write` returned.
    bool writeWith(const CTask &shown, const std::function<bool()> &write);
    // Writes the changes pending now.
    void flush();
    // From now on changes from other threads are refused, and a writer
    // waiting for one gives up. The session closes the board before it
    // stops and waits for its workers on this thread, which could otherwise
    // wait for a worker that waits for the board.
    void close();
    bool isClosed() const { return m_closed; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Whether a task belongs in the list of a type (1 in progress, 2
    // finished, 3 all, anything else test renders).
    static bool fitsType(int type, const CTask &task);

    // The row of an order number, -1 when the board holds none.
    int rowOf(const QString &orderSn) const;
    // The held copy; a default CTask when none.
    CTask task(const QString &orderSn) const;
    const CTask &taskAt(int row) const { return m_rows.at(row); }
    // The held copy with its jobs: read from the store the first time only.
    CTask taskWithJobs(const QString &orderSn);
    // The same for a task that may not be on the board: its held copy with
    // jobs when there is one, else the given copy with its stored jobs.
    CTask withJobs(const CTask &task);

    // Paging of a list type: the next page of the type's stored tasks after
    // the `shown` rows a tab holds (the first page when 0). Returns the rows
    // read; a short page means the type is loaded to its end.
    int loadPage(int type, int shown);
    // Forgets how far a type was paged: its tab shows the first page again.
    void restartPaging(int type);
    bool allLoaded(int type) const;
    // Whether a task lies within what a type has paged so far (a task beyond
    // it is left to paging, so the page offsets stay right).
    bool withinPaged(int type, const CTask &task) const;

    // A task stored or changed elsewhere: its row follows it (the jobs held
    // stay when the copy carries none); a task not held yet is added.
    void showTask(const CTask &task);
    // showTask, and the task written to the store.
    void storeTask(const CTask &task);
    // One job's download progressed: the held copy and job change, the
    // store is neither read nor written.
    void downloadProgress(const CTask &task, const CJob &job);
    // Takes the progress and end reports of the session's result downloads
    // (once, however often it is asked).
    void followDownloads(ResultDownloads *downloads);
    // The row goes (the task was deleted or its submission cancelled).
    void removeTask(const QString &orderSn);
    // Marks the task deleted in the store and removes its row; false when
    // the board holds no such task.
    bool markDeleted(const QString &orderSn);
    // Marks every finished task deleted and removes their rows.
    bool clearFinished();

    // A task by its id: the held copy, else the stored one (a default CTask
    // when the user has none such).
    CTask taskById(const QString &taskId) const;
    // How many stored tasks a list type counts (-1 when the store fails).
    int storedCount(int type) const;
    // Removes the user's interrupted submissions that no journal carries on
    // (once per session, before the first page).
    void purgeInterrupted();

signals:
    // Paging of a type restarted or reached further: tabs of the type filter
    // their rows again.
    void pagingChanged(int type);
    // A batch of changes was written (the tab counters may have changed).
    void written();

private:
    struct Paging
    {
        QString boundary; // the lowest order number paged so far
        bool started = false;
        bool complete = false;
    };

    // The row at which an order number is or would be (rows are in
    // descending order numbers).
    int placeOf(const QString &orderSn) const;
    struct Ticket;
    struct Pending
    {
        TaskChange change;
        std::shared_ptr<Ticket> ticket;
    };

    // Replaces or inserts the held copy; keeps jobs and live download state
    // the copy lacks.
    void put(CTask task);
    void changed(int row);
    // On the board's thread: queues the change and, once per turn, the flush.
    void enqueue(const TaskChange &change, const std::shared_ptr<Ticket> &ticket);

    QVector<CTask> m_rows;
    QHash<int, Paging> m_paging;
    QList<Pending> m_pending;
    bool m_flushQueued = false;
    bool m_flushing = false;
    // While a batch is shown: the order numbers changed (one dataChanged
    // each at the end) and those inserted (no dataChanged).
    bool m_batching = false;
    QSet<QString> m_touched;
    QSet<QString> m_inserted;
    std::atomic_bool m_closed{false};
};

// One tab of the task list over the board: the rows of one list type that
// the tab has paged to so far. Asking for more (fetchMore) reads the next
// page into the board.
class TaskTab : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskTab)

public:
    explicit TaskTab(TaskBoard *board, QObject *parent = nullptr);

    TaskBoard *board() const { return m_board; }
    int type() const { return m_type; }
    // Shows the type from its first page.
    void switchType(int type);
    // The task of a row of this tab.
    const CTask &taskAt(int row) const;
    int rowOf(const QString &orderSn) const;

    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    TaskBoard *m_board;
    int m_type = -1;
};
