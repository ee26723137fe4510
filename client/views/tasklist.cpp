#include "client/views/tasklist.h"

#include "client/core/requestrunner.h"

#include "client/core/usersettings.h"
#include "client/shell/custommenu.h"
#include "client/shell/floatdialog.h"
#include "client/shell/messagedialog.h"
#include "client/shell/skin.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/moneycheck.h"
#include "client/tracking/resultdownloads.h"
#include "client/tracking/resultmessage.h"
#include "client/tracking/taskactions.h"
#include "client/views/nofocusdelegate.h"
#include "client/views/taskname_column.h"
#include "platform/launcher.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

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
    if (!downloads)
        return;
    connect(downloads, &ResultDownloads::updateJobStatus, this, [this](const CTask &task) { downloadProgress(task); });
    connect(downloads, &ResultDownloads::OnTaskDownCompleted, this, &TaskList::taskDownCompleted);
    connect(downloads, &ResultDownloads::OnTaskDownError, this, &TaskList::downloadError);
}

TaskList::TaskList(QWidget *parent)
    : QWidget(parent)
    , m_requests(new RequestRunner(this))
{
    registerCoreMetaTypes();
    Skin::ensureReady();
    buildForm();
    buildMenu();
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
    connectListSignals();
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
        m_actions[i] = action;
        m_buttons[i] = button;
    }
}

// --- Paging ------------------------------------------------------------------

void TaskList::connectListSignals()
{
    if (m_listSignalsConnected)
        return;
    connect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &TaskList::ListWidgetVScrollBarValueChange);
    m_listSignalsConnected = true;
}

void TaskList::disconnectListSignals()
{
    disconnect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
    disconnect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
               &TaskList::ListWidgetVScrollBarValueChange);
    m_listSignalsConnected = false;
}

void TaskList::showEmptyView(bool empty)
{
    widget_left->setVisible(!empty);
    m_list->setVisible(!empty);
    widget_notask->setVisible(empty);
}

void TaskList::switchType(int type)
{
    {
        QMutexLocker locker(&m_listMutex);
        disconnectListSignals();
        m_loadedCount = 0;
        m_allLoaded = false;
        m_tasks.clear();
        m_list->clear();
        m_menuIndex = QPersistentModelIndex();
        m_type = type;
        connectListSignals();
    }
    loadNextPage();
}

void TaskList::loadNextPage()
{
    QMutexLocker locker(&m_listMutex);
    disconnectListSignals();
    const int wanted = m_loadedCount == 0 ? FirstPageSize : PageSize;
    const QList<CTask> page = CTaskDB().getTaskPage(m_type, m_loadedCount);
    m_allLoaded = page.size() < wanted;
    const int first = m_tasks.size();
    m_tasks += page;
    showEmptyView(m_tasks.isEmpty());
    for (int i = first; i < m_tasks.size(); ++i)
        insertRow(m_tasks.at(i), i, QStringLiteral("n_%1").arg(i));
    m_loadedCount += page.size();
    connectListSignals();
}

void TaskList::ListWidgetVScrollBarValueChange(int value)
{
    QScrollBar *bar = m_list->verticalScrollBar();
    const bool wasBlocked = bar->blockSignals(true);
    if (value == bar->maximum())
        loadNextPage();
    bar->blockSignals(wasBlocked);
}

TaskName_Column *TaskList::insertRow(const CTask &task, int row, const QString &name)
{
    auto *column = new TaskName_Column;
    column->setObjectName(name);
    column->setTask(task);
    column->refresh();
    auto *item = new QListWidgetItem;
    item->setSizeHint(QSize(TaskName_Column::RowWidth, TaskName_Column::RowHeight));
    m_list->insertItem(row, item);
    m_list->setItemWidget(item, column);
    // Queued: the slots run blocking requests and modal dialogs, which must
    // not run inside the row's own click handling - the row may be removed
    // by an update delivered meanwhile.
    connect(column, &TaskName_Column::btndownClick, this, &TaskList::downClicked, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnfolderClick, this, &TaskList::folderClicked, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnenterClick, this, &TaskList::enterCliecked, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnpreviewClick, this, &TaskList::PreviewClick, Qt::QueuedConnection);
    connect(column, &TaskName_Column::btnsharewxClick, this, &TaskList::ShareWxClick, Qt::QueuedConnection);
    return column;
}

