/*
 * Builds one row of the package menu and keeps it in step with its download task record. setTask
 * copies the record and shows name, percent and whichever of start or pause applies;
 * DownloadProcess then updates the percent from byte counts and works out the speed over
 * intervals; the buttons change the copy's state and hand it back through signals. The speed needs
 * m_clock running, which the constructor starts, and a baseline, which a start click clears.
 */
#include "client/views/modelmenuitem.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

ModelMenuItem::ModelMenuItem(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ModelMenuItem"));
    buildForm();
    m_start->show();
    m_pause->hide();
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_progress->setText(QStringLiteral("0%"));
    m_speed->setText(formatSize(0, true));
    m_clock.start();
    loadStyle();
}

ModelMenuItem::~ModelMenuItem() = default;

QString ModelMenuItem::formatSize(qint64 bytes, bool perSecond)
{
    qint64 value = 0;
    QString unit = QStringLiteral(" B");
    // Zero and negative counts, such as a rate from a received count that went down, show as 0 B.
    if (bytes <= 0) {
        value = 0;
    } else if (bytes < 1024) {
        value = bytes;
    } else if (bytes < 1048576) {
        // Integer division truncates: 1536 bytes gives "1 KB", 1048575 gives "1023 KB".
        value = bytes / 1024;
        unit = QStringLiteral(" KB");
    } else if (bytes < 1073741824) {
        value = bytes / 1048576;
        unit = QStringLiteral(" MB");
    } else {
        value = bytes / 1073741824;
        unit = QStringLiteral(" GB");
    }
    if (perSecond)
        unit += QStringLiteral("/S");
    return QStringLiteral("%1%2").arg(value).arg(unit);
}

void ModelMenuItem::buildForm()
{
    setFixedSize(RowWidth, RowHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("lblmodelname"));
    m_name->setGeometry(18, 10, 160, 20);
    m_pause = new QPushButton(this);
    m_pause->setObjectName(QStringLiteral("btnpause"));
    // Pause and start share one rectangle; every path that changes them shows one and hides the
    // other.
    m_pause->setGeometry(186, 10, 20, 20);
    m_pause->setCursor(Qt::PointingHandCursor);
    m_pause->setToolTip(QStringLiteral("暂停"));
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("btnstart"));
    m_start->setGeometry(186, 10, 20, 20);
    m_start->setCursor(Qt::PointingHandCursor);
    m_start->setToolTip(QStringLiteral("开始"));
    m_del = new QPushButton(this);
    m_del->setObjectName(QStringLiteral("btndel"));
    m_del->setGeometry(212, 10, 20, 20);
    m_del->setCursor(Qt::PointingHandCursor);
    m_del->setToolTip(QStringLiteral("删除"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setGeometry(18, 36, 214, 4);
    m_bar->setTextVisible(false);
    m_progress = new QLabel(this);
    m_progress->setObjectName(QStringLiteral("lblprogress"));
    m_progress->setGeometry(18, 44, 80, 18);
    m_speed = new QLabel(this);
    m_speed->setObjectName(QStringLiteral("lblspeed"));
    m_speed->setGeometry(112, 44, 120, 18);
    m_speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_line = new QLabel(this);
    m_line->setObjectName(QStringLiteral("line_bottom"));
    m_line->setGeometry(18, 67, 214, 1);
    for (QPushButton *button : {m_pause, m_start, m_del})
        button->setFocusPolicy(Qt::NoFocus);
    connect(m_pause, &QPushButton::clicked, this, &ModelMenuItem::on_btnpause_clicked);
    connect(m_start, &QPushButton::clicked, this, &ModelMenuItem::on_btnstart_clicked);
    connect(m_del, &QPushButton::clicked, this, &ModelMenuItem::on_btndel_clicked);
}

void ModelMenuItem::loadStyle()
{
    Skin::apply(this, QStringLiteral("ModelMenuItem"));
}

void ModelMenuItem::setBottomLineVisible(bool visible)
{
    m_line->setVisible(visible);
}

void ModelMenuItem::setTask(const CModelDownTask &task)
{
    m_task = task;
    const QString name = task.taskName;
    // Elided to the label's 160-pixel width; the full name stays in the tool tip.
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, m_name->width()));
    m_name->setToolTip(name);
    const bool running = task.state == CModelDownTask::RunState::Running;
    m_start->setVisible(!running);
    m_pause->setVisible(running);
    m_bar->setRange(0, 100);
    // The bar gets the percent bounded to 0..100, the text the unbounded value.
    m_bar->setValue(qBound(0, task.percent, 100));
    m_progress->setText(QStringLiteral("%1%").arg(task.percent));
}

void ModelMenuItem::DownloadProcess(qlonglong bytesReceived, qlonglong bytesTotal)
{
    // The bar works in percent: byte counts pass its integer range above 2 GiB.
    if (bytesTotal > 0) {
        // Example: 3 GiB received of 6 GiB gives 3221225472 * 100 / 6442450944 = 50. Without a
        // total (zero or less) the bar and text keep their last values and only the speed is
        // measured.
        const int percent = int(qBound<qint64>(0, bytesReceived * 100 / bytesTotal, 100));
        m_bar->setValue(percent);
        m_progress->setText(QStringLiteral("%1%").arg(percent));
        m_task.percent = percent;
    }
    const qint64 now = m_clock.elapsed();
    // The first report of a row only sets the baseline: a resumed download
    // or a menu opened mid-download reports everything received so far,
    // which is no speed.
    if (!m_haveBaseline) {
        m_haveBaseline = true;
        m_lastReceived = bytesReceived;
        m_lastUpdate = now;
        return;
    }
    // Bytes from each report add up until an interval closes, so reports closer together than the
    // interval still count.
    m_sinceUpdate += bytesReceived - m_lastReceived;
    m_lastReceived = bytesReceived;
    const qint64 elapsed = now - m_lastUpdate;
    // Only a gap over SpeedIntervalMs updates the text, which also keeps the divisor above zero:
    // 900000 bytes in 450 ms gives 900000 * 1000 / 450 = 2000000 bytes per second, shown as "1
    // MB/S".
    if (elapsed > SpeedIntervalMs) {
        m_speed->setText(formatSize(m_sinceUpdate * 1000 / elapsed, true));
        m_sinceUpdate = 0;
        m_lastUpdate = now;
    }
}

void ModelMenuItem::on_btnpause_clicked()
{
    m_pause->hide();
    m_start->show();
    // Pausing keeps the baseline; only a start click clears it.
    m_task.state = CModelDownTask::RunState::Paused;
    emit signalPause(m_task);
}

void ModelMenuItem::on_btnstart_clicked()
{
    // The request that follows starts a new measurement.
    m_haveBaseline = false;
    m_sinceUpdate = 0;
    m_pause->show();
    m_start->hide();
    m_task.state = CModelDownTask::RunState::Running;
    emit signalStart(m_task);
}

void ModelMenuItem::on_btndel_clicked()
{
    emit signalDel(m_task);
}
