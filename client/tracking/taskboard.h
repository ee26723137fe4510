#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QVector>

// The session's tasks as the client holds them: the only in-memory copy of
// the tasks (and, once asked for, their jobs) the views show. One row per
// order number, newest order number first, as the store pages them.
//
// Rows come from the store page by page per list type (loadPage: 20 rows,
// then 10 from the offset a tab has shown) and from the changes reported by
// the synchronisation, the submissions, the status updates and the result
// downloads (showTask, downloadProgress, ...). Each change replaces the one
// row it concerns and emits dataChanged for exactly that row; a download
// progress tick changes only the held copy and reads nothing from the store.
// The writes the board makes itself (setTask, markDeleted, ...) go to
// CTaskDB in one transaction per call.
//
// Owned by the session; GUI thread only. Workers report to it by queued
// signals.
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

signals:
    // Paging of a type restarted or reached further: tabs of the type filter
    // their rows again.
    void pagingChanged(int type);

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
    // Replaces or inserts the held copy; keeps jobs and live download state
    // the copy lacks.
    void put(CTask task);
    void changed(int row);

    QVector<CTask> m_rows;
    QHash<int, Paging> m_paging;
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
