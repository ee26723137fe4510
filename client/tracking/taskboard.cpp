/*
 * TaskBoard is a flat list model of tasks kept sorted by descending order number, through which
 * task changes are written to the store and shown. Changes posted or written from another thread
 * are queued onto the board's thread as TaskChange entries in m_pending. flush() writes a whole
 * batch in one CTaskDB transaction, puts the records each change reports as shown into the rows,
 * and wakes any writer waiting on its Ticket. Rows also arrive through loadPage, which reads one
 * tab's page from the store and widens how far that tab's filter reaches. TaskTab is a filter
 * proxy over one board showing one tab type, fetching further pages as a view scrolls.
 */
#include "client/tracking/taskboard.h"

#include "client/store/ctaskdb.h"
#include "client/tracking/resultdownloads.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QtDebug>

#include <algorithm>

// A change handed over by another thread and waited for. The board takes it
// (taken) before it writes; a writer that gives up before that marks it
// abandoned, and the board drops it.
struct TaskBoard::Ticket
{
    // Guards every field of the ticket. The writer thread and the board thread both read and set
    // them under it.
    QMutex mutex;
    QWaitCondition written;
    // Set by flush() under the mutex; from then on a writer can no longer abandon and waits until
    // done.
    bool taken = false;
    bool abandoned = false;
    bool done = false;
    Result result;
};

namespace {

// How often a waiting writer looks whether it should stop.
constexpr unsigned long waitStepMs = 50;

} // namespace

TaskBoard::TaskBoard(QObject *parent)
    : QAbstractListModel(parent)
{
    registerCoreMetaTypes();
    qRegisterMetaType<TaskChange>();
}

TaskBoard::~TaskBoard()
{
    // What is still pending goes to the store (the session closes the store
    // after its board).
    flush();
}

int TaskBoard::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant TaskBoard::data(const QModelIndex &index, int role) const
{
    // Rows past the end yield an empty QVariant.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const CTask &task = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return task.taskName;
    case TaskRole: return QVariant::fromValue(task);
    case OrderSnRole: return task.orderSn;
    case StatusRole: return task.status;
    case ProgressRole: return task.progress;
    default: return {};
    }
}

QHash<int, QByteArray> TaskBoard::roleNames() const
{
    return {{Qt::DisplayRole, "taskName"}, {TaskRole, "task"}, {OrderSnRole, "orderSn"},
            {StatusRole, "status"}, {ProgressRole, "progress"}};
}

bool TaskBoard::fitsType(int type, const CTask &task)
{
    // Deleted tasks fit no tab. Example: a non-deleted task with status Finished and isPre 0 fits
    // types 2 and 3. Any type other than 1, 2 and 3 takes only tasks with isPre 1.
    if (task.DelFlag != 0)
        return false;
    switch (type) {
    case 1: return task.status <= CTask::Rendering && task.isPre == 0;
    case 2: return task.status >= CTask::Finished && task.isPre == 0;
    case 3: return task.isPre == 0;
    default: return task.isPre == 1;
    }
}

// Order numbers compare as strings. Example: rows "9", "7", "3": key "5" gives 2, where inserting
// keeps the order, and key "7" gives 1, its own row.
int TaskBoard::placeOf(const QString &orderSn) const
{
    // Descending order numbers: the first row not greater than orderSn.
    const auto at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), orderSn,
                                     [](const CTask &row, const QString &key) { return row.orderSn > key; });
    return int(at - m_rows.cbegin());
}

int TaskBoard::rowOf(const QString &orderSn) const
{
    // put() never stores an empty order number, so it can never match.
    if (orderSn.isEmpty())
        return -1;
    const int at = placeOf(orderSn);
    return at < m_rows.size() && m_rows.at(at).orderSn == orderSn ? at : -1;
}

CTask TaskBoard::task(const QString &orderSn) const
{
    const int row = rowOf(orderSn);
    return row < 0 ? CTask() : m_rows.at(row);
}

CTask TaskBoard::taskWithJobs(const QString &orderSn)
{
    const int row = rowOf(orderSn);
    if (row < 0)
        return CTask();
    CTask &held = m_rows[row];
    // Jobs are loaded into the held row itself, so the next call finds them present and skips the
    // store.
    if (!held.jobsLoaded || held.jobs.isEmpty()) {
        held.jobsLoaded = false;
        CTaskDB().loadJobs(held);
    }
    return held;
}

CTask TaskBoard::withJobs(const CTask &task)
{
    if (rowOf(task.orderSn) >= 0)
        return taskWithJobs(task.orderSn);
    // A task not on the board gets a loaded copy; the board keeps nothing of it.
    CTask copy = task;
    if (copy.jobs.isEmpty()) {
        copy.jobsLoaded = false;
        CTaskDB().loadJobs(copy);
    }
    return copy;
}

