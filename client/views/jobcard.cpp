/*
 * Draws one job as a fixed-size card. buildForm() places every label and button by hand,
 * loadStyle() applies the skin, and showState() picks the visible widgets from the job's status.
 * setJob() only stores a copy; refresh() writes name, frames, elapsed time and price to the labels
 * and then re-runs showState(), so callers set the job and then refresh. setStatus() changes only
 * status and download percent. Clicks are forwarded as signals carrying the stored job, and
 * hovering toggles a "focused" property and a painted background.
 */
#include "client/views/jobcard.h"

#include "client/core/displaytext.h"
#include "client/shell/skin.h"
#include "client/views/roundprogressbar.h"
#include "client/views/taskname_column.h"
#include "client/shell/formwidgets.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVariant>

namespace {

QPushButton *makeButton(QWidget *parent, const char *name, const QRect &geometry, const QString &text = QString())
{
    // The fixed size pins the button to the placed geometry whatever the style sheet asks for.
    QPushButton *button = FormWidgets::panelButton(parent, name, geometry, text);
    button->setFixedSize(geometry.size());
    return button;
}

} // namespace

JobCard::JobCard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("JobCard"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(CardWidth, CardHeight);
    buildForm();
    loadStyle();
    showState();
}

JobCard::~JobCard() = default;

void JobCard::buildForm()
{
    widget_bg = new QWidget(this);
    widget_bg->setObjectName(QStringLiteral("widget_bg"));
    widget_bg->setAttribute(Qt::WA_StyledBackground);
    widget_bg->setGeometry(6, 6, CardWidth - 12, CardHeight - 12);

    lblleftline = FormWidgets::plainLabel(this, "lblleftline", QRect(6, 14, 2, 140));
    lbldot = FormWidgets::plainLabel(this, "lbldot", QRect(22, 24, 14, 14));
    lblstatus = FormWidgets::plainLabel(this, "lblstatus", QRect(44, 20, 86, 22));
    // btnquery and btnpreview share one spot; showState() shows at most one of them.
    btnquery = makeButton(this, "btnquery", QRect(132, 22, 38, 17), QStringLiteral("帮助"));
    btnpreview = makeButton(this, "btnpreview", QRect(132, 22, 33, 17), QStringLiteral("预览"));

    lblcamera = FormWidgets::plainLabel(this, "lblcamera", QRect(22, 62, 16, 15));
    lblname = FormWidgets::plainLabel(this, "lblname", QRect(44, 58, 236, 22));
    lblframe = FormWidgets::plainLabel(this, "lblframe", QRect(44, 86, 230, 20));

    lbltimeico = FormWidgets::plainLabel(this, "lbltimeico", QRect(22, 128, 11, 11));
    lbltime = FormWidgets::plainLabel(this, "lbltime", QRect(38, 122, 140, 22));
    lblrmb = FormWidgets::plainLabel(this, "lblrmb", QRect(182, 126, 14, 14), QStringLiteral("￥"));
    lblrmb->setAlignment(Qt::AlignCenter);
    lblmoney = FormWidgets::plainLabel(this, "lblmoney", QRect(198, 122, 80, 22));

    widget_btn = new QWidget(this);
    widget_btn->setObjectName(QStringLiteral("widget_btn"));
    widget_btn->setGeometry(CardWidth - 14 - 36, 16, 36, 30);
    // The download button, the folder button and the progress ring share one 26-pixel spot in
    // widget_btn. showState() shows at most one of them for any status.
    btnjobdown = makeButton(widget_btn, "btnjobdown", QRect(5, 2, 26, 26));
    btnjobdown->setToolTip(QStringLiteral("下载文件"));
    btnjobfolder = makeButton(widget_btn, "btnjobfolder", QRect(5, 2, 26, 26));
    btnjobfolder->setToolTip(QStringLiteral("打开文件夹"));
    m_ring = new RoundProgressBar(widget_btn);
    m_ring->setObjectName(QStringLiteral("roundProgressBar"));
    m_ring->setGeometry(5, 2, 26, 26);
    m_ring->setRingWidth(0);
    m_ring->hide();

    connect(btnjobdown, &QPushButton::clicked, this, &JobCard::on_btnjobdown_clicked);
    connect(btnjobfolder, &QPushButton::clicked, this, &JobCard::on_btnjobfolder_clicked);
    connect(btnpreview, &QPushButton::clicked, this, &JobCard::on_btnpreview_clicked);
    connect(btnquery, &QPushButton::clicked, this, &JobCard::on_btnquery_clicked);
}

void JobCard::loadStyle()
{
    Skin::apply(this, QStringLiteral("JobCard"));
}

