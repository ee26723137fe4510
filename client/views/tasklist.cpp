#include "client/views/tasklist.h"

#include "client/core/usersettings.h"
#include "client/shell/custommenu.h"
#include "client/shell/floatdialog.h"
#include "client/shell/messagedialog.h"
#include "client/shell/skin.h"
#include "client/tracking/resultdownloads.h"
#include "client/tracking/taskactions.h"
#include "client/tracking/taskboard.h"
#include "client/tracking/taskusecases.h"
#include "client/views/nofocusdelegate.h"
#include "client/views/taskname_column.h"
#include "platform/launcher.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// While rows change, the list's own signals (current row, scrolling) stay
// quiet: they would start paging or selection in the middle of the change.
class QuietList
{
public:
    explicit QuietList(QListWidget *list) : m_list(list), m_bar(list->verticalScrollBar()) {}

private:
    const QSignalBlocker m_list;
    const QSignalBlocker m_bar;
};

const QString kTitle = QStringLiteral("提示");

bool confirmed(int result)
{
    // "确定" of the Yes flag answers 1, or 2 with the check box ticked.
    return result == 1 || result == 2;
}

} // namespace

void TaskList::setResultDownloads(ResultDownloads *downloads)
{
    if (m_downloads == downloads)
        return;
    if (m_downloads)
        disconnect(m_downloads, nullptr, this, nullptr);
    m_downloads = downloads;
    m_actions->setResultDownloads(downloads);
    if (!downloads)
        return;
    connect(downloads, &ResultDownloads::OnTaskDownCompleted, this, &TaskList::taskDownCompleted);
    connect(downloads, &ResultDownloads::OnTaskDownError, this, &TaskList::downloadError);
}

TaskList::TaskList(TaskBoard *board, QWidget *parent)
    : QWidget(parent)
    , m_board(board)
    , m_tab(new TaskTab(board, this))
    , m_actions(new TaskUseCases(board, this))
{
    registerCoreMetaTypes();
    Skin::ensureReady();
    buildForm();
    buildMenu();
    followTab();
    Skin::apply(this, QStringLiteral("TaskList"));
    showEmptyView(true);
}

TaskList::~TaskList() = default;