void TaskBoard::changed(int row)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

void TaskBoard::put(CTask task)
{
    if (task.orderSn.isEmpty())
        return;
    // A row with the same order number is replaced in place; otherwise the task is inserted at its
    // sorted place.
    const int at = placeOf(task.orderSn);
    if (at < m_rows.size() && m_rows.at(at).orderSn == task.orderSn) {
        CTask &held = m_rows[at];
        // A record without jobs keeps the held jobs only when its task id is the same, so jobs
        // never pass to another task sharing the order number.
        if (task.jobs.isEmpty() && held.taskId == task.taskId) {
            task.jobs = held.jobs;
            task.jobsLoaded = held.jobsLoaded;
        }
        held = task;
        // During a batch the repaint is deferred to flush(). Inserts still signal at once, and
        // m_inserted lets flush() skip a dataChanged for them.
        if (m_batching)
            m_touched.insert(task.orderSn);
        else
            changed(at);
        return;
    }
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(at, task);
    endInsertRows();
    if (m_batching)
        m_inserted.insert(task.orderSn);
}

// --- Writes -------------------------------------------------------------------------

void TaskBoard::post(const TaskChange &change)
{
    // Even on the board's thread the change is only queued; it is written at the next flush().
    if (QThread::currentThread() == thread()) {
        enqueue(change, nullptr);
        return;
    }
    // Once closed, changes from other threads are dropped.
    if (m_closed)
        return;
    QMetaObject::invokeMethod(this, [this, change] { enqueue(change, nullptr); }, Qt::QueuedConnection);
}

void TaskBoard::post(TaskBoard *board, const TaskChange &change)
{
    if (board)
        board->post(change);
    else
        write(nullptr, change);
}

TaskBoard::Result TaskBoard::write(const TaskChange &change)
{
    // On the board's thread the change is flushed at once together with whatever was pending, so
    // its result is ready on return.
    if (QThread::currentThread() == thread()) {
        auto ticket = std::make_shared<Ticket>();
        m_pending.append(Pending{change, ticket});
        flush();
        return ticket->result;
    }
    if (m_closed)
        return {};
    auto ticket = std::make_shared<Ticket>();
    QMetaObject::invokeMethod(this, [this, change, ticket] { enqueue(change, ticket); }, Qt::QueuedConnection);
    QMutexLocker lock(&ticket->mutex);
    while (!ticket->done) {
        // The writer gives up only while the board has not yet taken the change. Once taken, it
        // waits for the result even if the board closes.
        if (!ticket->taken && (m_closed || QThread::currentThread()->isInterruptionRequested())) {
            ticket->abandoned = true;
            return {};
        }
        ticket->written.wait(&ticket->mutex, waitStepMs);
    }
    return ticket->result;
}

TaskBoard::Result TaskBoard::write(TaskBoard *board, const TaskChange &change)
{
    if (board)
        return board->write(change);
    Result result;
    CTaskDB::Transaction transaction;
    result.ok = change.write(&result.shown) && transaction.commit();
    // A failed change or commit shows nothing.
    if (!result.ok)
        result.shown.clear();
    return result;
}

bool TaskBoard::writeWith(const CTask &shown, const std::function<bool()> &write)
{
    // Off the board's thread only the write runs: no flush, no row update, no written().
    if (QThread::currentThread() != thread())
        return write(); // nothing of the board may be touched from here
    // Flushing first keeps the order: earlier pending changes reach the store before this write.
    flush();
    const bool ok = write();
    if (ok)
        put(shown);
    emit written();
    return ok;
}

void TaskBoard::enqueue(const TaskChange &change, const std::shared_ptr<Ticket> &ticket)
{
    m_pending.append(Pending{change, ticket});
    // Several enqueues before the flush runs share one queued flush(); flush() resets the flag
    // when it starts.
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &TaskBoard::flush, Qt::QueuedConnection);
}

