/*
 * Builds and drives one job card of the task preview grid. The constructor lays the widgets out by
 * hand, and a loading animation fills the image frame until the first image that decodes arrives.
 * setJob must come before update, since update reads the job's start time and frame text. Each
 * update may fix the elapsed seconds once, and after that a one-second timer counts on. Clicks on
 * the image or its frame, and on the cancel button, become signals that carry the job or its id.
 */
#include "client/preview/jobpreviewcard.h"

#include "client/core/displaytext.h"
#include "client/preview/imageview.h"
#include "client/shell/skin.h"
#include "client/shell/formwidgets.h"

#include <QEvent>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QTimer>

JobPreviewCard::JobPreviewCard(QWidget *parent)
    : QWidget(parent)
{
    registerPreviewMetaTypes();
    setObjectName(QStringLiteral("JobPreviewCard"));
    setFixedSize(CardWidth, CardHeight);
    buildForm();
    loadStyle();
}

void JobPreviewCard::buildForm()
{
    widget_bg = new QWidget(this);
    widget_bg->setObjectName(QStringLiteral("widget_bg"));
    widget_bg->setAttribute(Qt::WA_StyledBackground);
    // The background is inset by 8 on each side, so it is 304 x 288 inside the 320 x 304 card; the
    // children below are laid out against that width.
    widget_bg->setGeometry(8, 8, CardWidth - 16, CardHeight - 16);

    lblname = FormWidgets::plainLabel(widget_bg, "lblname", QRect(12, 8, 222, 24));
    btncancel = new QPushButton(QStringLiteral("取消"), widget_bg);
    btncancel->setObjectName(QStringLiteral("btncancel"));
    // Right-aligned with a margin of 12, so 304 - 12 - 52 puts the button at x 240.
    btncancel->setGeometry(widget_bg->width() - 12 - 52, 9, 52, 22);
    btncancel->setCursor(Qt::PointingHandCursor);
    btncancel->setFocusPolicy(Qt::NoFocus);
    connect(btncancel, &QPushButton::clicked, this, &JobPreviewCard::on_btncancel_clicked);

    frame_img = new QWidget(widget_bg);
    frame_img->setObjectName(QStringLiteral("frame_img"));
    frame_img->setAttribute(Qt::WA_StyledBackground);
    frame_img->setGeometry(12, 40, widget_bg->width() - 24, 184);
    frame_img->setCursor(Qt::PointingHandCursor);
    // Presses on the frame itself, for example before any image is shown, reach eventFilter and
    // also ask for the live view.
    frame_img->installEventFilter(this);
    // Centred in the 280-wide frame: 280 / 2 - 16 = 124 for a 32-wide label.
    lblloading = FormWidgets::plainLabel(frame_img, "lblloading", QRect(frame_img->width() / 2 - 16, 62, 32, 32));
    m_loading
        = new QMovie(QStringLiteral(":/Resource/%1/TaskPreview/loading.gif").arg(Skin::current()), QByteArray(), this);
    m_loading->setScaledSize(QSize(32, 32));
    lblloading->setMovie(m_loading);
    m_loading->start();
    lblloadingtext
        = FormWidgets::plainLabel(frame_img, "lblloadingtext", QRect(0, 100, frame_img->width(), 22), QStringLiteral("正在加载..."));
    lblloadingtext->setAlignment(Qt::AlignCenter);
    m_view = new ImageView(frame_img);
    // The card's image is not zoomed or dragged; its clicks are forwarded as a request for the
    // live view, like presses on the frame.
    m_view->setInteractive(false);
    m_view->hide();
    connect(m_view, &ImageView::clicked, this, &JobPreviewCard::onImageviewClicked);

    lblframe = FormWidgets::plainLabel(widget_bg, "lblframe", QRect(12, 230, 270, 22));
    lbltime = FormWidgets::plainLabel(widget_bg, "lbltime", QRect(12, 254, 270, 22), QStringLiteral("已耗时 --:--:--"));
}

void JobPreviewCard::loadStyle()
{
    Skin::apply(this, QStringLiteral("JobPreviewCard"));
}

void JobPreviewCard::setJob(const CJob &job)
{
    m_job = job;
    // The label gets the camera name shortened for NameWidth, and the tooltip keeps it whole.
    lblname->setText(DisplayText::shorten(job.Camera, NameWidth));
    lblname->setToolTip(job.Camera);
}

QString JobPreviewCard::clockText(qint64 seconds)
{
    // Negative input shows as 00:00:00. Hours do not wrap at 24: 3725 gives 01:02:05 and 90000
    // gives 25:00:00.
    seconds = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void JobPreviewCard::update(const CVrayImgInfo &info)
{
    // A report with done set changes nothing on the card: not the time, the frame or the image.
    if (info.done == 1)
        return;
    // Without the job's start or the service's clock the time spent is not
    // known: a start at 1970 would show decades.
    if (m_elapsed < 0 && m_job.StartTime.isValid() && info.now > 0) {
        // Taken only once, from the first report that carries a service clock. It is clamped at 0,
        // so a start later than the service's now reads 00:00:00. A now 1000 s after the start
        // shows 00:16:40.
        m_elapsed = qMax<qint64>(0, info.now - m_job.StartTime.toSecsSinceEpoch());
        lbltime->setText(QStringLiteral("已耗时 ") + clockText(m_elapsed));
        // The timer is created only once. Later reports do not resync the count; each tick just
        // adds one.
        if (!m_tick) {
            m_tick = new QTimer(this);
            m_tick->setInterval(1000);
            connect(m_tick, &QTimer::timeout, this, &JobPreviewCard::tmrUpdateElapsedTime);
            m_tick->start();
        }
    }
    // The frame label is set only when the job's Frame text holds a comma; otherwise it stays
    // empty.
    if (m_job.Frame.contains(QLatin1Char(',')))
        lblframe->setText(QStringLiteral("正在渲染第") + info.frame + QStringLiteral("帧"));
    // Empty bytes, or bytes that do not decode, keep what was shown before: the loading animation
    // or the last good image.
    if (!info.imageData.isEmpty() && m_view->loadImage(info.imageData)) {
        m_view->show();
        lblloading->hide();
        lblloadingtext->hide();
        if (m_loading->state() == QMovie::Running)
            m_loading->stop();
    }
}

void JobPreviewCard::tmrUpdateElapsedTime()
{
    // The timer exists only after m_elapsed was fixed from a report, so the count never starts
    // from -1.
    ++m_elapsed;
    lbltime->setText(QStringLiteral("已耗时 ") + clockText(m_elapsed));
}

void JobPreviewCard::on_btncancel_clicked()
{
    emit cancelJob(m_job.JobId);
}

void JobPreviewCard::onImageviewClicked()
{
    emit PreviewClicked(m_job);
}

bool JobPreviewCard::eventFilter(QObject *watched, QEvent *event)
{
    // The event is not consumed, so the frame's default handling still runs.
    if (watched == frame_img && event->type() == QEvent::MouseButtonPress)
        onImageviewClicked();
    return QWidget::eventFilter(watched, event);
}
