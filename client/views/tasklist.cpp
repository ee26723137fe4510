/*
 * Shows the session's tasks of one type as a list and is where the user acts on them. A TaskTab
 * model over the TaskBoard feeds a QListView, and TaskRowDelegate draws the rows. A single live
 * TaskName_Column sits over the row under the mouse and takes that row's button clicks. The
 * right-click menu and those buttons act through TaskUseCases, and details and other features are
 * asked for by signal. m_menuIndex holds the row being acted on. Each modal question runs a nested
 * event loop, so afterwards the page checks that it still exists and finds the task again by its
 * order number.
 */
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
#include "client/views/tasklistview.h"
#include "client/views/taskname_column.h"
#include "client/views/taskrowdelegate.h"
#include "platform/launcher.h"

#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

const QString kTitle = QStringLiteral("提示");

// Any other answer, No among them, counts as a refusal.
bool confirmed(int result)
{
    // "确定" of the Yes flag answers 1, or 2 with the check box ticked.
    return result == 1 || result == 2;
}

} // namespace

// Passing the same object twice is a no-op, so its signals are never connected twice to this page.
// Only this page's connections to the old object are dropped.
void TaskList::setResultDownloads(ResultDownloads *downloads)
{
    if (m_downloads == downloads)
        return;
    if (m_downloads)
        disconnect(m_downloads, nullptr, this, nullptr);
    m_downloads = downloads;
    // Runs before the null check, so clearing the downloads also reaches the use cases and no
    // download starts through them.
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
    // Comes before buildHoverRow, whose queued connections carry their arguments through the event
    // queue.
    registerCoreMetaTypes();
    Skin::ensureReady();
    buildForm();
    buildHoverRow();
    buildMenu();
    // Must follow buildForm and buildHoverRow: its handlers use m_view, m_delegate and m_hover.
    followTab();
    Skin::apply(this, QStringLiteral("TaskList"));
    showEmptyView(true);
}

TaskList::~TaskList() = default;

// Stacks the list and the empty notice in one vertical layout; showEmptyView keeps exactly one of
// them visible.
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
    // The skin styles the view by its old name.
    m_view = new TaskListView(widget_left);
    m_view->setObjectName(QStringLiteral("listWidget"));
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_delegate = new TaskRowDelegate(m_view);
    m_view->setItemDelegate(m_delegate);
    m_view->setMouseTracking(true);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With per-pixel scrolling each single step moves 20 pixels.
    m_view->verticalScrollBar()->setSingleStep(20);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFrameShape(QFrame::NoFrame);
    leftLayout->addWidget(m_view);
    layout->addWidget(widget_left);

    widget_notask = new QWidget(this);
    widget_notask->setObjectName(QStringLiteral("widget_notask"));
    auto *emptyLayout = new QVBoxLayout(widget_notask);
    lblnotask = new QLabel(widget_notask);
    lblnotask->setObjectName(QStringLiteral("lblnotask"));
    lblnotask->setMinimumSize(342, 265);
    // The stretches split spare height 1:2, so with 300 pixels to spare the label gets 100 above
    // it and 200 below it.
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(lblnotask, 0, Qt::AlignCenter);
    emptyLayout->addStretch(2);
    layout->addWidget(widget_notask);

    connect(m_view, &QListView::customContextMenuRequested, this, &TaskList::listWidgetRightClicked);
    connect(m_view, &QListView::doubleClicked, this, &TaskList::doubleClicked);
    // entered only fires because mouse tracking is on; it moves the live row onto the row under
    // the mouse.
    connect(m_view, &QListView::entered, this, &TaskList::coverRow);
    // eventFilter handles the viewport's Leave and Resize events.
    m_view->viewport()->installEventFilter(this);
    // Scrolling moves the rows under a mouse that stays put.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &TaskList::followMouse);
    connect(m_delegate, &TaskRowDelegate::rowsAnimated, this, &TaskList::repaintAnimatedRows);
}

