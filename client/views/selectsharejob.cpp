/*
 * Shows a task's jobs as JobSelect cells three to a row, keeps the ticked job ids, and turns the
 * selection into a share QR code. setTask must come before the first show, because the show starts
 * fetchPictures. fetchPictures walks m_cells with m_nextFetch and starts one picture address
 * request at a time; each cell's pictureAddressAnswered signal calls it again for the next cell.
 * The share button hands the joined ids to m_requests, and the reply goes to shareAddressArrived,
 * which writes the QR file and accepts. m_closed, set in done, ends both the picture chain and any
 * late share reply.
 */
#include "client/views/selectsharejob.h"

#include "client/core/requestrunner.h"

#include "client/download/sharepictures.h"
#include "client/shell/dialogframe.h"
#include "client/shell/formwidgets.h"
#include "client/shell/messagedialog.h"
#include "client/shell/skin.h"
#include "client/tracking/taskactions.h"
#include "client/views/jobselect.h"
#include "client/views/nofocusdelegate.h"
#include "client/views/qrcodeimage.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

SelectShareJob::SelectShareJob(QWidget *parent)
    : QDialog(parent)
    , m_requests(new RequestRunner(this))
{
    Skin::ensureReady();
    setObjectName(QStringLiteral("SelectShareJob"));
    resize(484, 470);

    // The background sits ShadowWidth in from every edge: 484 - 2*26 = 432 wide and 470 - 2*26 =
    // 418 high, leaving the margin that DialogFrame is given below.
    lblbgwin = FormWidgets::plainLabel(this, "lblbgwin", QRect(26, 26, 432, 418));
    lbltitle = FormWidgets::plainLabel(this, "lbltitle", QRect(26, 26, 432, TitleHeight), QStringLiteral("选择分享的效果图"));
    lbltitle->setAlignment(Qt::AlignCenter);

    btnclose = new QPushButton(this);
    btnclose->setObjectName(QStringLiteral("btnclose"));
    btnclose->setGeometry(424, 43, 16, 16);
    btnclose->setFocusPolicy(Qt::NoFocus);
    btnclose->setAutoDefault(false);
    btnclose->setCursor(Qt::PointingHandCursor);
    connect(btnclose, &QPushButton::clicked, this, &QDialog::reject);

    tableWidget = new QTableWidget(this);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    // Sized for three cells plus 8 px across and two rows plus 6 px down. With more than two rows
    // the table scrolls one row per step, since the horizontal bar is off and vertical scrolling
    // is per item.
    tableWidget->setGeometry(47, 80, 3 * JobSelect::CellWidth + 8, 2 * JobSelect::CellHeight + 6);
    tableWidget->horizontalHeader()->setVisible(false);
    tableWidget->verticalHeader()->setVisible(false);
    tableWidget->setShowGrid(false);
    tableWidget->setFrameShape(QFrame::NoFrame);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setFocusPolicy(Qt::NoFocus);
    tableWidget->setItemDelegate(new NoFocusDelegate(tableWidget));
    tableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    tableWidget->verticalScrollBar()->setSingleStep(1);
    tableWidget->verticalScrollBar()->setTracking(true);
    tableWidget->setColumnCount(ColumnCount);
    for (int c = 0; c < ColumnCount; ++c)
        tableWidget->setColumnWidth(c, JobSelect::CellWidth);

    // Starts at zero and is rewritten by jobClicked on each real change of the selection.
    lbltxt = FormWidgets::plainLabel(this, "lbltxt", QRect(50, 400, 200, 30), QStringLiteral("已选择0张"));
    btnshare = new QPushButton(QStringLiteral("分享"), this);
    btnshare->setObjectName(QStringLiteral("btnshare"));
    btnshare->setGeometry(344, 400, 90, 30);
    btnshare->setCursor(Qt::PointingHandCursor);
    btnshare->setAutoDefault(false);
    connect(btnshare, &QPushButton::clicked, this, &SelectShareJob::on_btnshare_clicked);

    loadStyle();
    // Frameless with a translucent background, so only what the widgets and DialogFrame paint is
    // visible.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_frame = new DialogFrame(this, ShadowWidth, TitleHeight);
}

void SelectShareJob::loadStyle()
{
    Skin::apply(this, QStringLiteral("SelectShareJob"));
}

JobSelect *SelectShareJob::cell(int index) const
{
    // Any index outside the list, negative included, gives nullptr instead of reaching QList::at.
    return index >= 0 && index < m_cells.size() ? m_cells.at(index) : nullptr;
}