void TaskList::removeRowAt(int row)
{
    m_tasks.removeAt(row);
    delete m_list->takeItem(row);
    --m_loadedCount;
    // The view moved its current row without telling (the signal is off
    // while rows change); let that row look selected.
    if (TaskName_Column *column = rowWidget(m_list->currentRow()))
        column->setSelected(true);
}

int TaskList::indexOfOrder(const QString &orderSn) const
{
    for (int i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks.at(i).orderSn == orderSn)
            return i;
    }
    return -1;
}

void TaskList::replaceAt(int row, const CTask &task)
{
    m_tasks[row] = task;
    if (TaskName_Column *column = rowWidget(row)) {
        column->setTask(task);
        column->refresh();
    }
}

TaskName_Column *TaskList::rowWidget(int row) const
{
    return qobject_cast<TaskName_Column *>(m_list->itemWidget(m_list->item(row)));
}

QList<CTask> TaskList::tasks() const
{
    return m_tasks;
}

// --- Changes from the main window --------------------------------------------

void TaskList::updateTask(const CTask &task)
{
    QMutexLocker locker(&m_listMutex);
    const int at = indexOfOrder(task.orderSn);
    if (at >= 0) {
        replaceAt(at, task);
        return;
    }
    m_tasks.prepend(task);
    ++m_loadedCount;
    insertRow(task, 0, QStringLiteral("n_%1").arg(m_tasks.size()));
    if (m_tasks.size() == 1)
        showEmptyView(false);
}

bool TaskList::fitsType(int type, const CTask &task)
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

void TaskList::showTask(const CTask &task)
{
    // A record without an order number is no task (a lookup that found
    // nothing): it would make a blank row.
    if (task.orderSn.isEmpty())
        return;
    QMutexLocker locker(&m_listMutex);
    const bool fits = fitsType(m_type, task);
    const int at = indexOfOrder(task.orderSn);
    if (at >= 0) {
        if (fits) {
            replaceAt(at, task);
        } else {
            disconnect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
            removeRowAt(at);
            connect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
            showEmptyView(m_tasks.isEmpty());
        }
        return;
    }
    if (!fits)
        return;
    // Rows are in descending order numbers. A task placed beyond the loaded
    // rows is left to paging: inserting it would shift the page offsets and
    // show a row twice.
    int pos = 0;
    while (pos < m_tasks.size() && m_tasks.at(pos).orderSn > task.orderSn)
        ++pos;
    if (pos == m_tasks.size() && !m_allLoaded)
        return;
    m_tasks.insert(pos, task);
    ++m_loadedCount;
    insertRow(task, pos, QStringLiteral("n_%1").arg(m_tasks.size()));
    if (m_tasks.size() == 1)
        showEmptyView(false);
}

void TaskList::removeTask(const CTask &task)
{
    QMutexLocker locker(&m_listMutex);
    disconnect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
    const int at = indexOfOrder(task.orderSn);
    if (at >= 0)
        removeRowAt(at);
    connect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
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
    if (row >= m_tasks.size())
        return false;
    *task = m_tasks.at(row);
    return true;
}

void TaskList::listWidgetRightClicked(QPoint pos)
{
    m_menuIndex = m_list->indexAt(pos);
    if (!menuIndexValid() || m_menuIndex.row() >= m_tasks.size())
        return;
    const int status = m_tasks.at(m_menuIndex.row()).status;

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
        m_menu->addAction(m_actions[entries.at(i)]);
        Skin::repolish(button);
    }
    m_menu->popup(QCursor::pos() - QPoint(25, 25));
}

// --- Detail --------------------------------------------------------------------