void TaskList::buildForm()
{
    setObjectName(QStringLiteral("TaskList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    widget_left = new QWidget(this);
    widget_left->setObjectName(QStringLiteral("widget_left"));
    auto *leftLayout = new QVBoxLayout(widget_left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(widget_left);
    m_list->setObjectName(QStringLiteral("listWidget"));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setItemDelegate(new NoFocusDelegate(m_list));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(20);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    leftLayout->addWidget(m_list);
    layout->addWidget(widget_left);

    widget_notask = new QWidget(this);
    widget_notask->setObjectName(QStringLiteral("widget_notask"));
    auto *emptyLayout = new QVBoxLayout(widget_notask);
    lblnotask = new QLabel(widget_notask);
    lblnotask->setObjectName(QStringLiteral("lblnotask"));
    lblnotask->setMinimumSize(342, 265);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(lblnotask, 0, Qt::AlignCenter);
    emptyLayout->addStretch(2);
    layout->addWidget(widget_notask);

    connect(m_list, &QListWidget::customContextMenuRequested, this, &TaskList::listWidgetRightClicked);
    connect(m_list, &QListWidget::doubleClicked, this, &TaskList::doubleClicked);
    connect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &TaskList::ListWidgetVScrollBarValueChange);
}

void TaskList::buildMenu()
{
    m_menu = new CustomMenu(this);
    m_menu->setObjectName(QStringLiteral("RightMenu"));
    struct Entry
    {
        const char *name;
        QString text;
        void (TaskList::*slot)();
    };
    const Entry entries[EntryCount] = {
        {"btntaskinfo", QStringLiteral("任务详情"), &TaskList::taskInfo},
        {"btntaskjobs", QStringLiteral("查看子任务"), &TaskList::taskJobs},
        {"btncancelsubmit", QStringLiteral("删除任务"), &TaskList::cancelSubmitTask},
        {"btndeltask", QStringLiteral("删除任务"), &TaskList::delTask},
        {"btncleartask", QStringLiteral("清空已完成"), &TaskList::clearTask},
        {"btncancelalljob", QStringLiteral("取消任务"), &TaskList::cancelAllJob},
    };
    for (int i = 0; i < EntryCount; ++i) {
        auto *button = new QPushButton(entries[i].text);
        button->setObjectName(QLatin1String(entries[i].name));
        button->setFixedSize(150, 36);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        auto *action = new QWidgetAction(this);
        action->setDefaultWidget(button); // the action owns the button
        connect(button, &QPushButton::clicked, this, entries[i].slot);
        m_menuActions[i] = action;
        m_buttons[i] = button;
    }
}

// --- Rows ----------------------------------------------------------------------

void TaskList::followTab()
{
    connect(m_tab, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertRows(first, last); });
    connect(m_tab, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { removeRows(first, last); });
    connect(m_tab, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { refreshRows(from.row(), to.row()); });
    connect(m_tab, &QAbstractItemModel::layoutChanged, this, &TaskList::rebuildRows);
    connect(m_tab, &QAbstractItemModel::modelReset, this, &TaskList::rebuildRows);
}

void TaskList::showEmptyView(bool empty)
{
    widget_left->setVisible(!empty);
    m_list->setVisible(!empty);
    widget_notask->setVisible(empty);
}

int TaskList::type() const
{
    return m_tab->type();
}

int TaskList::loadedCount() const
{
    return m_tab->rowCount();
}

void TaskList::switchType(int type)
{
    m_menuIndex = QPersistentModelIndex();
    const QuietList quiet(m_list);
    m_paging = true;
    m_tab->switchType(type);
    m_paging = false;
    showEmptyView(m_tab->rowCount() == 0);
}

void TaskList::loadNextPage()
{
    const QuietList quiet(m_list);
    m_paging = true;
    m_tab->fetchMore(QModelIndex());
    m_paging = false;
    showEmptyView(m_tab->rowCount() == 0);
}

void TaskList::ListWidgetVScrollBarValueChange(int value)
{
    QScrollBar *bar = m_list->verticalScrollBar();
    const bool wasBlocked = bar->blockSignals(true);
    if (value == bar->maximum())
        loadNextPage();
    bar->blockSignals(wasBlocked);
}

void TaskList::fillRow(TaskName_Column *column, const CTask &task)
{
    ++m_rowRefreshes;
    column->setTask(task);
    column->refresh();
}

TaskName_Column *TaskList::makeRow(int row, const QString &name)
{
    auto *column = new TaskName_Column;
    column->setObjectName(name);
    fillRow(column, m_tab->taskAt(row));
    auto *item = new QListWidgetItem;
    item->setSizeHint(QSize(TaskName_Column::RowWidth, TaskName_Column::RowHeight));
    m_list->insertItem(row, item);
    m_list->setItemWidget(item, column);
    // Queued: the slots run modal dialogs, which must not run inside the
    // row's own click handling - the row may be removed by an update
    // delivered meanwhile.
    connect(column, &TaskName_Column::btndownClick, this, &TaskList::downClicked, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnfolderClick, this, &TaskList::folderClicked, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnenterClick, this, &TaskList::enterCliecked, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnpreviewClick, this, &TaskList::PreviewClick, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnsharewxClick, this, &TaskList::ShareWxClick, Qt::QueuedConnection);
    return column;
}

void TaskList::insertRows(int first, int last)
{
    const QuietList quiet(m_list);
    for (int row = first; row <= last; ++row) {
        // Rows of a page are named by their place, rows that arrive later by
        // the count they make.
        makeRow(row, QStringLiteral("n_%1").arg(m_paging ? row : m_list->count() + 1));
    }
    showEmptyView(m_tab->rowCount() == 0);
}

void TaskList::removeRows(int first, int last)
{
    {
        const QuietList quiet(m_list);
        for (int row = last; row >= first; --row)
            delete m_list->takeItem(row);
    }
    // The view moved its current row without telling (the signal is off
    // while rows change); let that row look selected.
    if (TaskName_Column *column = rowWidget(m_list->currentRow()))
        column->setSelected(true);
    showEmptyView(m_tab->rowCount() == 0);
}

void TaskList::refreshRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (TaskName_Column *column = rowWidget(row))
            fillRow(column, m_tab->taskAt(row));
    }
}