void SelectShareJob::setTask(const CTask &task)
{
    m_task = task;
    tableWidget->clearContents();
    m_cells.clear();
    // The picture walk restarts at the first cell of the new list.
    m_nextFetch = 0;
    const int jobs = task.jobs.size();
    // Rows round up. For example, 7 jobs give 7/3 = 2 rows plus one for the remainder, so 3 rows
    // with the last holding one cell; 6 jobs give exactly 2.
    tableWidget->setRowCount(jobs / ColumnCount + (jobs % ColumnCount != 0 ? 1 : 0));
    for (int j = 0; j < jobs; ++j) {
        // Created without a parent; setCellWidget below hands the cell to the table.
        auto *cell = new JobSelect;
        cell->setJob(task.jobs.at(j));
        connect(cell, &JobSelect::onclicked, this, &SelectShareJob::jobClicked);
        // Each cell's answer drives the fetch chain on to the next cell.
        connect(cell, &JobSelect::pictureAddressAnswered, this, &SelectShareJob::fetchPictures);
        // j / ColumnCount is the row and j % ColumnCount the column, so job 4 lands in row 1,
        // column 1.
        tableWidget->setRowHeight(j / ColumnCount, JobSelect::CellHeight);
        tableWidget->setCellWidget(j / ColumnCount, j % ColumnCount, cell);
        m_cells.append(cell);
    }
}

void SelectShareJob::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show starts the chain; hiding and showing again starts nothing new.
    if (m_fetchStarted)
        return;
    m_fetchStarted = true;
    // After the dialog is on screen: every address is a blocking request.
    QTimer::singleShot(0, this, &SelectShareJob::fetchPictures);
}

void SelectShareJob::fetchPictures()
{
    // One address at a time: the next is asked for when a cell has its answer.
    while (!m_closed && m_nextFetch < m_cells.size()) {
        // m_nextFetch moves past the cell before its request starts, so the answer's call resumes
        // with the following cell. For example, with four cells where only cell 1 lacks its
        // picture, the first call skips cell 0, requests cell 1 and leaves m_nextFetch at 2; the
        // answer's call then checks cells 2 and 3 and ends.
        JobSelect *cell = m_cells.at(m_nextFetch++);
        if (!cell || !cell->needsPicture())
            continue;
        cell->DownPreviewImg(cell->job().JobId);
        // Returning keeps a single request in flight; the loop only continues past cells that need
        // nothing or are null.
        return;
    }
}

void SelectShareJob::done(int result)
{
    // accept, reject and the close button all end here. Setting m_closed first stops the fetch
    // chain and turns a late share reply into a no-op.
    m_closed = true;
    QDialog::done(result);
}

void SelectShareJob::jobClicked(QString jobid, bool checked)
{
    // A repeated report of the same state changes nothing.
    if (checked == m_jobIds.contains(jobid))
        return;
    if (checked) {
        // m_count follows m_jobIds.size(), and the list keeps jobs in the order they were ticked.
        ++m_count;
        m_jobIds.append(jobid);
    } else {
        --m_count;
        m_jobIds.removeAll(jobid);
    }
    lbltxt->setText(QStringLiteral("已选择") + QString::number(m_count) + QStringLiteral("张"));
}

void SelectShareJob::on_btnshare_clicked()
{
    // With nothing ticked the user gets a notice and no request is made.
    if (m_jobIds.isEmpty()) {
        MessageDialog::showMessage(this, QString(), QStringLiteral("请先选择要分享的任务"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        return;
    }
    // No second request from a second click while the first runs.
    btnshare->setEnabled(false);
    m_requests->run(
        [jobIds = m_jobIds.join(QLatin1Char(','))] {
            QString address;
            // Any outcome other than Address becomes an empty address, which is the only failure
            // shareAddressArrived checks for.
            if (TaskActions::requestShareAddress(jobIds, &address) != TaskActions::ShareOutcome::Address)
                address.clear();
            return address;
        },
        [this](const QString &address) { shareAddressArrived(address); });
}

void SelectShareJob::shareAddressArrived(const QString &address)
{
    // The dialog has already ended; its button and message boxes are left alone.
    if (m_closed)
        return;
    // Enabled again on every outcome so a failed share can be retried.
    btnshare->setEnabled(true);
    if (address.isEmpty()) {
        MessageDialog::showError(this, QString(), QStringLiteral("分享失败，请重试"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        return;
    }
    if (!QrCodeImage::writeQrCode(address, SharePictures::qrCodeFile(m_task.taskId))) {
        MessageDialog::showError(this, QString(), QStringLiteral("生成分享二维码失败，请重试"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        return;
    }
    // Reached only after both the address and the QR file have succeeded.
    accept();
}
