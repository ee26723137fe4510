/*
 * A page for one task that slides in once: a TaskName_Column header, a job tab of JobCard tiles,
 * and a detail tab of caption and value labels, plus a right-click job menu and a scene-file menu.
 * The page binds to the task's TaskBoard row through m_row. The board's dataChanged and
 * rowsInserted signals lead to followBoard, which redraws either the whole page through showPage
 * and fillPage or only the header and the changed cards. User actions go to TaskUseCases, whose
 * answers come back through callbacks here. Downloads started here are remembered in m_startedHere
 * so that this page reports only their completions and errors.
 */
#include "client/views/taskdetail.h"

#include "client/core/usersettings.h"
#include "client/core/displaytext.h"
#include "client/shell/custommenu.h"
#include "client/shell/floatdialog.h"
#include "client/shell/messagedialog.h"
#include "client/shell/skin.h"
#include "client/tracking/resultdownloads.h"
#include "client/tracking/taskactions.h"
#include "client/tracking/taskboard.h"
#include "client/tracking/taskusecases.h"
#include "client/views/jobcard.h"
#include "client/views/nofocusdelegate.h"
#include "client/views/qrcodeimage.h"
#include "client/views/sharejob.h"
#include "client/download/sharepictures.h"
#include "client/shell/modalseam.h"
#include "client/views/taskname_column.h"
#include "platform/launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEasingCurve>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

const QString kTitle = QStringLiteral("提示");

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Names and settings come from the plug-in and the service: never mark-up.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *makeMenuButton(const char *name, const QString &text)
{
    // Made without a parent; the QWidgetAction that takes it as default widget owns it. The fixed
    // 112x36 size gives every menu entry the same size.
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(112, 36);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void setMenuLook(QPushButton *button, bool first, bool last, bool alternate)
{
    // These dynamic properties tell the skin where the entry sits in the shown menu. Re-polishing
    // makes property-based style rules apply again after a change.
    button->setProperty("first", first);
    button->setProperty("last", last);
    button->setProperty("alternate", alternate);
    Skin::repolish(button);
}

int indexOfJob(const CTask &task, const QString &jobId)
{
    // Linear search by JobId that returns -1 when the task has no such job; every caller checks
    // for -1 before indexing.
    for (int i = 0; i < task.jobs.size(); ++i) {
        if (task.jobs.at(i).JobId == jobId)
            return i;
    }
    return -1;
}

} // namespace

TaskDetail::TaskDetail(TaskBoard *board, QWidget *parent)
    : QWidget(parent)
    , m_board(board)
    , m_useCases(new TaskUseCases(board, this))
{
    registerCoreMetaTypes();
    Skin::ensureReady();
    setObjectName(QStringLiteral("taskDetail"));
    // Closing deletes the page, which is why code that runs after a modal dialog checks a QPointer
    // before touching members.
    setAttribute(Qt::WA_DeleteOnClose);
    buildForm();
    buildMenus();
    Skin::apply(this, QStringLiteral("TaskDetail"));
    m_tabs->setCurrentWidget(tab_child);
    connect(board, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        // Only a change whose row range covers the bound row matters. For example, a change over
        // rows 3 to 5 refreshes a page bound to row 4 and is ignored by one bound to row 7. An
        // invalid m_row ignores every change until rowsInserted rebinds it.
        if (m_row.isValid() && m_row.row() >= from.row() && m_row.row() <= to.row())
            followBoard();
    });
    // The task's row left the board (deleted, or its submission ended) and
    // came back: the page binds to it again.
    connect(board, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // Rebinding needs an unbound page and a known order number; an empty orderSn would match
        // no board row.
        if (m_row.isValid() || m_task.orderSn.isEmpty())
            return;
        const int row = m_board->rowOf(m_task.orderSn);
        // Only an insertion whose range covers the task's row rebinds the page.
        if (row >= first && row <= last) {
            m_row = m_board->index(row);
            followBoard();
        }
    });
}

void TaskDetail::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Slides in once, from where its parent's layout put it: at construction
    // neither its place nor the width of its area is known yet.
    if (!m_slidIn) {
        m_slidIn = true;
        slideIn();
    }
}

TaskDetail::~TaskDetail() = default;