void TaskList::rebuildRows()
{
    const QuietList quiet(m_list);
    m_list->clear();
    for (int row = 0; row < m_tab->rowCount(); ++row)
        makeRow(row, QStringLiteral("n_%1").arg(row));
    showEmptyView(m_tab->rowCount() == 0);
}

int TaskList::indexOfOrder(const QString &orderSn) const
{
    return m_tab->rowOf(orderSn);
}

TaskName_Column *TaskList::rowWidget(int row) const
{
    return qobject_cast<TaskName_Column *>(m_list->itemWidget(m_list->item(row)));
}

QList<CTask> TaskList::tasks() const
{
    QList<CTask> shown;
    for (int row = 0; row < m_tab->rowCount(); ++row)
        shown << m_tab->taskAt(row);
    return shown;
}

// --- Changes from the main window --------------------------------------------

void TaskList::updateTask(const CTask &task)
{
    m_board->showTask(task);
}

bool TaskList::fitsType(int type, const CTask &task)
{
    return TaskBoard::fitsType(type, task);
}

void TaskList::showTask(const CTask &task)
{
    m_board->showTask(task);
}

void TaskList::removeTask(const CTask &task)
{
    m_board->removeTask(task.orderSn);
}

// --- Selection and menu --------------------------------------------------------

void TaskList::mycurrentItemChanged(QListWidgetItem *currentItem, QListWidgetItem *previousItem)
{
    m_menuIndex = m_list->currentIndex();
    if (auto *column = qobject_cast<TaskName_Column *>(m_list->itemWidget(currentItem)))
        column->setSelected(true);
    if (auto *column = qobject_cast<TaskName_Column *>(m_list->itemWidget(previousItem)))
        column->setSelected(false);
    emit TaskSelect();
}

bool TaskList::menuIndexValid() const
{
    return m_menuIndex.isValid() && m_menuIndex.row() >= 0 && m_menuIndex.column() >= 0
           && m_menuIndex.model() != nullptr;
}

bool TaskList::menuTask(CTask *task)
{
    if (!menuIndexValid())
        return false;
    m_menu->hide();
    const int row = m_menuIndex.row();
    if (row >= m_tab->rowCount())
        return false;
    *task = m_tab->taskAt(row);
    return true;
}

void TaskList::listWidgetRightClicked(QPoint pos)
{
    m_menuIndex = m_list->indexAt(pos);
    if (!menuIndexValid() || m_menuIndex.row() >= m_tab->rowCount())
        return;
    const int status = m_tab->taskAt(m_menuIndex.row()).status;

    QList<MenuEntry> entries;
    if (status >= CTask::Finished && status <= CTask::Downloading)
        entries = {EntryInfo, EntryJobs, EntryDelete, EntryClear};
    else if (status == CTask::Packing || status == CTask::Uploading)
        entries = {EntryInfo, EntryCancelSubmit};
    else
        entries = {EntryInfo, EntryJobs, EntryCancelRender};

    m_menu->clear();
    for (int i = 0; i < entries.size(); ++i) {
        QPushButton *button = m_buttons[entries.at(i)];
        button->setProperty("alternate", i % 2 == 1);
        button->setProperty("first", entries.at(i) == EntryInfo);
        button->setProperty("last", i == entries.size() - 1);
        m_menu->addAction(m_menuActions[entries.at(i)]);
        Skin::repolish(button);
    }
    m_menu->popup(QCursor::pos() - QPoint(25, 25));
}

// --- Detail --------------------------------------------------------------------

void TaskList::emitDetail(const QString &orderSn, int index)
{
    if (indexOfOrder(orderSn) < 0)
        return;
    emit ShowDetail(m_board->taskWithJobs(orderSn), index);
}

void TaskList::taskInfo()
{
    CTask task;
    if (menuTask(&task))
        emitDetail(task.orderSn, 1);
}

void TaskList::taskJobs()
{
    CTask task;
    if (menuTask(&task))
        emitDetail(task.orderSn, 0);
}

void TaskList::doubleClicked(QModelIndex index)
{
    if (!index.isValid() || index.row() >= m_tab->rowCount())
        return;
    emitDetail(m_tab->taskAt(index.row()).orderSn, 0);
}

