/*
 * Runs the live view of one job. The constructor starts a timer and a near-immediate first poll.
 * Each poll asks the dialog's own VrayPollSet for a fetch of this job, and showVrayImg applies
 * each result to the image, the title and the progress bar, plus the status and time lines parsed
 * by VrayProgressText. A result marked done stops polling and ends the dialog with result 1. A
 * cancel is only emitted as cancelJob after the user confirms; sending the request is left to the
 * receiver.
 */
#include "client/preview/vrayprocessdialog.h"

#include "client/preview/imageview.h"
#include "client/preview/vraypollset.h"
#include "client/preview/vrayprogresstext.h"
#include "client/shell/dialogframe.h"
#include "client/shell/messagedialog.h"
#include "client/shell/skin.h"
#include "client/shell/formwidgets.h"

#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int Shadow = 26;

} // namespace

VrayProcessDialog::VrayProcessDialog(const CJob &job, QWidget *parent)
    : QDialog(parent)
    , m_job(job)
{
    registerPreviewMetaTypes();
    setObjectName(QStringLiteral("VrayProcessDialog"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // The panel plus a Shadow margin on each side: 994 x 742.
    setFixedSize(PanelWidth + 2 * Shadow, PanelHeight + 2 * Shadow);
    new DialogFrame(this, Shadow, 44);
    buildForm();
    loadStyle();

    m_polls = new VrayPollSet(this);
    connect(m_polls, &VrayPollSet::getVaryImg, this, &VrayProcessDialog::showVrayImg);
    m_timer = new QTimer(this);
    m_timer->setInterval(PollMs);
    connect(m_timer, &QTimer::timeout, this, &VrayProcessDialog::updateVrayImg);
    m_timer->start();
    // The first fetch starts 10 ms after construction instead of a full period later.
    QTimer::singleShot(10, this, &VrayProcessDialog::updateVrayImg);
}

VrayProcessDialog::~VrayProcessDialog()
{
    m_timer->stop();
}

void VrayProcessDialog::buildForm()
{
    widget_main = new QWidget(this);
    widget_main->setObjectName(QStringLiteral("widget_main"));
    widget_main->setAttribute(Qt::WA_StyledBackground);
    widget_main->setGeometry(Shadow, Shadow, PanelWidth, PanelHeight);

    lbltitle = FormWidgets::plainLabel(widget_main, "lbltitle", QRect(30, 0, 760, 44), QStringLiteral("实时预览-") + m_job.Camera);
    // Right-aligned: 942 - 44 = 898.
    btnclose = FormWidgets::panelButton(widget_main, "btnclose", QRect(PanelWidth - 44, 10, 24, 24));
    btnclose->setToolTip(QStringLiteral("关闭"));

    frame_img = new QWidget(widget_main);
    frame_img->setObjectName(QStringLiteral("frame_img"));
    frame_img->setAttribute(Qt::WA_StyledBackground);
    frame_img->setGeometry(30, 50, ProgressWidth, 500);
    frame_img->setCursor(QCursor(QPixmap(QStringLiteral(":/Resource/%1/plus.cur").arg(Skin::current())), 16, 16));
    // Centred: 882 / 2 - 12 = 429 for the 24-wide animation.
    lblloading = FormWidgets::plainLabel(frame_img, "lblloading", QRect(ProgressWidth / 2 - 12, 226, 24, 12));
    m_loading
        = new QMovie(QStringLiteral(":/Resource/%1/VrayProcess/handling.gif").arg(Skin::current()), QByteArray(), this);
    m_loading->setScaledSize(QSize(24, 12));
    lblloading->setMovie(m_loading);
    m_loading->start();
    lblloadingtext
        = FormWidgets::plainLabel(frame_img, "lblloadingtext", QRect(0, 244, ProgressWidth, 24), QStringLiteral("正在加载..."));
    lblloadingtext->setAlignment(Qt::AlignCenter);
    // Left interactive, unlike the grid card's view, so the live image can be zoomed and dragged.
    m_view = new ImageView(frame_img);

    lblstatus = FormWidgets::plainLabel(
        widget_main, "lblstatus", QRect(30, 560, ProgressWidth, 22), QStringLiteral("当前任务:正在加载..."));
    progressBar = new QProgressBar(widget_main);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(30, 590, ProgressWidth, 8);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    lbltime = FormWidgets::plainLabel(
        widget_main, "lbltime", QRect(30, 606, 600, 22), QStringLiteral("已消耗时间：--:--:-- / 总时间：--:--:--"));

    btncancel
        = FormWidgets::panelButton(widget_main, "btncancel", QRect(PanelWidth - 30 - 100, 640, 100, 32), QStringLiteral("取消任务"));
    btnback = FormWidgets::panelButton(widget_main, "btnback", QRect(PanelWidth - 30 - 210, 640, 100, 32), QStringLiteral("返回"));
    btnconfirm
        = FormWidgets::panelButton(widget_main, "btnconfirm", QRect(PanelWidth - 30 - 100, 640, 100, 32), QStringLiteral("确认取消"));
    btnback->hide();
    btnconfirm->hide();

    connect(btnclose, &QPushButton::clicked, this, &QDialog::close);
    connect(btncancel, &QPushButton::clicked, this, &VrayProcessDialog::btncancel_clicked);
    connect(btnback, &QPushButton::clicked, this, &VrayProcessDialog::btnback_clicked);
    connect(btnconfirm, &QPushButton::clicked, this, &VrayProcessDialog::btnconfirm_clicked);
}

void VrayProcessDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("VrayProcessDialog"));
}