// The live row is a child of the viewport, so the visualRect of a row places it directly. It does
// not move by itself when the list scrolls, which is why scrolling calls followMouse.
void TaskList::buildHoverRow()
{
    m_hover = new TaskName_Column(m_view->viewport());
    m_hover->setObjectName(QStringLiteral("hoverRow"));
    m_hover->hide();
    // Lets eventFilter see the mouse leave the live row itself.
    m_hover->installEventFilter(this);
    // Queued: the slots run modal dialogs, which must not run inside the
    // row's own click handling - the row may be moved or removed by an
    // update delivered meanwhile.
    connect(m_hover, &TaskName_Column::btndownClick, this, &TaskList::downClicked, Qt::QueuedConnection);
    connect(m_hover, &TaskName_Column::btnfolderClick, this, &TaskList::folderClicked, Qt::QueuedConnection);
    connect(m_hover, &TaskName_Column::btnenterClick, this, &TaskList::enterCliecked, Qt::QueuedConnection);
    connect(m_hover, &TaskName_Column::btnpreviewClick, this, &TaskList::PreviewClick, Qt::QueuedConnection);
    connect(m_hover, &TaskName_Column::btnsharewxClick, this, &TaskList::ShareWxClick, Qt::QueuedConnection);
}

// Builds one button per MenuEntry once; listWidgetRightClicked then picks which of them to show.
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
    // Row i must describe the entry whose MenuEntry value is i, since the buttons and actions are
    // looked up by that value.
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
    // Before the view's selection model hears of a removal: the current row
    // it then moves is no choice of the user's.
    connect(m_tab, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { m_removingRows = true; });
    // The flag's connection must come before setModel, because the view and its selection model
    // connect to the same signal during setModel and slots run in connection order.
    m_view->setModel(m_tab);
    // The selection model exists only after setModel.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, &TaskList::mycurrentItemChanged);
    // Every row change ends the removal window, decides the empty view again and moves the live
    // row back under the mouse.
    const auto rowsMoved = [this] {
        m_removingRows = false;
        showEmptyView(m_tab->rowCount() == 0);
        followMouse();
    };
    connect(m_tab, &QAbstractItemModel::rowsRemoved, this, rowsMoved);
    connect(m_tab, &QAbstractItemModel::rowsInserted, this, rowsMoved);
    connect(m_tab, &QAbstractItemModel::modelReset, this, rowsMoved);
    connect(m_tab, &QAbstractItemModel::layoutChanged, this, rowsMoved);
    // Refreshes the live row only when its row lies in the changed range. With rows 3 to 5
    // changed, a covered row 4 is refreshed and a covered row 7 is not.
    connect(m_tab, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        const QModelIndex covered = m_delegate->covered();
        if (covered.isValid() && covered.row() >= from.row() && covered.row() <= to.row())
            refreshCoveredRow();
    });
}