void TaskList::enterCliecked(QString orderSn)
{
    emitDetail(orderSn, 0);
}

// --- Cancel ----------------------------------------------------------------------

QWidget *TaskList::dialogParent()
{
    return window();
}

void TaskList::cancelAllJob()
{
    // One cancellation at a time: presses while its request runs are
    // ignored.
    if (m_cancelBusy)
        return;
    CTask task;
    if (!menuTask(&task))
        return;
    if (!task.isRunning()) {
        MessageDialog::showError(dialogParent(), kTitle, QStringLiteral("只有正在处理和渲染的任务<br>可以取消渲染"),
                                 QMessageBox::Ok);
        return;
    }
    const QPointer<TaskList> alive(this);
    const int answer = MessageDialog::showMessageWithCheck(dialogParent(), kTitle, QStringLiteral("确定要取消当前任务吗?"),
                                                           QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes);
    if (!alive || !confirmed(answer))
        return;

    // "保存效果图" ticked keeps the rendered pictures: IsCancelSave 0.
    const int isCancelSave = answer == 2 ? 0 : 1;
    m_cancelBusy = true;
    m_actions->cancelRendering(task, isCancelSave, this, [this](CancelAnswer answer, int code) {
        m_cancelBusy = false;
        switch (answer) {
        case CancelAnswer::Started:
            FloatDialog::notify(dialogParent(), 0, QStringLiteral("正在取消..."));
            break;
        case CancelAnswer::NetworkFailure:
            FloatDialog::notify(dialogParent(), -1, QStringLiteral("网络异常,请重试"));
            break;
        case CancelAnswer::AlreadyCancelling:
        case CancelAnswer::Refused:
            FloatDialog::notify(dialogParent(), -1, QStringLiteral("任务取消失败,错误代码:") + QString::number(code));
            break;
        }
    });
}

void TaskList::cancelSubmitTask()
{
    CTask task;
    if (!menuTask(&task))
        return;
    if (task.status != CTask::Packing && task.status != CTask::Uploading) {
        MessageDialog::showError(dialogParent(), kTitle, QStringLiteral("只有正在压缩和上传的任务<br>才可以取消提交"),
                                 QMessageBox::Ok);
        return;
    }
    const QPointer<TaskList> alive(this);
    const int answer = MessageDialog::showMessage(dialogParent(), kTitle, QStringLiteral("确定要取消提交当前任务吗?"),
                                                  QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes);
    if (!alive || !confirmed(answer))
        return;
    // The submission may have ended while the question was open.
    if (indexOfOrder(task.orderSn) < 0)
        return;
    emit OnTaskCancelSubmit(m_board->task(task.orderSn));
}

// --- Delete ----------------------------------------------------------------------

void TaskList::delTask()
{
    if (!menuIndexValid())
        return;
    m_menu->hide();
    deleteRow(m_menuIndex.row(), false);
}

void TaskList::delTask2()
{
    deleteRow(m_list->currentRow(), true);
}

void TaskList::deleteRow(int row, bool fromButton)
{
    const QMessageBox::StandardButtons notice = fromButton ? (QMessageBox::Ok | QMessageBox::Cancel)
                                                           : QMessageBox::StandardButtons(QMessageBox::Ok);
    const QString failed = QStringLiteral("删除任务异常,请重试");
    if (row < 0 || row >= m_tab->rowCount()) {
        MessageDialog::showError(dialogParent(), kTitle, failed, QMessageBox::Ok | QMessageBox::Cancel);
        return;
    }
    const CTask task = m_tab->taskAt(row);
    if (!task.isFinished()) {
        MessageDialog::showError(dialogParent(), kTitle, QStringLiteral("正在处理的任务不能删除"), notice);
        return;
    }
    const QPointer<TaskList> alive(this);
    const int answer = MessageDialog::showMessage(dialogParent(), kTitle, QStringLiteral("确定要删除当前任务吗?"),
                                                  QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes);
    if (!alive || !confirmed(answer))
        return;

    // Rows may have moved while the question was open: the task is found
    // again by its order number.
    switch (m_actions->deleteTask(task.orderSn)) {
    case DeleteOutcome::Deleted:
        emit OnTaskDel();
        return;
    case DeleteOutcome::StillProcessing:
        MessageDialog::showError(dialogParent(), kTitle, QStringLiteral("正在处理的任务不能删除"), notice);
        return;
    case DeleteOutcome::NotFound:
        MessageDialog::showError(dialogParent(), kTitle, failed, QMessageBox::Ok | QMessageBox::Cancel);
        return;
    }
}