void VrayProcessDialog::setPollInterval(int ms)
{
    m_timer->setInterval(ms);
}

void VrayProcessDialog::updateVrayImg()
{
    m_polls->poll(m_job.JobId);
}

void VrayProcessDialog::showVrayImg(CVrayImgInfo info, QString jobid)
{
    // Results for any other job id are ignored.
    if (jobid != m_job.JobId)
        return;
    // The done report ends the modal run with 1, which the grid dialog turns into a wait notice;
    // nothing else from that report is shown.
    if (info.done == 1) {
        m_timer->stop();
        done(1);
        return;
    }
    // The loading indicator goes away only once bytes decode; empty or broken image data leaves
    // the last view in place.
    if (!info.imageData.isEmpty() && m_view->loadImage(info.imageData)) {
        m_loading->stop();
        lblloading->hide();
        lblloadingtext->hide();
        m_view->show();
    }
    // The title gets the frame only when the job's Frame text holds a comma; otherwise it keeps
    // the camera title from buildForm.
    if (m_job.Frame.contains(QLatin1Char(',')))
        lbltitle->setText(
            QStringLiteral("实时预览-") + QStringLiteral("正在渲染第") + info.frame + QStringLiteral("帧"));
    // Percents out of range are clamped: 130 shows a full bar and -5 an empty one.
    progressBar->setValue(qBound(0, info.process, 100));
    const VrayProgressText text = VrayProgressText::parse(info.processInfo);
    lblstatus->setText(text.status);
    lbltime->setText(text.time);
}

void VrayProcessDialog::btncancel_clicked()
{
    const int answer = MessageDialog::showMessageWithCheck(this, QStringLiteral("提示"),
        QStringLiteral("确定要取消当前任务吗?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Answers 1 and 2 both cancel, with IsCancelSave 1 and 0; any other answer does nothing.
    if (answer == 1)
        emit cancelJob(m_job, 1);
    else if (answer == 2)
        emit cancelJob(m_job, 0);
}

void VrayProcessDialog::btnback_clicked()
{
    btncancel->show();
    btnback->hide();
    btnconfirm->hide();
    progressBar->setFixedWidth(ProgressWidth);
}

void VrayProcessDialog::btnconfirm_clicked()
{
    // Polling stops first, so no further fetch starts for the job that is being cancelled.
    m_timer->stop();
    reject();
    emit cancelJob(m_job, 1);
}