void TaskList::showEmptyView(bool empty)
{
    widget_left->setVisible(!empty);
    m_view->setVisible(!empty);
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

// Drops the menu row, because the rows of the new type replace those shown.
void TaskList::switchType(int type)
{
    m_menuIndex = QPersistentModelIndex();
    m_tab->switchType(type);
    showEmptyView(m_tab->rowCount() == 0);
}

int TaskList::currentRow() const
{
    return m_view->currentIndex().row();
}

void TaskList::setCurrentRow(int row)
{
    m_view->setCurrentIndex(m_tab->index(row, 0));
}

// Rows not laid out have an empty rectangle, so the delegate then stamps at the default row size.
TaskName_Column *TaskList::rowLook(int row) const
{
    const QModelIndex index = m_tab->index(row, 0);
    if (!index.isValid())
        return nullptr;
    QSize size = m_view->visualRect(index).size();
    if (size.isEmpty())
        size = QSize(TaskName_Column::RowWidth, TaskName_Column::RowHeight);
    return m_delegate->stamp(index, size, index == m_view->currentIndex());
}

// There is only one live row, so any pointer returned earlier now shows this row.
TaskName_Column *TaskList::hoverRow(int row)
{
    const QModelIndex index = m_tab->index(row, 0);
    if (!index.isValid())
        return nullptr;
    coverRow(index);
    return m_hover;
}

// The old row is repainted because the delegate now draws it, no longer hidden under the live row.
// An invalid index uncovers every row.
void TaskList::coverRow(const QModelIndex &index)
{
    const QModelIndex before = m_delegate->covered();
    if (before != index) {
        m_delegate->setCovered(index);
        if (before.isValid())
            m_view->update(before);
    }
    if (!index.isValid()) {
        m_hover->hide();
        return;
    }
    refreshCoveredRow();
    m_hover->show();
}

// The position is taken from visualRect each time, since scrolling, resizing and row changes move
// the row.
void TaskList::refreshCoveredRow()
{
    const QModelIndex index = m_delegate->covered();
    if (!index.isValid())
        return;
    m_hover->setGeometry(m_view->visualRect(index));
    m_hover->setTask(m_tab->taskAt(index.row()));
    m_hover->setSelected(index == m_view->currentIndex());
    m_hover->refresh();
}

// Clears the pending flag first so a later change can schedule another call. A cursor outside the
// viewport, or a hidden viewport, uncovers the row.
void TaskList::coverRowUnderMouse()
{
    m_followPending = false;
    QWidget *viewport = m_view->viewport();
    const QPoint at = viewport->mapFromGlobal(QCursor::pos());
    const bool inside = viewport->isVisible() && viewport->rect().contains(at);
    coverRow(inside ? m_view->indexAt(at) : QModelIndex());
}

// The queued call runs after the current change has been handled, and the flag folds several
// changes before it into one call.
void TaskList::followMouse()
{
    // Only a live row the mouse put there follows it: a change of rows
    // leaves the view alone otherwise. Once, after the change is laid out.
    if (!m_hover->isVisibleTo(m_view) || m_followPending)
        return;
    m_followPending = true;
    QMetaObject::invokeMethod(this, &TaskList::coverRowUnderMouse, Qt::QueuedConnection);
}

// A Leave event only triggers a fresh look at the cursor. If the cursor is still over the
// viewport, for example on the live row, the row under it stays covered.
bool TaskList::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving the live row for the list's margin or another window, or the
    // view altogether, uncovers the row; a resized view moves the rows.
    if ((watched == m_hover || watched == m_view->viewport()) && event->type() == QEvent::Leave)
        coverRowUnderMouse();
    else if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        followMouse();
    return QWidget::eventFilter(watched, event);
}

// Walks down from the top visible row and stops at the first row that starts below the viewport,
// or at the end of the rows, where sibling gives an invalid index. Only rows whose status animates
// are repainted.
void TaskList::repaintAnimatedRows()
{
    const QRect shown = m_view->viewport()->rect();
    for (QModelIndex index = m_view->indexAt(shown.topLeft()); index.isValid();
         index = index.sibling(index.row() + 1, 0)) {
        const QRect rect = m_view->visualRect(index);
        if (rect.top() > shown.bottom())
            break;
        if (TaskRowDelegate::animates(m_tab->taskAt(index.row()).status))
            m_view->update(index);
    }
}

// Callers treat a negative value as meaning the order is not shown in the current tab.
int TaskList::indexOfOrder(const QString &orderSn) const
{
    return m_tab->rowOf(orderSn);
}

// Only the rows of the type shown are copied.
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
    // The list keeps no copy of the task; it shows the task through the board.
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

void TaskList::mycurrentItemChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The view repaints both rows; the live row shows its own state.
    const QModelIndex covered = m_delegate->covered();
    if (covered.isValid() && (covered == current || covered == previous))
        m_hover->setSelected(covered == current);
    // While rows are being removed, the view moves the current row by itself. That move sets no
    // menu row and emits no TaskSelect.
    if (m_removingRows)
        return;
    m_menuIndex = current;
    emit TaskSelect();
}

// A persistent index turns invalid when its row is removed, so a removed task is never acted on.
bool TaskList::menuIndexValid() const
{
    return m_menuIndex.isValid() && m_menuIndex.row() >= 0 && m_menuIndex.column() >= 0
           && m_menuIndex.model() != nullptr;
}

// Closes the menu before any dialog opens. The row is checked against the row count again before
// the task is read.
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