void TaskList::clearTask()
{
    if (!menuIndexValid())
        return;
    m_menu->hide();
    const QPointer<TaskList> alive(this);
    const int answer = MessageDialog::showMessage(dialogParent(), kTitle, QStringLiteral("确定要清空已完成任务吗?"),
                                                  QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes);
    if (!alive || !confirmed(answer))
        return;
    m_actions->clearFinished();
    switchType(m_tab->type());
    emit OnTaskDel();
}

// --- Download and folder -----------------------------------------------------------

void TaskList::selectOrder(const QString &orderSn)
{
    const int at = indexOfOrder(orderSn);
    if (at >= 0)
        m_list->setCurrentRow(at);
}

void TaskList::downClicked(CTask task)
{
    selectOrder(task.orderSn);
    m_actions->startTaskDownload(task.orderSn, this,
                                 [this](const DownloadOutcome &outcome) { downloadAnswered(outcome); });
}

void TaskList::downloadAnswered(const DownloadOutcome &outcome)
{
    switch (outcome.kind) {
    case DownloadOutcome::Started:
    case DownloadOutcome::NotStarted:
    case DownloadOutcome::Gone:
        return;
    case DownloadOutcome::NothingToFetch:
        emit OnTaskDownNotify(m_board->task(outcome.orderSn));
        return;
    case DownloadOutcome::Unpaid:
        MessageDialog::showError(dialogParent(), QString(), QStringLiteral("任务欠费请充值"),
                                 QMessageBox::Cancel | QMessageBox::StandardButton(MessageDialog::Recharge),
                                 QMessageBox::StandardButton(MessageDialog::Recharge));
        return;
    case DownloadOutcome::NetworkError:
        MessageDialog::showError(dialogParent(), QString(), QStringLiteral("网络异常:") + outcome.message,
                                 QMessageBox::Cancel | QMessageBox::Ok, QMessageBox::Ok);
        return;
    case DownloadOutcome::QueryError:
        MessageDialog::showError(dialogParent(), QString(),
                                 QStringLiteral("查询异常,异常代码:") + QString::number(outcome.errcode),
                                 QMessageBox::Cancel | QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
}

void TaskList::taskDownCompleted(CTask task, CJob)
{
    emit OnTaskDownNotify(task);
}

void TaskList::downloadError(CTask task, CJob job, int Errocode, QString realUrl)
{
    qCritical("%s", qUtf8Printable(QStringLiteral("job[%1:%2] downError:%3").arg(job.TaskId, job.JobId).arg(Errocode)));
    // The job can be asked for again, whatever happens to the list while
    // the notice is open.
    m_actions->recordDownloadFailure(task, job);

    QWidget *top = dialogParent();
    top->raise();
    top->activateWindow();
    const QString text = QStringLiteral("子任务[镜头:") + job.Camera + QStringLiteral("]下载失败:") + QString::number(Errocode);
    const auto help = QMessageBox::StandardButton(MessageDialog::Help);
    if (realUrl.isEmpty()) {
        MessageDialog::showError(top, kTitle, text, help | QMessageBox::Cancel, help);
    } else {
        const auto web = QMessageBox::StandardButton(MessageDialog::WebDownload);
        if (MessageDialog::showError(top, kTitle, text, help | web, web) == MessageDialog::WebDownload)
            Launcher::openNetworkUrl(QUrl(realUrl));
    }
}

void TaskList::folderClicked(CTask task)
{
    selectOrder(task.orderSn);
    if (TaskActions::resultFolderPresent(task)) {
        Launcher::openFolder(task.SavePath);
        return;
    }
    // The results are gone: the task can be downloaded again.
    m_actions->forgetDownloadedResults(task.orderSn);
    Launcher::openFolder(UserSettings::instance()->resultPath());
}