void TaskDetail::buildForm()
{
    // No margins or spacing, so the header sits directly on the tabs.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    taskwidget = new TaskName_Column(this);
    taskwidget->setObjectName(QStringLiteral("taskwidget"));
    taskwidget->setInteractive(false);
    taskwidget->setFixedHeight(TaskName_Column::RowHeight);
    layout->addWidget(taskwidget);
    // Queued, as for the menu entries, because these handlers start downloads, open folders or pop
    // up the scene menu. The preview and share signals are connected directly.
    connect(taskwidget, &TaskName_Column::btndownClick, this, &TaskDetail::downTaskClicked, Qt::QueuedConnection);
    connect(taskwidget, &TaskName_Column::btnfolderClick, this, &TaskDetail::folderClicked, Qt::QueuedConnection);
    connect(taskwidget, &TaskName_Column::btndownmodelClick, this, &TaskDetail::modelClicked, Qt::QueuedConnection);
    connect(taskwidget, &TaskName_Column::btnpreviewClick, this, &TaskDetail::PreviewClick);
    connect(taskwidget, &TaskName_Column::btnsharewxClick, this, &TaskDetail::ShareWxClick);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(m_tabs, 1);

    tab_child = new QWidget;
    tab_child->setObjectName(QStringLiteral("tab_child"));
    auto *childLayout = new QVBoxLayout(tab_child);
    childLayout->setContentsMargins(0, 0, 0, 0);
    auto *frame_job = new QFrame(tab_child);
    frame_job->setObjectName(QStringLiteral("frame_job"));
    auto *jobLayout = new QVBoxLayout(frame_job);
    jobLayout->setContentsMargins(8, 8, 0, 0);
    childLayout->addWidget(frame_job);

    listwidgetJob = new QListWidget(frame_job);
    listwidgetJob->setObjectName(QStringLiteral("listwidgetJob"));
    listwidgetJob->setViewMode(QListView::IconMode);
    listwidgetJob->setFlow(QListView::LeftToRight);
    listwidgetJob->setWrapping(true);
    listwidgetJob->setResizeMode(QListView::Adjust);
    listwidgetJob->setMovement(QListView::Static);
    listwidgetJob->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listwidgetJob->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listwidgetJob->setContextMenuPolicy(Qt::CustomContextMenu);
    listwidgetJob->setItemDelegate(new NoFocusDelegate(listwidgetJob));
    listwidgetJob->setFrameShape(QFrame::NoFrame);
    jobLayout->addWidget(listwidgetJob);
    connect(listwidgetJob, &QListWidget::customContextMenuRequested, this, &TaskDetail::tableWidgetRightClicked);
    // Scrolling the job list to its bottom loads the cards not yet created.
    connect(listwidgetJob->verticalScrollBar(), &QScrollBar::valueChanged, this,
        &TaskDetail::TableWidgetVScrollBarValueChange);

    tab_detail = new QWidget;
    tab_detail->setObjectName(QStringLiteral("tab_detail"));
    auto *detailLayout = new QVBoxLayout(tab_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    auto *frame_detail = new QFrame(tab_detail);
    frame_detail->setObjectName(QStringLiteral("frame_detail"));
    detailLayout->addWidget(frame_detail);

    // A caption's object name, its value label's object name, the caption text, and the member
    // into which the value label is stored.
    struct Pair
    {
        const char *caption;
        const char *value;
        QString text;
        QLabel **label;
    };
    const Pair pairs[] = {
        {"_lblordersn", "lblordersn", QStringLiteral("订单编号"), &lblordersn},
        {"_lblsize", "lblsize", QStringLiteral("文件大小"), &lblsize},
        {"_lbltasktype", "lbltasktype", QStringLiteral("任务类型"), &lbltasktype},
        {"_lblframes", "lblframes", QStringLiteral("序列帧"), &lblframes},
        {"_lblfile", "lblfile", QStringLiteral("渲染文件"), &lblfile},
        {"_lblresolution", "lblresolution", QStringLiteral("分辨率"), &lblresolution},
        {"_lblbillingmode", "lblbillingmode", QStringLiteral("计费标准"), &lblbillingmode},
        {"_lblcameras", "lblcameras", QStringLiteral("摄像机"), &lblcameras},
        {"_lblrenderway", "lblrenderway", QStringLiteral("渲染方式"), &lblrenderway},
        {"_lblrenderid", "lblrenderid", QStringLiteral("色彩通道"), &lblrenderid},
        {"_lblao", "lblao", QStringLiteral("AO图"), &lblao},
        {"_lblsubmittime", "lblsubmittime", QStringLiteral("提交时间"), &lblsubmittime},
    };
    // Rows are 36 px apart from y = 24, so the twelfth pair sits at 24 + 11*36 = 420.
    int y = 24;
    for (const Pair &pair : pairs) {
        QLabel *caption = makeLabel(frame_detail, pair.caption, pair.text);
        caption->setGeometry(40, y, 90, 24);
        QLabel *value = makeLabel(frame_detail, pair.value);
        value->setGeometry(140, y, 600, 24);
        *pair.label = value;
        y += 36;
    }
    // Fixed texts that fillPage never changes.
    lbltasktype->setText(QStringLiteral("Max文件"));
    lblbillingmode->setText(QStringLiteral("按渲染时长"));
    btncopy = new QPushButton(QStringLiteral("复制到粘贴板"), frame_detail);
    btncopy->setObjectName(QStringLiteral("btncopy"));
    btncopy->setCursor(Qt::PointingHandCursor);
    btncopy->setFocusPolicy(Qt::NoFocus);
    // Placed on the order-number row; fillPage moves it sideways to follow the number's width.
    btncopy->setGeometry(300, 24, 96, 24);
    connect(btncopy, &QPushButton::clicked, this, &TaskDetail::on_btncopy_clicked);

    // The job tab is added first, at index 0, which is where fillPage puts it back after removing
    // it.
    m_tabs->addTab(tab_child, QStringLiteral("子任务"));
    m_tabs->addTab(tab_detail, QStringLiteral("任务详情"));
}

void TaskDetail::buildMenus()
{
    m_menu = new CustomMenu(this);
    m_menu->setObjectName(QStringLiteral("RightMenu"));
    struct Entry
    {
        const char *name;
        QString text;
        void (TaskDetail::*slot)();
    };
    // m_actions and m_buttons are later indexed by MenuEntry values in tableWidgetRightClicked, so
    // this table's order is the order of those values.
    const Entry entries[EntryCount] = {
        {"btncanceljob", QStringLiteral("取消任务"), &TaskDetail::cancel},
        {"btndownjob", QStringLiteral("下载文件"), &TaskDetail::down},
        {"btnsharejob", QStringLiteral("分享..."), &TaskDetail::share},
    };
    for (int i = 0; i < EntryCount; ++i) {
        QPushButton *button = makeMenuButton(entries[i].name, entries[i].text);
        auto *action = new QWidgetAction(this);
        action->setDefaultWidget(button); // the action owns the button
        // Queued: the entries run blocking requests and dialogs, which must
        // not run inside the menu's own click handling.
        connect(button, &QPushButton::clicked, this, entries[i].slot, Qt::QueuedConnection);
        m_actions[i] = action;
        m_buttons[i] = button;
    }

    // The scene menu always shows both entries, so their looks are set once here rather than per
    // popup.
    m_sceneMenu = new CustomMenu(this);
    m_sceneMenu->setObjectName(QStringLiteral("downmodelMenu"));
    QPushButton *downModel = makeMenuButton("btndownmodel", QStringLiteral("下载模型文件"));
    setMenuLook(downModel, true, false, false);
    QPushButton *delModel = makeMenuButton("btndelmodel", QStringLiteral("清除模型文件"));
    setMenuLook(delModel, false, true, true);
    for (QPushButton *button : {downModel, delModel}) {
        auto *action = new QWidgetAction(this);
        action->setDefaultWidget(button);
        m_sceneMenu->addAction(action);
    }
    // Direct connections: these slots only hide the menu and emit a signal.
    connect(downModel, &QPushButton::clicked, this, &TaskDetail::downmodel);
    connect(delModel, &QPushButton::clicked, this, &TaskDetail::delmodel);
}

void TaskDetail::slideIn()
{
    // Animates this widget's pos. The animation is parented to the page and deleted when it stops,
    // so nothing else has to free it.
    auto *animation = new QPropertyAnimation(this, "pos", this);
    animation->setDuration(500);
    animation->setLoopCount(1);
    animation->setEasingCurve(QEasingCurve::OutBounce);
    const int x = pos().x();
    const int y = pos().y();
    // The page starts one full width to the right and reaches its place at 70% of the 500 ms. It
    // then moves 2 px left, 2 px right, and settles back.
    animation->setKeyValueAt(0, QPoint(x + width(), y));
    animation->setKeyValueAt(0.7, QPoint(x, y));
    animation->setKeyValueAt(0.8, QPoint(x - 2, y));
    animation->setKeyValueAt(0.9, QPoint(x + 2, y));
    animation->setKeyValueAt(1, QPoint(x, y));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TaskDetail::setResultDownloads(ResultDownloads *downloads)
{
    // The same source returns early so its signals are not connected twice, which would report
    // each event twice.
    if (m_downloads == downloads)
        return;
    if (m_downloads)
        disconnect(m_downloads, nullptr, this, nullptr);
    m_downloads = downloads;
    m_useCases->setResultDownloads(downloads);
    // A null source is passed to the use cases as well, and nothing is connected.
    if (!downloads)
        return;
    connect(downloads, &ResultDownloads::OnTaskDownCompleted, this, &TaskDetail::taskDownCompleted);
    connect(downloads, &ResultDownloads::OnTaskDownError, this, &TaskDetail::downError);
}

// --- The page ---------------------------------------------------------------

void TaskDetail::setTask(const CTask &task)
{
    m_tabs->setCurrentWidget(tab_child);
    m_task = task;
    // The board gets the task first so rowOf can find it. When a row is found, the board's copy
    // replaces the argument, and the page shows what the board holds.
    m_board->showTask(task);
    const int row = m_board->rowOf(task.orderSn);
    // When no row is found, m_row stays invalid and the page shows the passed task unbound until
    // rowsInserted finds it.
    m_row = row < 0 ? QPersistentModelIndex() : QPersistentModelIndex(m_board->index(row));
    if (m_row.isValid())
        m_task = m_board->taskAt(row);
    taskwidget->setTask(m_task);
    taskwidget->refresh();
    fillPage();
}

void TaskDetail::refreshTask(const CTask &task)
{
    // The board's row follows the task, and the page follows the row (a
    // record without an order number is no task: the board keeps none).
    if (task.orderSn == m_task.orderSn)
        m_board->showTask(task);
}

void TaskDetail::showPage(const CTask &task)
{
    // An update without jobs (a task row alone) keeps the jobs shown.
    CTask fresh = task;
    if (fresh.jobs.isEmpty() && !m_task.jobs.isEmpty() && fresh.orderSn == m_task.orderSn) {
        fresh.jobs = m_task.jobs;
        fresh.jobsLoaded = m_task.jobsLoaded;
    }
    m_task = fresh;
    fillPage();
}

void TaskDetail::followBoard()
{
    const CTask &fresh = m_board->taskAt(m_row.row());
    // Job lists count as the same when they have equal length and equal JobIds position by
    // position. The same two jobs in swapped order are therefore not the same and redraw the whole
    // page.
    bool sameJobs = fresh.jobs.size() == m_task.jobs.size();
    for (int i = 0; sameJobs && i < fresh.jobs.size(); ++i)
        sameJobs = fresh.jobs.at(i).JobId == m_task.jobs.at(i).JobId;
    // A board copy without jobs never replaces the shown list; it falls through to the header-only
    // path.
    if (!sameJobs && !fresh.jobs.isEmpty()) {
        showPage(fresh);
        return;
    }
    // The same jobs: the header, and the cards whose job changed.
    const CTask before = m_task;
    m_task = fresh;
    if (fresh.jobs.isEmpty()) {
        m_task.jobs = before.jobs;
        m_task.jobsLoaded = before.jobsLoaded;
    }
    taskwidget->setTask(m_task);
    taskwidget->refresh();
    // A card is redrawn only when status, download percent or path of the job at the same position
    // differs. The loop stops at the shorter of the two lists.
    for (int i = 0; i < m_task.jobs.size() && i < before.jobs.size(); ++i) {
        const CJob &now = m_task.jobs.at(i);
        const CJob &was = before.jobs.at(i);
        if (now.Status != was.Status || now.downloadPercent != was.downloadPercent || now.Path != was.Path)
            showJobOnCard(now);
    }
}

QString TaskDetail::sizeText(const QString &fileSize)
{
    // Text that is not a number gives 0, so the result is "0B".
    double value = fileSize.toDouble();
    static const char *const units[] = {"KB", "MB", "GB"};
    int divisions = 0;
    // Each pass divides by 1024, at most three times. For example, "2097152" becomes 2048 and then
    // 2, with two divisions, giving "2.0MB". "1024" is not above 1024 and stays "1024B".
    while (value > 1024 && divisions < 3) {
        value /= 1024;
        ++divisions;
    }
    if (divisions == 0)
        return QString::number(value, 'g', 6) + QLatin1Char('B');
    return QString::number(value, 'f', 1) + QLatin1String(units[divisions - 1]);
}

QString TaskDetail::framesText(const CTask &task)
{
    // The service's own text wins. Otherwise a single frame 5 gives "5", and frames 1 to 100 give
    // "1-100" from the first and last elements only, so gaps inside the list do not show.
    if (!task.framesString.isEmpty())
        return task.framesString;
    if (task.frames.isEmpty())
        return QString();
    if (task.frames.size() == 1)
        return QString::number(task.frames.first());
    return QStringLiteral("%1-%2").arg(task.frames.first()).arg(task.frames.last());
}

QString TaskDetail::renderWayText(const QString &useVrmap)
{
    // Only "1" and "2" have their own texts; any other value, empty included, gets the third text.
    if (useVrmap == QLatin1String("1"))
        return QStringLiteral("使用本地光子");
    if (useVrmap == QLatin1String("2"))
        return QStringLiteral("先渲光子后渲图");
    return QStringLiteral("硬渲");
}

void TaskDetail::fillPage()
{
    lblordersn->setText(m_task.orderSn);
    // The label is fitted to its text so the copy button lands 15 px past the end of the order
    // number, whatever its length.
    lblordersn->adjustSize();
    btncopy->move(lblordersn->x() + lblordersn->width() + 15, btncopy->y());
    lblsize->setText(sizeText(m_task.fileSize));
    lblframes->setText(framesText(m_task));
    lblfile->setText(DisplayText::shorten(m_task.taskName, FileNameWidth));
    lblfile->setToolTip(m_task.taskName);
    lblcameras->setText(DisplayText::shorten(m_task.cameras.join(QLatin1Char(',')), CamerasWidth));
    lblresolution->setText(QStringLiteral("%1*%2").arg(m_task.width).arg(m_task.height));
    lblrenderway->setText(renderWayText(m_task.useVrmap));
    lblrenderid->setText(m_task.isRenderID == 1 ? QStringLiteral("渲染") : QStringLiteral("不渲染"));
    lblao->setText(m_task.isAO == 1 ? QStringLiteral("渲染") : QStringLiteral("不渲染"));
    lblsubmittime->setText(m_task.orderTime);

    taskwidget->setTask(m_task);
    taskwidget->refresh();

    if (m_task.jobs.isEmpty()) {
        // A count of 2 means the job tab is still present; a task without jobs loses that tab and
        // shows only its details.
        if (m_tabs->count() == 2)
            m_tabs->removeTab(m_tabs->indexOf(tab_child));
        return;
    }
    if (m_tabs->count() == 1)
        m_tabs->insertTab(0, tab_child, QStringLiteral("子任务"));
    load_job();
}

JobCard *TaskDetail::card(int row) const
{
    // Null when the row holds no JobCard; callers check before use.
    return qobject_cast<JobCard *>(listwidgetJob->itemWidget(listwidgetJob->item(row)));
}

JobCard *TaskDetail::cardOf(const QString &jobId) const
{
    for (int row = 0; row < listwidgetJob->count(); ++row) {
        JobCard *jobCard = card(row);
        if (jobCard && jobCard->job().JobId == jobId)
            return jobCard;
    }
    return nullptr;
}

void TaskDetail::appendCard(const CJob &job)
{
    auto *jobCard = new JobCard;
    jobCard->setJob(job);
    jobCard->refresh();
    // Queued, as for the menu entries, because the handlers start downloads, open folders and
    // dialogs, or emit requests.
    connect(jobCard, &JobCard::downClick, this, &TaskDetail::downClicked, Qt::QueuedConnection);
    connect(jobCard, &JobCard::folderClick, this, &TaskDetail::jobfolderClicked, Qt::QueuedConnection);
    connect(jobCard, &JobCard::viewVrayProcess, this, &TaskDetail::viewVrayProcess, Qt::QueuedConnection);
    connect(jobCard, &JobCard::queryClick, this, &TaskDetail::showQueryDialog, Qt::QueuedConnection);
    auto *item = new QListWidgetItem;
    // Every card gets the same fixed size hint, which IconMode wrapping lays out left to right in
    // rows.
    item->setSizeHint(QSize(CardWidth, CardHeight));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    listwidgetJob->addItem(item);
    listwidgetJob->setItemWidget(item, jobCard);
}

void TaskDetail::load_job()
{
    if (listwidgetJob->count() > 0) {
        // Cards follow their job by JobId: a refresh may bring fewer jobs or
        // another order, and the cards must not read past the list.
        for (int row = 0; row < listwidgetJob->count(); ++row) {
            JobCard *jobCard = card(row);
            if (!jobCard)
                continue;
            const int at = indexOfJob(m_task, jobCard->job().JobId);
            // A card whose job is no longer in the task is left as it was.
            if (at < 0)
                continue;
            jobCard->setJob(m_task.jobs.at(at));
            jobCard->refresh();
        }
        return;
    }
    listwidgetJob->clear();
    // On the first fill, m_loadedJobs records how many cards exist so load_job_append adds only
    // jobs beyond them.
    m_loadedJobs = m_task.jobs.size();
    for (const CJob &job : qAsConst(m_task.jobs))
        appendCard(job);
    listwidgetJob->setCurrentRow(m_loadedJobs);
}

void TaskDetail::load_job_append()
{
    // Adds cards only for jobs beyond m_loadedJobs. qMax keeps the count from shrinking when the
    // task now holds fewer jobs.
    for (int i = m_loadedJobs; i < m_task.jobs.size(); ++i)
        appendCard(m_task.jobs.at(i));
    m_loadedJobs = qMax(m_loadedJobs, m_task.jobs.size());
}

void TaskDetail::TableWidgetVScrollBarValueChange(int value)
{
    QScrollBar *bar = listwidgetJob->verticalScrollBar();
    // The bar's signals are blocked while cards are added, since new items can move its maximum
    // and value and call this slot again from inside itself. The earlier blocked state is restored
    // rather than simply cleared.
    const bool wasBlocked = bar->blockSignals(true);
    // Only a scroll to the very bottom adds cards.
    if (value == bar->maximum())
        load_job_append();
    bar->blockSignals(wasBlocked);
}

// --- The job menu ---------------------------------------------------------------

void TaskDetail::tableWidgetRightClicked(QPoint pos)
{
    // The index is kept for the menu entry's slot, which runs later through a queued connection
    // and reads the job again through menuJob.
    m_menuIndex = listwidgetJob->indexAt(pos);
    CJob job;
    if (!m_menuIndex.isValid() || !menuJob(&job))
        return;

    QList<MenuEntry> entries;
    const bool downloadable
        = job.Status == CJob::Rendered || (job.Status == CJob::Cancelled && !job.OssOutput.isEmpty());
    // Processing or Rendering jobs get Cancel only. A Rendered job, or a Cancelled one with
    // output, gets Down plus Share when ShareOk is 1, else Down alone. A Downloaded or Downloading
    // job gets Share when ShareOk is non-zero. Any other status gets no menu.
    if (job.Status == CJob::Processing || job.Status == CJob::Rendering)
        entries = {EntryCancel};
    else if (downloadable)
        entries = m_task.ShareOk == 1 ? QList<MenuEntry> {EntryDown, EntryShare} : QList<MenuEntry> {EntryDown};
    else if ((job.Status == CJob::Downloaded || job.Status == CJob::Downloading) && m_task.ShareOk != 0)
        entries = {EntryShare};
    if (entries.isEmpty())
        return;

    m_menu->clear();
    // Looks follow the position among the shown entries: with Down and Share, Down is first and
    // Share is last and alternate.
    for (int i = 0; i < entries.size(); ++i) {
        setMenuLook(m_buttons[entries.at(i)], i == 0, i == entries.size() - 1, i % 2 == 1);
        m_menu->addAction(m_actions[entries.at(i)]);
    }
    // Pops up a fixed offset up and to the left of the cursor.
    m_menu->popup(QCursor::pos() - QPoint(25, 25));
}

bool TaskDetail::menuJob(CJob *job)
{
    if (!m_menuIndex.isValid() || m_menuIndex.row() < 0 || m_menuIndex.column() < 0 || !m_menuIndex.model())
        return false;
    const int row = m_menuIndex.row();
    // A list row beyond the task's jobs has no job.
    if (row >= m_task.jobs.size())
        return false;
    const JobCard *jobCard = card(row);
    // The job is found through the card's JobId rather than the row, so a card order that differs
    // from m_task.jobs still yields the card's own job. The copy is taken from m_task, not from
    // the card.
    const int at = jobCard ? indexOfJob(m_task, jobCard->job().JobId) : -1;
    if (at < 0)
        return false;
    *job = m_task.jobs.at(at);
    return true;
}

void TaskDetail::selectJob(const QString &jobId)
{
    // When no card has the id, the current selection stays as it was.
    for (int row = 0; row < listwidgetJob->count(); ++row) {
        JobCard *jobCard = card(row);
        if (jobCard && jobCard->job().JobId == jobId) {
            listwidgetJob->setCurrentRow(row);
            return;
        }
    }
}

QWidget *TaskDetail::dialogParent()
{
    // Dialogs and notices are parented to the top-level window that holds the page.
    return window();
}

// --- Cancel -----------------------------------------------------------------------

void TaskDetail::cancel()
{
    // The menu is closed first so it is not left open under the confirmation.
    m_menu->hide();
    CJob job;
    if (!menuJob(&job))
        return;
    // The confirmation runs its own event loop, during which the page may be closed and deleted;
    // alive tells whether it still exists afterwards.
    const QPointer<TaskDetail> alive(this);
    const int answer = MessageDialog::showMessageWithCheck(dialogParent(), kTitle,
        QStringLiteral("确定要取消当前任务吗?"), QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes);
    // Only answers 1 and 2 continue; any other answer, such as No or closing the box, cancels
    // nothing.
    if (!alive || (answer != 1 && answer != 2))
        return;
    // "保存效果图" ticked keeps the rendered pictures: IsCancelSave 0.
    cancelJob(job, answer == 2 ? 0 : 1);
}

void TaskDetail::cancelJob(CJob job, int IsCancelSave)
{
    // One request at a time: presses while it runs are ignored.
    if (m_cancelBusy)
        return;
    m_cancelBusy = true;
    m_useCases->cancelJob(job.JobId, IsCancelSave, this, [this](CancelAnswer answer, int code) {
        // Cleared on every answer before the notice, so the next press is accepted again.
        m_cancelBusy = false;
        switch (answer) {
        case CancelAnswer::Started:
            FloatDialog::notify(dialogParent(), 0, QStringLiteral("正在取消..."));
            break;
        case CancelAnswer::AlreadyCancelling:
            FloatDialog::notify(dialogParent(), -1, QStringLiteral("任务正在取消，请稍候"));
            break;
        case CancelAnswer::NetworkFailure:
            FloatDialog::notify(dialogParent(), -1, QStringLiteral("网络异常,请重试"));
            break;
        case CancelAnswer::Refused:
            FloatDialog::notify(dialogParent(), -1, QStringLiteral("任务取消失败,错误代码:") + QString::number(code));
            break;
        }
    });
}

// --- Downloads -----------------------------------------------------------------------

void TaskDetail::down()
{
    m_menu->hide();
    CJob job;
    // The menu's download takes the same path as a card's download button.
    if (menuJob(&job))
        downClicked(job);
}

void TaskDetail::downClicked(CJob job)
{
    selectJob(job.JobId);
    startJobDownload(job.JobId);
}

void TaskDetail::startJobDownload(const QString &jobId)
{
    // The page's task is on the board from setTask() on.
    if (m_useCases->startJobDownload(m_task.orderSn, jobId).kind == DownloadOutcome::Started)
        m_startedHere.insert(jobId);
}

void TaskDetail::downTaskClicked()
{
    // The answer arrives later through the callback, with this page as context.
    m_useCases->startTaskDownload(m_task.orderSn, this,
                                 [this](const DownloadOutcome &outcome) { downloadAnswered(outcome); });
}

void TaskDetail::downloadAnswered(const DownloadOutcome &outcome)
{
    // The page may have switched tasks while the request ran; an outcome for another order is
    // dropped.
    if (outcome.orderSn != m_task.orderSn)
        return;
    // Custom button values are cast to StandardButton so they can be combined with the standard
    // ones.
    const auto recharge = QMessageBox::StandardButton(MessageDialog::Recharge);
    const auto help = QMessageBox::StandardButton(MessageDialog::Help);
    switch (outcome.kind) {
    case DownloadOutcome::Started:
        // Every job of a started task download is remembered, so each one's completion or error is
        // reported here.
        for (const QString &jobId : outcome.jobIds)
            m_startedHere.insert(jobId);
        return;
    case DownloadOutcome::NothingToFetch:
    case DownloadOutcome::NotStarted:
    case DownloadOutcome::Gone:
        return;
    case DownloadOutcome::Unpaid:
        MessageDialog::showError(
            dialogParent(), QString(), QStringLiteral("任务欠费请充值"), QMessageBox::Cancel | recharge, recharge);
        return;
    case DownloadOutcome::NetworkError:
        MessageDialog::showError(
            dialogParent(), QString(), QStringLiteral("网络异常:") + outcome.message, help | QMessageBox::Cancel, help);
        return;
    case DownloadOutcome::QueryError:
        MessageDialog::showError(dialogParent(), QString(),
            QStringLiteral("未知异常,异常代码:") + QString::number(outcome.errcode), help | QMessageBox::Cancel, help);
        return;
    }
}

void TaskDetail::showJobOnCard(const CJob &job)
{
    if (JobCard *jobCard = cardOf(job.JobId)) {
        jobCard->setJob(job);
        jobCard->refresh();
    }
}

void TaskDetail::storeJobInTask(const CJob &job)
{
    // Replaces the task's copy of the job in place; a job not in the task is ignored.
    const int at = indexOfJob(m_task, job.JobId);
    if (at >= 0)
        m_task.jobs[at] = job;
}

void TaskDetail::taskDownCompleted(CTask task, CJob job)
{
    // QSet::remove returns whether the id was present, so the check also consumes it, and a second
    // completion for the same job is not emitted again.
    if (task.orderSn != m_task.orderSn || !m_startedHere.remove(job.JobId))
        return;
    emit OnTaskDownNotify(task);
}

void TaskDetail::downError(CTask task, CJob job, int errcode, QString realUrl)
{
    // Errors of downloads the list started are the list's to show.
    if (task.orderSn != m_task.orderSn || !m_startedHere.remove(job.JobId))
        return;
    qCritical("%s", qUtf8Printable(QStringLiteral("job[%1:%2] downError:%3").arg(job.TaskId, job.JobId).arg(errcode)));

    // The board's row changes, and the page with it.
    m_useCases->recordDownloadFailure(task, job);

    QWidget *top = dialogParent();
    // The top window is raised and activated so the error box is seen even when the client is
    // behind other windows.
    top->raise();
    top->activateWindow();
    // Error code -4 gets the same recharge box as an unpaid task download.
    if (errcode == -4) {
        const auto recharge = QMessageBox::StandardButton(MessageDialog::Recharge);
        MessageDialog::showError(
            top, QString(), QStringLiteral("任务欠费请充值"), QMessageBox::Cancel | recharge, recharge);
        return;
    }
    const QString text = QStringLiteral("下载异常,请重试");
    // Without a direct address only help is offered. With one, the box offers a web download that
    // hands realUrl to Launcher::openNetworkUrl.
    if (realUrl.isEmpty()) {
        const auto help = QMessageBox::StandardButton(MessageDialog::Help);
        MessageDialog::showError(top, QString(), text, help | QMessageBox::Cancel, help);
        return;
    }
    const auto web = QMessageBox::StandardButton(MessageDialog::WebDownload);
    if (MessageDialog::showError(top, QString(), text, QMessageBox::Cancel | web, web) == MessageDialog::WebDownload)
        Launcher::openNetworkUrl(QUrl(realUrl));
}

// --- Folders ------------------------------------------------------------------------

void TaskDetail::folderClicked()
{
    if (TaskActions::resultFolderPresent(m_task)) {
        // Results present on disk: the task's own save folder opens.
        Launcher::openFolder(m_task.SavePath);
        return;
    }
    // The results are gone: the task can be downloaded again (the page
    // follows the board's row).
    m_useCases->forgetDownloadedResults(m_task.orderSn);
    // The general result folder opens in place of the missing one.
    Launcher::openFolder(UserSettings::instance()->resultPath());
}

void TaskDetail::jobfolderClicked(CJob job)
{
    selectJob(job.JobId);
    const int at = indexOfJob(m_task, job.JobId);
    if (at < 0)
        return;
    // own is a copy whose address goes to forgetJobDownload, which may rewrite it; wasDownloaded
    // is read before that call.
    CJob own = m_task.jobs.at(at);
    if (!own.Path.isEmpty() && QFile::exists(own.Path)) {
        Launcher::openFolder(own.Path);
        return;
    }
    const bool wasDownloaded = own.Status == CJob::Downloaded;
    m_useCases->forgetJobDownload(m_task.orderSn, own.JobId, &own);
    // The result folder opens only for a job that was marked downloaded and whose card still
    // exists after the call.
    if (!wasDownloaded || !cardOf(own.JobId))
        return;
    Launcher::openFolder(UserSettings::instance()->resultPath());
}

// --- Share, scene, preview, help ------------------------------------------------------

void TaskDetail::share()
{
    m_menu->hide();
    CJob job;
    if (!menuJob(&job))
        return;
    // The job id is captured by value. The answer's bool is not used; an empty address alone means
    // failure.
    m_useCases->requestShareAddress(job.JobId, this, [this, jobId = job.JobId](bool, const QString &address) {
        shareAddressArrived(jobId, address);
    });
}

void TaskDetail::shareAddressArrived(const QString &jobId, const QString &address)
{
    // Taken before any dialog, since message boxes and slots of shareAddressReady run code that
    // may close the page.
    const QPointer<TaskDetail> alive(this);
    if (address.isEmpty()) {
        MessageDialog::showMessage(dialogParent(), QString(), QStringLiteral("分享失败，请重试"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        return;
    }
    // The QR file is written before the card exists because the card reads it in setTask.
    if (!QrCodeImage::writeQrCode(address, SharePictures::qrCodeFile(m_task.taskId))) {
        MessageDialog::showError(dialogParent(), QString(), QStringLiteral("生成分享二维码失败，请重试"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        return;
    }
    emit shareAddressReady(m_task, jobId, address);
    // Checked after the signal, since a connected slot may have closed and deleted the page.
    if (!alive)
        return;
    // The card is parented to the window, not the page, deletes itself when closed, and gets the
    // page's task with just this one job.
    auto *card = new ShareJob(dialogParent());
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->setTask(m_task);
    card->setJobIds({jobId});
    ModalSeam::run(card);
}

void TaskDetail::modelClicked()
{
    m_sceneMenu->popup(QCursor::pos() - QPoint(25, 25));
}

void TaskDetail::downmodel()
{
    // Each scene entry hides its menu and passes the page's task on through a signal.
    m_sceneMenu->hide();
    emit DownModelClick(m_task);
}

void TaskDetail::delmodel()
{
    m_sceneMenu->hide();
    emit DelModelClick(m_task);
}

void TaskDetail::viewVrayProcess(CJob job)
{
    selectJob(job.JobId);
    emit vrayProcessRequested(job);
}

void TaskDetail::renderPreviewEnded(int result)
{
    // Only a result of 1 shows the waiting notice; any other result ends silently.
    if (result == 1)
        FloatDialog::notify(dialogParent(), 0, QStringLiteral("请等待渲染完成..."));
}

void TaskDetail::showQueryDialog()
{
    emit errorHelpRequested();
}

void TaskDetail::on_btncopy_clicked()
{
    // Copies the label's text, which fillPage set to the task's order number.
    QApplication::clipboard()->setText(lblordersn->text());
    FloatDialog::notify(dialogParent(), 0, QStringLiteral("订单号已复制到剪贴板"));
}