void TaskBoard::flush()
{
    if (m_flushing) {
        // A slot of a view ran into the board while it shows a batch: the
        // rest waits for the next turn.
        if (!m_flushQueued) {
            m_flushQueued = true;
            QMetaObject::invokeMethod(this, &TaskBoard::flush, Qt::QueuedConnection);
        }
        return;
    }
    m_flushQueued = false;
    QList<Pending> batch;
    // Abandoned changes are dropped. Taking happens under the ticket's mutex, so a writer checking
    // afterwards sees taken and keeps waiting.
    for (Pending &pending : std::exchange(m_pending, {})) {
        if (pending.ticket) {
            QMutexLocker lock(&pending.ticket->mutex);
            if (pending.ticket->abandoned)
                continue;
            pending.ticket->taken = true;
        }
        batch.append(std::move(pending));
    }
    if (batch.isEmpty())
        return;
    m_flushing = true;

    QVector<Result> results(batch.size());
    {
        // The batch shares one transaction. A change that fails alone reports ok false while the
        // others are still committed.
        CTaskDB::Transaction transaction;
        for (int i = 0; i < batch.size(); ++i)
            results[i].ok = batch.at(i).change.write(&results[i].shown);
        // When the commit fails, every result is emptied, so nothing of the batch is shown and
        // every waiting writer gets a failure.
        if (!transaction.commit()) {
            qCritical("%s", qUtf8Printable(QStringLiteral("任务变更写入失败：%1项未保存").arg(batch.size())));
            for (Result &result : results)
                result = Result();
        }
    }

    // Every row first, then one dataChanged per row touched: a row changed by
    // several changes of the batch repaints once.
    m_batching = true;
    for (const Result &result : qAsConst(results)) {
        for (const CTask &task : result.shown)
            put(task);
    }
    m_batching = false;
    const QSet<QString> touched = std::exchange(m_touched, {});
    const QSet<QString> inserted = std::exchange(m_inserted, {});
    // Inserted rows are skipped, as their insert was already signalled.
    for (const QString &orderSn : touched) {
        const int row = rowOf(orderSn);
        if (row >= 0 && !inserted.contains(orderSn))
            changed(row);
    }

    // Writers are woken only after the rows are updated, so the board already shows their change.
    for (int i = 0; i < batch.size(); ++i) {
        const std::shared_ptr<Ticket> &ticket = batch.at(i).ticket;
        if (!ticket)
            continue;
        QMutexLocker lock(&ticket->mutex);
        ticket->result = results.at(i);
        ticket->done = true;
        ticket->written.wakeAll();
    }
    // Cleared before written(), so slots reacting to it can flush again at once.
    m_flushing = false;
    emit written();
}

void TaskBoard::close()
{
    // Only stops new changes from other threads and releases writers not yet taken. Pending
    // changes are still flushed, by the destructor at the latest.
    m_closed = true;
}

CTask TaskBoard::taskById(const QString &taskId) const
{
    if (taskId.isEmpty())
        return CTask();
    // Linear search over the rows; a task not on the board is looked up in the store.
    for (const CTask &task : m_rows) {
        if (task.taskId == taskId)
            return task;
    }
    return CTaskDB().getTask(taskId);
}

int TaskBoard::storedCount(int type) const
{
    return CTaskDB().countTasks(type);
}

void TaskBoard::purgeInterrupted()
{
    // Pending changes reach the store before the purge runs.
    flush();
    CTaskDB().purgeInterruptedTasks();
}

// --- Paging ----------------------------------------------------------------------

bool TaskBoard::allLoaded(int type) const
{
    // A type never paged reads a default Paging, which is not complete.
    return m_paging.value(type).complete;
}

bool TaskBoard::withinPaged(int type, const CTask &task) const
{
    const Paging paging = m_paging.value(type);
    // A tab shows rows from its loaded pages only: order numbers at or above the boundary, the
    // lowest loaded so far, or every row once complete. Example: with boundary "500", "612" shows
    // and "480" waits until a later page lowers the boundary.
    return paging.complete || (paging.started && task.orderSn >= paging.boundary);
}

int TaskBoard::loadPage(int type, int shown)
{
    Paging &paging = m_paging[type];
    if (paging.started && paging.complete)
        return 0;
    const int wanted = shown == 0 ? FirstPageSize : PageSize;
    const QList<CTask> page = CTaskDB().getTaskPage(type, shown);
    // The new reach first, so the rows put next belong to the tab.
    paging.started = true;
    // A page shorter than asked means the store holds no more for this type.
    paging.complete = page.size() < wanted;
    // The boundary only moves down, so later pages never narrow the tab's reach.
    if (!page.isEmpty() && (paging.boundary.isEmpty() || page.last().orderSn < paging.boundary))
        paging.boundary = page.last().orderSn;
    for (const CTask &task : page)
        put(task);
    // Only an empty final page emits: with no put the proxy would not otherwise re-run its filter
    // after complete changed.
    if (page.isEmpty() && paging.complete)
        emit pagingChanged(type);
    return page.size();
}

void TaskBoard::restartPaging(int type)
{
    // A fresh Paging is neither started nor complete, so every row of the type is filtered out
    // until pages load again.
    m_paging[type] = Paging();
    emit pagingChanged(type);
}

