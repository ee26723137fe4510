#include "client/tracking/taskboard.h"

#include "client/store/ctaskdb.h"
#include "client/tracking/resultdownloads.h"

#include <algorithm>

TaskBoard::TaskBoard(QObject *parent)
    : QAbstractListModel(parent)
{
    registerCoreMetaTypes();
}

TaskBoard::~TaskBoard() = default;

int TaskBoard::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant TaskBoard::data(const QModelIndex &index, int role) const
{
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
    if (task.DelFlag != 0)
        return false;
    switch (type) {
    case 1: return task.status <= CTask::Rendering && task.isPre == 0;
    case 2: return task.status >= CTask::Finished && task.isPre == 0;
    case 3: return task.isPre == 0;
    default: return task.isPre == 1;
    }
}

int TaskBoard::placeOf(const QString &orderSn) const
{
    // Descending order numbers: the first row not greater than orderSn.
    const auto at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), orderSn,
                                     [](const CTask &row, const QString &key) { return row.orderSn > key; });
    return int(at - m_rows.cbegin());
}

int TaskBoard::rowOf(const QString &orderSn) const
{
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
    const int at = placeOf(task.orderSn);
    if (at < m_rows.size() && m_rows.at(at).orderSn == task.orderSn) {
        CTask &held = m_rows[at];
        if (task.jobs.isEmpty() && held.taskId == task.taskId) {
            task.jobs = held.jobs;
            task.jobsLoaded = held.jobsLoaded;
        }
        held = task;
        changed(at);
        return;
    }
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(at, task);
    endInsertRows();
}

// --- Paging ----------------------------------------------------------------------

bool TaskBoard::allLoaded(int type) const
{
    return m_paging.value(type).complete;
}

bool TaskBoard::withinPaged(int type, const CTask &task) const
{
    const Paging paging = m_paging.value(type);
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
    paging.complete = page.size() < wanted;
    if (!page.isEmpty() && (paging.boundary.isEmpty() || page.last().orderSn < paging.boundary))
        paging.boundary = page.last().orderSn;
    for (const CTask &task : page)
        put(task);
    if (page.isEmpty() && paging.complete)
        emit pagingChanged(type);
    return page.size();
}

void TaskBoard::restartPaging(int type)
{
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
    if (task.orderSn.isEmpty())
        return;
    {
        CTaskDB::Transaction transaction;
        CTaskDB().updateTask(task);
        transaction.commit();
    }
    put(task);
}

void TaskBoard::downloadProgress(const CTask &task, const CJob &job)
{
    const int row = rowOf(task.orderSn);
    if (row < 0)
        return;
    CTask &held = m_rows[row];
    const QList<CJob> jobs = held.jobs;
    const bool loaded = held.jobsLoaded;
    held = task;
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
    const int row = rowOf(orderSn);
    if (row < 0)
        return false;
    const bool stored = CTaskDB().markTaskDeleted(m_rows.at(row));
    removeTask(orderSn);
    return stored;
}

bool TaskBoard::clearFinished()
{
    const bool stored = CTaskDB().markFinishedDeleted();
    // Back to front, so the rows still to look at keep their places.
    for (int row = m_rows.size() - 1; row >= 0; --row) {
        if (!m_rows.at(row).isFinished())
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        endRemoveRows();
    }
    return stored;
}

// --- One tab ------------------------------------------------------------------------

TaskTab::TaskTab(TaskBoard *board, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_board(board)
{
    setSourceModel(board);
    setDynamicSortFilter(true);
    connect(board, &TaskBoard::pagingChanged, this, [this](int type) {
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
    return m_board->taskAt(mapToSource(index(row, 0)).row());
}

int TaskTab::rowOf(const QString &orderSn) const
{
    const int row = m_board->rowOf(orderSn);
    return row < 0 ? -1 : mapFromSource(m_board->index(row)).row();
}

bool TaskTab::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_type != -1 && !m_board->allLoaded(m_type);
}

void TaskTab::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        m_board->loadPage(m_type, rowCount());
}

bool TaskTab::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid() || m_type == -1)
        return false;
    const CTask &task = m_board->taskAt(sourceRow);
    return TaskBoard::fitsType(m_type, task) && m_board->withinPaged(m_type, task);
}