void JobCard::setJob(const CJob &job)
{
    // Only the stored copy changes here; the labels keep their old texts until refresh().
    m_job = job;
}

QString JobCard::frameText(const QString &frame)
{
    // "5" gives "5" plus the frame suffix. "1, 5 ,10" gives "1-10" plus the suffix: only the
    // trimmed first and last items count, whatever lies between.
    if (!frame.contains(QLatin1Char(',')))
        return frame + QStringLiteral("帧");
    const QStringList items = frame.split(QLatin1Char(','));
    return QStringLiteral("%1-%2").arg(items.first().trimmed(), items.last().trimmed()) + QStringLiteral("帧");
}

void JobCard::refresh()
{
    lblname->setText(DisplayText::shorten(m_job.Camera, NameWidth));
    lblname->setToolTip(m_job.Camera);
    lbltime->setText(QStringLiteral("用时") + TaskName_Column::elapsedText(m_job.ElapsedMinutes));
    lblframe->setToolTip(m_job.Frame);
    lblframe->setText(frameText(m_job.Frame));
    // Price is divided by 100 and shown with two decimals: 1250 shows as 12.50.
    lblmoney->setText(QString::number(m_job.Price / 100.0, 'f', 2));
    showState();
}

void JobCard::setStatus(int status, int progress)
{
    m_job.Status = status;
    m_job.downloadPercent = progress;
    showState();
}

void JobCard::showState()
{
    // Every optional widget is hidden first, so each case below only shows what its status needs,
    // and nothing from an earlier status stays visible.
    for (QWidget *w :
        {static_cast<QWidget *>(btnquery), static_cast<QWidget *>(btnpreview), static_cast<QWidget *>(lbltimeico),
            static_cast<QWidget *>(lbltime), static_cast<QWidget *>(lblrmb), static_cast<QWidget *>(lblmoney),
            static_cast<QWidget *>(btnjobdown), static_cast<QWidget *>(btnjobfolder), static_cast<QWidget *>(m_ring)})
        w->hide();

    const int status = m_job.Status;
    for (QWidget *w : {lbldot, lblleftline}) {
        // The status becomes a dynamic property the style sheet can select on, so each widget is
        // repolished after the change.
        w->setProperty("status", status);
        Skin::repolish(w);
    }
    lblstatus->setText(CJob::statusText(status));

    const auto showTimeAndPrice = [this] {
        lbltimeico->show();
        lbltime->show();
        lblrmb->show();
        lblmoney->show();
    };
    switch (status) {
    case CJob::Rendering:
        btnpreview->show();
        break;
    case CJob::Rendered:
        showTimeAndPrice();
        btnjobdown->show();
        break;
    case CJob::Failed:
        btnquery->show();
        break;
    case CJob::Cancelled:
        showTimeAndPrice();
        // A cancelled job offers a download only when its OssOutput is not empty.
        btnjobdown->setVisible(!m_job.OssOutput.isEmpty());
        break;
    case CJob::Downloaded:
        showTimeAndPrice();
        btnjobfolder->show();
        break;
    case CJob::Downloading:
        showTimeAndPrice();
        // The ring gets the percent clamped to 0..100: 130 shows as 100 and -5 as 0.
        m_ring->setValue(qBound(0, m_job.downloadPercent, 100));
        m_ring->show();
        break;
    // Any other status leaves all the optional widgets hidden.
    default:
        break;
    }
}

void JobCard::on_btnpreview_clicked()
{
    emit viewVrayProcess(m_job);
}

void JobCard::on_btnjobfolder_clicked()
{
    emit folderClick(m_job);
}

void JobCard::on_btnjobdown_clicked()
{
    emit downClick(m_job);
}

void JobCard::on_btnquery_clicked()
{
    emit queryClick();
}

void JobCard::paintEvent(QPaintEvent *)
{
    // Without hover nothing is painted here, and the styled widget_bg alone shows. The hover image
    // is chosen by the current skin's name and loaded at each paint.
    if (!m_hovered)
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), QPixmap(QStringLiteral(":/Resource/%1/ChildrenTask/bg.png").arg(Skin::current())));
}

void JobCard::enterEvent(QEvent *)
{
    m_hovered = true;
    // The "focused" property lets the style sheet restyle widget_bg. update() repaints the card,
    // so paintEvent adds the hover image.
    widget_bg->setProperty("focused", true);
    Skin::repolish(widget_bg);
    update();
}

void JobCard::leaveEvent(QEvent *)
{
    m_hovered = false;
    // The same steps in reverse: the property is cleared and the repaint drops the hover image.
    widget_bg->setProperty("focused", false);
    Skin::repolish(widget_bg);
    update();
}