// A click on empty space gives an invalid index and opens no menu. For a Packing task the menu
// holds Info and Cancel Submit. The second entry is then both alternate and last.
void TaskList::listWidgetRightClicked(QPoint pos)
{
    m_menuIndex = m_view->indexAt(pos);
    if (!menuIndexValid() || m_menuIndex.row() >= m_tab->rowCount())
        return;
    const int status = m_tab->taskAt(m_menuIndex.row()).status;

    QList<MenuEntry> entries;
    // Relies on the statuses from Finished to Downloading being contiguous in CTask's order.
    if (status >= CTask::Finished && status <= CTask::Downloading)
        entries = {EntryInfo, EntryJobs, EntryDelete, EntryClear};
    else if (status == CTask::Packing || status == CTask::Uploading)
        entries = {EntryInfo, EntryCancelSubmit};
    else
        entries = {EntryInfo, EntryJobs, EntryCancelRender};

    m_menu->clear();
    for (int i = 0; i < entries.size(); ++i) {
        QPushButton *button = m_buttons[entries.at(i)];
        // Alternate marks odd positions, first marks only the Info entry, and last marks the final
        // entry. Repolishing after each change lets the skin apply the new properties.
        button->setProperty("alternate", i % 2 == 1);
        button->setProperty("first", entries.at(i) == EntryInfo);
        button->setProperty("last", i == entries.size() - 1);
        m_menu->addAction(m_menuActions[entries.at(i)]);
        Skin::repolish(button);
    }
    // The menu opens 25 pixels up and left of the cursor.
    m_menu->popup(QCursor::pos() - QPoint(25, 25));
}

// --- Detail --------------------------------------------------------------------

void TaskList::emitDetail(const QString &orderSn, int index)
{
    // Sends the board's record with its jobs, not a copy held by the caller. taskInfo passes 1,
    // and taskJobs, a double click and the enter button pass 0.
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
    // The top-level window stays valid for as long as the page does.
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
    // The question runs a nested loop in which the page may be deleted. The pointer tells whether
    // it still exists.
    const QPointer<TaskList> alive(this);
    const int answer = MessageDialog::showMessageWithCheck(dialogParent(), kTitle, QStringLiteral("确定要取消当前任务吗?"),
                                                           QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes);
    if (!alive || !confirmed(answer))
        return;

    // "保存效果图" ticked keeps the rendered pictures: IsCancelSave 0.
    const int isCancelSave = answer == 2 ? 0 : 1;
    m_cancelBusy = true;
    m_actions->cancelRendering(task, isCancelSave, this, [this](CancelAnswer answer, int code) {
        // The busy flag is cleared for every answer, so the next press is accepted again.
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
    // Emits the board's current record, not the copy taken before the question.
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

// The button path acts on the current row, and its notices offer Ok and Cancel. The menu path
// offers only Ok.
void TaskList::delTask2()
{
    deleteRow(currentRow(), true);
}

void TaskList::deleteRow(int row, bool fromButton)
{
    const QMessageBox::StandardButtons notice = fromButton ? (QMessageBox::Ok | QMessageBox::Cancel)
                                                           : QMessageBox::StandardButtons(QMessageBox::Ok);
    const QString failed = QStringLiteral("删除任务异常,请重试");
    // With nothing selected currentRow is -1, which gives the failure notice.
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

// Needs a valid menu row even though clearing uses no row.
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
    // Switching to the same type loads its rows again and drops the menu row.
    switchType(m_tab->type());
    emit OnTaskDel();
}

// --- Download and folder -----------------------------------------------------------

void TaskList::selectOrder(const QString &orderSn)
{
    const int at = indexOfOrder(orderSn);
    if (at >= 0)
        setCurrentRow(at);
}

void TaskList::downClicked(CTask task)
{
    selectOrder(task.orderSn);
    // The answer comes back later through downloadAnswered, after the payment check.
    m_actions->startTaskDownload(task.orderSn, this,
                                 [this](const DownloadOutcome &outcome) { downloadAnswered(outcome); });
}

void TaskList::downloadAnswered(const DownloadOutcome &outcome)
{
    // Started, NotStarted and Gone leave nothing for this page to show. NothingToFetch reports the
    // board's current record as if the download had ended.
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

// The job is ignored; the notice is about the whole task.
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
    // Without an address the dialog offers help and cancel. With an address, choosing web download
    // opens that address in the browser.
    if (realUrl.isEmpty()) {
        MessageDialog::showError(top, kTitle, text, help | QMessageBox::Cancel, help);
    } else {
        const auto web = QMessageBox::StandardButton(MessageDialog::WebDownload);
        if (MessageDialog::showError(top, kTitle, text, help | web, web) == MessageDialog::WebDownload)
            Launcher::openNetworkUrl(QUrl(realUrl));
    }
}

// Selects the row first so the list shows which task the folder belongs to.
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