// --- Changes -----------------------------------------------------------------------

void TaskBoard::showTask(const CTask &task)
{
    // A record without an order number is no task (a look-up that found
    // nothing): it would make a blank row.
    if (task.orderSn.isEmpty())
        return;
    put(task);
}

void TaskBoard::storeTask(const CTask &task)
{
    // Synchronous write whose result is ignored; it blocks a caller on another thread until the
    // board has written.
    if (!task.orderSn.isEmpty())
        write(TaskChange::wholeTask(task));
}

void TaskBoard::downloadProgress(const CTask &task, const CJob &job)
{
    // Only a row on the board is updated, and nothing goes to the store.
    const int row = rowOf(task.orderSn);
    if (row < 0)
        return;
    CTask &held = m_rows[row];
    const QList<CJob> jobs = held.jobs;
    const bool loaded = held.jobsLoaded;
    held = task;
    // Progress reports without jobs keep the row's jobs; the reported job then replaces each entry
    // with its JobId.
    if (task.jobs.isEmpty()) {
        held.jobs = jobs;
        held.jobsLoaded = loaded;
    }
    for (CJob &own : held.jobs) {
        if (own.JobId == job.JobId)
            own = job;
    }
    changed(row);
}

void TaskBoard::followDownloads(ResultDownloads *downloads)
{
    if (!downloads)
        return;
    // UniqueConnection makes a second call with the same downloads add no duplicate connection.
    connect(downloads, &ResultDownloads::updateJobStatus, this, &TaskBoard::downloadProgress, Qt::UniqueConnection);
    connect(downloads, &ResultDownloads::OnTaskDownCompleted, this, &TaskBoard::downloadProgress, Qt::UniqueConnection);
}

void TaskBoard::removeTask(const QString &orderSn)
{
    const int row = rowOf(orderSn);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.remove(row);
    endRemoveRows();
}

bool TaskBoard::markDeleted(const QString &orderSn)
{
    // Pending changes are written first, so none of them brings the row back after its removal.
    flush();
    const int row = rowOf(orderSn);
    if (row < 0)
        return false;
    // The row goes even when the store refused; the return value tells whether the deletion was
    // stored.
    const bool stored = CTaskDB().markTaskDeleted(m_rows.at(row));
    removeTask(orderSn);
    emit written();
    return stored;
}

bool TaskBoard::clearFinished()
{
    flush();
    // All finished tasks are marked in the store with one call, and every finished row on the
    // board is removed, whatever the store answered.
    const bool stored = CTaskDB().markFinishedDeleted();
    // Back to front, so the rows still to look at keep their places.
    for (int row = m_rows.size() - 1; row >= 0; --row) {
        if (!m_rows.at(row).isFinished())
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        endRemoveRows();
    }
    emit written();
    return stored;
}

// --- One tab ------------------------------------------------------------------------

TaskTab::TaskTab(TaskBoard *board, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_board(board)
{
    setSourceModel(board);
    // The filter then re-runs on every row the board inserts or changes.
    setDynamicSortFilter(true);
    connect(board, &TaskBoard::pagingChanged, this, [this](int type) {
        // Paging changes of other types leave this tab's filter alone.
        if (type == m_type)
            invalidateFilter();
    });
}

void TaskTab::switchType(int type)
{
    m_type = type;
    m_board->restartPaging(type); // filters every row out
    m_board->loadPage(type, 0);
}

const CTask &TaskTab::taskAt(int row) const
{
    // Maps the tab's row to the board's row. The reference points into the board's rows and holds
    // only until the board changes.
    return m_board->taskAt(mapToSource(index(row, 0)).row());
}

int TaskTab::rowOf(const QString &orderSn) const
{
    const int row = m_board->rowOf(orderSn);
    return row < 0 ? -1 : mapFromSource(m_board->index(row)).row();
}

bool TaskTab::canFetchMore(const QModelIndex &parent) const
{
    // A type of -1 means no tab is chosen yet, and nothing is fetched.
    return !parent.isValid() && m_type != -1 && !m_board->allLoaded(m_type);
}

void TaskTab::fetchMore(const QModelIndex &parent)
{
    // The tab's own row count serves as the store offset for the next page.
    if (canFetchMore(parent))
        m_board->loadPage(m_type, rowCount());
}

bool TaskTab::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid() || m_type == -1)
        return false;
    const CTask &task = m_board->taskAt(sourceRow);
    // A row needs both: it fits the tab type and lies within the pages loaded for it.
    return TaskBoard::fitsType(m_type, task) && m_board->withinPaged(m_type, task);
}
