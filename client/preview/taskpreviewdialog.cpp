/*
 * Keeps a three-column grid of cards for the running jobs of one task and feeds them images.
 * setTask rebuilds the grid and, the first time only, starts the poll timer. Each tick asks
 * VrayPollSet for a fetch per shown job, and the results come back through updateVrayImg, which
 * finds the card by job id. m_positions maps each job id to its 1-based position, and that
 * position alone fixes the table cell, so appendCard and removeCard must keep the map and the
 * cells in step. Opening a live view pauses polling until it ends, and cancels from either dialog
 * go through sendCancel one at a time.
 */
#include "client/preview/taskpreviewdialog.h"

#include "client/core/requestrunner.h"

#include "client/preview/jobpreviewcard.h"
#include "client/preview/vraypollset.h"
#include "client/preview/vrayprocessdialog.h"
#include "client/shell/dialogframe.h"
#include "client/shell/floatdialog.h"
#include "client/shell/messagedialog.h"
#include "client/shell/modalseam.h"
#include "client/shell/skin.h"
#include "client/tracking/ctaskaction.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

namespace {

constexpr int Shadow = 26;
constexpr int PanelWidth = 1000;
constexpr int PanelHeight = 700;

} // namespace

TaskPreviewDialog::TaskPreviewDialog(QWidget *parent)
    : QDialog(parent)
    , m_requests(new RequestRunner(this))
{
    registerCoreMetaTypes();
    registerPreviewMetaTypes();
    setObjectName(QStringLiteral("TaskPreviewDialog"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // The panel sits inside a margin of Shadow on every side: 1052 x 752 for the 1000 x 700 panel.
    setFixedSize(PanelWidth + 2 * Shadow, PanelHeight + 2 * Shadow);
    new DialogFrame(this, Shadow, 44);
    buildForm();
    loadStyle();

    // Fetch results are matched to cards by job id in updateVrayImg, so results for jobs no longer
    // in the grid are dropped there.
    m_polls = new VrayPollSet(this);
    connect(m_polls, &VrayPollSet::getVaryImg, this, &TaskPreviewDialog::updateVrayImg);
    m_timer = new QTimer(this);
    m_timer->setInterval(PollMs);
    // The timer is not started here; the first setTask starts it.
    connect(m_timer, &QTimer::timeout, this, &TaskPreviewDialog::tmrStartVrayImg);
}

TaskPreviewDialog::~TaskPreviewDialog()
{
    m_timer->stop();
}

void TaskPreviewDialog::buildForm()
{
    widget_main = new QWidget(this);
    widget_main->setObjectName(QStringLiteral("widget_main"));
    widget_main->setAttribute(Qt::WA_StyledBackground);
    widget_main->setGeometry(Shadow, Shadow, PanelWidth, PanelHeight);

    lbltitle = new QLabel(QStringLiteral("渲染预览"), widget_main);
    lbltitle->setObjectName(QStringLiteral("lbltitle"));
    lbltitle->setTextFormat(Qt::PlainText);
    lbltitle->setGeometry(30, 0, 800, 44);
    btnpreviewclose = new QPushButton(widget_main);
    btnpreviewclose->setObjectName(QStringLiteral("btnpreviewclose"));
    btnpreviewclose->setGeometry(PanelWidth - 44, 10, 24, 24);
    btnpreviewclose->setCursor(Qt::PointingHandCursor);
    btnpreviewclose->setFocusPolicy(Qt::NoFocus);
    btnpreviewclose->setToolTip(QStringLiteral("关闭"));
    connect(btnpreviewclose, &QPushButton::clicked, this, &TaskPreviewDialog::on_btnpreviewclose_clicked);

    m_table = new QTableWidget(widget_main);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    // The three 320-wide columns take 960 of the table's 980 pixels.
    m_table->setGeometry(10, 50, PanelWidth - 20, PanelHeight - 60);
    m_table->setColumnCount(Columns);
    for (int c = 0; c < Columns; ++c)
        m_table->setColumnWidth(c, ColumnWidth);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void TaskPreviewDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("TaskPreviewDialog"));
}

void TaskPreviewDialog::setPollInterval(int ms)
{
    m_timer->setInterval(ms);
}

bool TaskPreviewDialog::isPolling() const
{
    return m_timer->isActive();
}

void TaskPreviewDialog::on_btnpreviewclose_clicked()
{
    m_timer->stop();
    close();
}

QStackedWidget *TaskPreviewDialog::cell(int position) const
{
    if (position < 1)
        return nullptr;
    // Positions run row by row: position 5 is row (5-1)/3 = 1, column (5-1)%3 = 1. A position
    // below 1 gives null, as does a cell without a stacked widget.
    return qobject_cast<QStackedWidget *>(m_table->cellWidget((position - 1) / Columns, (position - 1) % Columns));
}

JobPreviewCard *TaskPreviewDialog::cardAt(int position) const
{
    QStackedWidget *stack = cell(position);
    // Each cell holds a stacked widget whose page 0 is the card; removeCard moves cards between
    // these stacks, not the stacks themselves.
    return stack ? qobject_cast<JobPreviewCard *>(stack->widget(0)) : nullptr;
}

void TaskPreviewDialog::setTask(const CTask &task)
{
    m_task = task;
    // Every card is dropped, so a task that is set again starts from an empty grid, and only its
    // Processing and Rendering jobs get cards back.
    m_table->clearContents();
    m_table->setRowCount(0);
    m_positions.clear();
    for (const CJob &job : qAsConst(m_task.jobs)) {
        if (job.Status == CJob::Processing || job.Status == CJob::Rendering)
            appendCard(job);
    }
    // Only the first setTask starts polling, with an immediate round so the cards need not wait a
    // full period. Later calls leave the running timer alone.
    if (!m_timerStarted) {
        m_timerStarted = true;
        tmrStartVrayImg();
        m_timer->start();
    }
}

void TaskPreviewDialog::appendCard(const CJob &job)
{
    // New cards always go after the last one, so positions stay 1..n without gaps. With 3 cards,
    // the fourth gets position 4 and opens row 1 at column 0.
    const int position = m_positions.size() + 1;
    const int row = (position - 1) / Columns;
    if (row >= m_table->rowCount()) {
        m_table->setRowCount(row + 1);
        m_table->setRowHeight(row, RowHeight);
    }
    auto *card = new JobPreviewCard;
    card->setJob(job);
    // Queued, so the slots run from the event loop after the card's click handling has returned;
    // they open a modal dialog or a message box.
    connect(card, &JobPreviewCard::cancelJob, this, &TaskPreviewDialog::onCancelJob, Qt::QueuedConnection);
    connect(card, &JobPreviewCard::PreviewClicked, this, &TaskPreviewDialog::onPreviewClick, Qt::QueuedConnection);
    auto *stack = new QStackedWidget;
    stack->addWidget(card);
    m_table->setCellWidget(row, (position - 1) % Columns, stack);
    m_positions.insert(job.JobId, position);
}

void TaskPreviewDialog::removeCard(const QString &jobId)
{
    // A job without a card is ignored, so a second removal of the same id does nothing.
    const int position = m_positions.value(jobId, 0);
    if (position == 0)
        return;
    const int count = m_positions.size();
    // When the last card goes, the table is emptied outright instead of shifting cards.
    if (count == 1) {
        m_table->clearContents();
        m_table->setRowCount(0);
        m_positions.clear();
        return;
    }
    QStackedWidget *own = cell(position);
    QWidget *gone = own->widget(0);
    // Page 0 of the freed cell is emptied before the later cards move in, and the card is deleted
    // later from the event loop.
    own->removeWidget(gone);
    gone->deleteLater();
    // Every later card moves one cell back: with 5 cards, removing position 2 moves cards 3, 4 and
    // 5 into cells 2, 3 and 4.
    for (int p = position + 1; p <= count; ++p) {
        QStackedWidget *from = cell(p);
        QWidget *card = from->widget(0);
        from->removeWidget(card);
        cell(p - 1)->addWidget(card);
    }
    // The last cell is now empty, so it is dropped, and the rows shrink to fit count - 1 cards:
    // for 5 cards, (5 - 2) / 3 + 1 = 2 rows.
    m_table->removeCellWidget((count - 1) / Columns, (count - 1) % Columns);
    m_table->setRowCount((count - 2) / Columns + 1);
    m_positions.remove(jobId);
    // Ids after the removed one move down by one, matching the cards that were shifted.
    for (auto it = m_positions.begin(); it != m_positions.end(); ++it) {
        if (it.value() > position)
            --it.value();
    }
}

void TaskPreviewDialog::updateJob(const CJob &job)
{
    // A change of another task's job must not add a card to this grid.
    if (!m_task.taskId.isEmpty() && !job.TaskId.isEmpty() && job.TaskId != m_task.taskId)
        return;
    // A running job without a card gets one at the end, and a shown job that stopped running loses
    // its card. A running job that is already shown is left as it is, so its card keeps the job
    // data it was first given.
    const bool running = job.Status == CJob::Processing || job.Status == CJob::Rendering;
    const bool shown = m_positions.contains(job.JobId);
    if (running && !shown)
        appendCard(job);
    else if (!running && shown)
        removeCard(job.JobId);
}

void TaskPreviewDialog::tmrStartVrayImg()
{
    // One fetch request per shown job; VrayPollSet skips any job whose last fetch still runs.
    for (auto it = m_positions.cbegin(); it != m_positions.cend(); ++it)
        m_polls->poll(it.key());
}

void TaskPreviewDialog::updateVrayImg(CVrayImgInfo info, QString jobid)
{
    // A job that left the grid while its fetch ran has no cell any more.
    if (JobPreviewCard *card = cardAt(positionOf(jobid)))
        card->update(info);
}

void TaskPreviewDialog::onPreviewClick(CJob job)
{
    // Grid polling pauses while the live view polls its job on its own.
    m_timer->stop();
    // The modal run lets events through, so this dialog may be closed and deleted before the run
    // returns; the guard tells whether it was.
    const QPointer<TaskPreviewDialog> alive(this);
    auto *dialog = new VrayProcessDialog(job, window());
    connect(dialog, &VrayProcessDialog::cancelJob, this, &TaskPreviewDialog::CancelJob);
    const int result = ModalSeam::run(dialog);
    if (!alive)
        return;
    // Result 1 is what the live view ends with when the service reports the preview done.
    if (result == 1)
        FloatDialog::notify(window(), 0, QStringLiteral("请等待渲染完成..."));
    // Restarting with the current interval begins a fresh period, so the next grid poll comes one
    // period after the live view closes.
    m_timer->start(m_timer->interval());
}

void TaskPreviewDialog::onCancelJob(QString jobid)
{
    const QPointer<TaskPreviewDialog> alive(this);
    const int answer = MessageDialog::showMessageWithCheck(this, QStringLiteral("提示"),
        QStringLiteral("确定要取消当前任务吗?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Any answer other than 1 or 2 ends here without a request. Answer 1 sends IsCancelSave 1, and
    // answer 2 sends 0.
    if (!alive || (answer != 1 && answer != 2))
        return;
    sendCancel(jobid, answer == 1 ? 1 : 0);
}

void TaskPreviewDialog::CancelJob(CJob job, int IsCancelSave)
{
    sendCancel(job.JobId, IsCancelSave);
}

void TaskPreviewDialog::sendCancel(const QString &jobId, int isCancelSave)
{
    // While a cancel request is in flight, further cancels are dropped, not queued; the flag is
    // cleared when the result comes back.
    if (m_cancelBusy)
        return;
    m_cancelBusy = true;
    // The request lambda captures copies of the id and the flag. The result callback maps the code
    // to a notice: 0 or 1 gives a progress notice, -6 its own message, CTaskAction::NetworkFailure
    // a network notice, and anything else a failure notice with the code.
    m_requests->run([jobId, isCancelSave] { return CTaskAction().cancelJob(jobId, isCancelSave); },
                    [this](int result) {
                        m_cancelBusy = false;
                        if (result == 0 || result == 1)
                            FloatDialog::notify(window(), 0, QStringLiteral("正在取消..."));
                        else if (result == -6)
                            FloatDialog::notify(window(), -1, QStringLiteral("任务正在取消，请稍候"));
                        else if (result == CTaskAction::NetworkFailure)
                            FloatDialog::notify(window(), -1, QStringLiteral("网络异常,请重试"));
                        else
                            FloatDialog::notify(window(), -1,
                                                QStringLiteral("任务取消失败,错误代码:") + QString::number(result));
                    });
}