void TaskList::emitDetail(const QString &orderSn, int index)
{
    CTask task;
    {
        QMutexLocker locker(&m_listMutex);
        const int at = indexOfOrder(orderSn);
        if (at < 0)
            return;
        task = m_tasks.at(at);
        if (!task.jobsLoaded || task.jobs.isEmpty()) {
            task.jobsLoaded = false;
            CTaskDB().loadJobs(task);
            m_tasks[at].jobs = task.jobs;
            m_tasks[at].jobsLoaded = task.jobsLoaded;
        }
    }
    emit ShowDetail(task, index);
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
    if (m_tasks.isEmpty() || !index.isValid() || index.row() >= m_tasks.size())
        return;
    emitDetail(m_tasks.at(index.row()).orderSn, 0);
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
    m_requests->run(
        [task, isCancelSave] {
            int code = 0;
            const TaskActions::CancelOutcome outcome = TaskActions::cancelRendering(task, isCancelSave, &code);
            return std::make_pair(outcome, code);
        },
        [this](const std::pair<TaskActions::CancelOutcome, int> &result) {
            m_cancelBusy = false;
            switch (result.first) {
            case TaskActions::CancelOutcome::Started:
                FloatDialog::notify(dialogParent(), 0, QStringLiteral("正在取消..."));
                break;
            case TaskActions::CancelOutcome::NetworkFailure:
                FloatDialog::notify(dialogParent(), -1, QStringLiteral("网络异常,请重试"));
                break;
            case TaskActions::CancelOutcome::Refused:
                FloatDialog::notify(dialogParent(), -1,
                                    QStringLiteral("任务取消失败,错误代码:") + QString::number(result.second));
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
    {
        // The submission may have ended while the question was open.
        QMutexLocker locker(&m_listMutex);
        const int at = indexOfOrder(task.orderSn);
        if (at < 0)
            return;
        task = m_tasks.at(at);
    }
    emit OnTaskCancelSubmit(task);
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
    CTask task;
    {
        QMutexLocker locker(&m_listMutex);
        if (row >= 0 && row < m_tasks.size())
            task = m_tasks.at(row);
        else
            row = -1;
    }
    if (row < 0) {
        MessageDialog::showError(dialogParent(), kTitle, failed, QMessageBox::Ok | QMessageBox::Cancel);
        return;
    }
    if (!task.isFinished()) {
        MessageDialog::showError(dialogParent(), kTitle, QStringLiteral("正在处理的任务不能删除"), notice);
        return;
    }
    const QPointer<TaskList> alive(this);
    const int answer = MessageDialog::showMessage(dialogParent(), kTitle, QStringLiteral("确定要删除当前任务吗?"),
                                                  QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes);
    if (!alive || !confirmed(answer))
        return;

    bool removed = false;
    {
        // Rows may have moved while the question was open: find the task again.
        QMutexLocker locker(&m_listMutex);
        const int at = indexOfOrder(task.orderSn);
        if (at >= 0) {
            TaskActions::markDeleted(m_tasks.at(at));
            disconnect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
            removeRowAt(at);
            connect(m_list, &QListWidget::currentItemChanged, this, &TaskList::mycurrentItemChanged);
            removed = true;
        }
    }
    if (!removed) {
        MessageDialog::showError(dialogParent(), kTitle, failed, QMessageBox::Ok | QMessageBox::Cancel);
        return;
    }
    emit OnTaskDel();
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
    TaskActions::clearFinished();
    switchType(m_type);
    emit OnTaskDel();
}

// --- Download and folder -----------------------------------------------------------

void TaskList::selectOrder(const QString &orderSn)
{
    int at;
    {
        QMutexLocker locker(&m_listMutex);
        at = indexOfOrder(orderSn);
    }
    if (at >= 0)
        m_list->setCurrentRow(at);
}

void TaskList::downClicked(CTask task)
{
    selectOrder(task.orderSn);

    auto *check = new MoneyCheck(this);
    connect(check, &MoneyCheck::OnCheckCompleted, this, &TaskList::MoneyNotice);
    connect(check, &MoneyCheck::taskChecked, this, [this, check, orderSn = task.orderSn](bool paid) {
        check->deleteLater();
        if (paid)
            downloadPaid(orderSn);
    });
    check->checkTaskAsync(task.taskId);
}

void TaskList::downloadPaid(const QString &orderSn)
{
    CTask current;
    {
        QMutexLocker locker(&m_listMutex);
        const int at = indexOfOrder(orderSn);
        if (at < 0)
            return; // the task left the list while the check ran
        current = m_tasks.at(at);
    }
    switch (startDownload(current)) {
    case DownloadStart::NothingNeeded:
        TaskActions::finishWithoutDownload(current, m_downloads ? m_downloads->taskFolder(current) : QString());
        downloadProgress(current);
        break;
    case DownloadStart::Started: {
        QMutexLocker locker(&m_listMutex);
        const int at = indexOfOrder(current.orderSn);
        if (at >= 0)
            replaceAt(at, current);
        break;
    }
    case DownloadStart::NotStarted:
        break;
    }
}

TaskList::DownloadStart TaskList::startDownload(CTask &task)
{
    if (!TaskActions::prepareDownload(task))
        return DownloadStart::NothingNeeded;
    if (!m_downloads || !m_downloads->start(task)) {
        qCritical("结果下载未启动:下载模块不可用[订单:%s]", qUtf8Printable(task.orderSn));
        return DownloadStart::NotStarted;
    }
    return DownloadStart::Started;
}

void TaskList::MoneyNotice(ResultMessage *msg)
{
    switch (msg->errcode) {
    case -1:
        return; // paid
    case 0:
        MessageDialog::showError(dialogParent(), QString(), QStringLiteral("任务欠费请充值"),
                                 QMessageBox::Cancel | QMessageBox::StandardButton(MessageDialog::Recharge),
                                 QMessageBox::StandardButton(MessageDialog::Recharge));
        return;
    case 404:
        MessageDialog::showError(dialogParent(), QString(), QStringLiteral("网络异常:") + msg->message,
                                 QMessageBox::Cancel | QMessageBox::Ok, QMessageBox::Ok);
        return;
    default:
        MessageDialog::showError(dialogParent(), QString(),
                                 QStringLiteral("查询异常,异常代码:") + QString::number(msg->errcode),
                                 QMessageBox::Cancel | QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
}

void TaskList::downloadProgress(CTask task)
{
    {
        QMutexLocker locker(&m_listMutex);
        const int at = indexOfOrder(task.orderSn);
        if (at >= 0)
            replaceAt(at, task);
    }
    emit OnTaskDownNotify(task);
}

void TaskList::taskDownCompleted(CTask task, CJob)
{
    emit OnTaskDownNotify(task);
}

void TaskList::downloadError(CTask task, CJob job, int Errocode, QString realUrl)
{
    qCritical("%s", qUtf8Printable(QStringLiteral("job[%1:%2] downError:%3").arg(job.TaskId, job.JobId).arg(Errocode)));

    QWidget *top = dialogParent();
    top->raise();
    top->activateWindow();
    const QString text = QStringLiteral("子任务[镜头:") + job.Camera + QStringLiteral("]下载失败:") + QString::number(Errocode);
    const QPointer<TaskList> alive(this);
    const auto help = QMessageBox::StandardButton(MessageDialog::Help);
    if (realUrl.isEmpty()) {
        MessageDialog::showError(top, kTitle, text, help | QMessageBox::Cancel, help);
    } else {
        const auto web = QMessageBox::StandardButton(MessageDialog::WebDownload);
        if (MessageDialog::showError(top, kTitle, text, help | web, web) == MessageDialog::WebDownload)
            Launcher::openNetworkUrl(QUrl(realUrl));
    }

    TaskActions::recordDownloadFailure(task, job);
    if (alive)
        updateTask(task);
}

void TaskList::folderClicked(CTask task)
{
    selectOrder(task.orderSn);
    if (TaskActions::resultFolderPresent(task)) {
        Launcher::openFolder(task.SavePath);
        return;
    }
    // The results are gone: the task can be downloaded again.
    TaskActions::forgetDownloadedResults(task);
    {
        QMutexLocker locker(&m_listMutex);
        const int at = indexOfOrder(task.orderSn);
        if (at >= 0) {
            m_tasks[at] = task;
            if (TaskName_Column *column = rowWidget(at)) {
                column->setTask(task);
                column->setStatus(task.status, task.progress);
            }
        }
    }
    Launcher::openFolder(UserSettings::instance()->resultPath());
}
