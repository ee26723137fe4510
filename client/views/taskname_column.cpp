/*
 * Builds and fills the widget for one task row. It has a name and order-time column, a fixed-width
 * state column showing the frame for the task's status, the preview, share, download, folder and
 * progress-ring actions, and the model-download and detail buttons. setTask stores a copy of the
 * task, refresh writes its texts and calls showState, and setStatus changes only status and
 * progress on that copy. The buttons are bound by name to the on_..._clicked slots, which emit the
 * stored task or its order number. Each frame of either animation is passed on as
 * animationStepped. setInteractive decides whether hovering and pressing change the look.
 */
#include "client/views/taskname_column.h"

#include "client/shell/skin.h"
#include "client/views/roundprogressbar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtMath>

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Task names and texts come from the plug-in and the service: never
    // interpreted as mark-up.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QSize &size, const QString &text = QString())
{
    auto *button = new QPushButton(text, parent);
    // The object name is what lets connectSlotsByName in the constructor bind on_<name>_clicked to
    // this button.
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(size);
    button->setCursor(Qt::PointingHandCursor);
    // The buttons never take keyboard focus, so a click on them leaves focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Hidden action widgets keep their place, so the columns of all rows line up.
void retainSpace(QWidget *widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

QFrame *makeFrame(QWidget *parent, const char *name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return frame;
}

QProgressBar *makeBar(QWidget *parent, const char *name)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    return bar;
}

} // namespace

TaskName_Column::TaskName_Column(QWidget *parent)
    : QWidget(parent)
{
    Skin::ensureReady();
    buildForm();
    // Both movies are children of this widget and are scaled to the fixed sizes of the icon labels
    // they play in: 24x8 inside a 24x24 label for processing, 24x24 for rendering.
    m_processing = new QMovie(Skin::picture(QStringLiteral("MainWindow/Processing.gif")), QByteArray(), this);
    m_processing->setScaledSize(QSize(24, 8));
    m_rendering = new QMovie(Skin::picture(QStringLiteral("MainWindow/Rendering.gif")), QByteArray(), this);
    m_rendering->setScaledSize(QSize(24, 24));
    // Every new frame of either animation is passed on as animationStepped, whichever label plays
    // it.
    connect(m_processing, &QMovie::frameChanged, this, &TaskName_Column::animationStepped);
    connect(m_rendering, &QMovie::frameChanged, this, &TaskName_Column::animationStepped);
    loadStyle();
    // This has to run after buildForm, because it looks up the children by object name (btndown,
    // btnenter, ...) to connect the on_..._clicked slots.
    QMetaObject::connectSlotsByName(this);
}

TaskName_Column::~TaskName_Column() = default;

void TaskName_Column::buildForm()
{
    setObjectName(QStringLiteral("TaskName_Column"));
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);

    auto *row = new QHBoxLayout(this);
    // Each margin includes m_margin, the inset paintEvent leaves around the rounded card, so the
    // contents sit inside the card and not over its border.
    row->setContentsMargins(m_margin + 22, m_margin + 8, m_margin + 18, m_margin + 8);
    row->setSpacing(14);

    auto *names = new QWidget(this);
    names->setObjectName(QStringLiteral("widget_name"));
    auto *nameColumn = new QVBoxLayout(names);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(6);
    lbltaskName = makeLabel(names, "lbltaskName");
    lbltaskName->setMinimumWidth(60);
    // An Ignored horizontal policy keeps a long name from widening the column; the label takes
    // what the layout gives it, and updateNameText elides the text to fit.
    lbltaskName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The filter re-elides the name whenever the label itself is resized (see eventFilter).
    lbltaskName->installEventFilter(this);
    lblorderTime = makeLabel(names, "lblorderTime");
    nameColumn->addStretch(1);
    nameColumn->addWidget(lbltaskName);
    nameColumn->addWidget(lblorderTime);
    nameColumn->addStretch(1);
    row->addWidget(names, 1);

    auto *states = new QWidget(this);
    states->setObjectName(QStringLiteral("widget_status"));
    // A fixed width keeps the state column, and so the action columns after it, at the same x
    // position in every row.
    states->setFixedWidth(290);
    auto *stateRow = new QHBoxLayout(states);
    stateRow->setContentsMargins(0, 0, 0, 0);
    stateRow->setSpacing(0);

    frame_zip = makeFrame(states, "frame_zip");
    lblstatus_zip = makeLabel(frame_zip, "lblstatus_zip", QStringLiteral("正在压缩..."));
    ProgressBarZip = makeBar(frame_zip, "ProgressBarZip");
    lblprogress_zip = makeLabel(frame_zip, "lblprogress_zip");
    frame_zip->layout()->addWidget(lblstatus_zip);
    frame_zip->layout()->addWidget(ProgressBarZip);
    frame_zip->layout()->addWidget(lblprogress_zip);

    frame_upload = makeFrame(states, "frame_upload");
    lblstatus_upload = makeLabel(frame_upload, "lblstatus_upload", QStringLiteral("正在上传..."));
    ProgressBarUpload = makeBar(frame_upload, "ProgressBarUpload");
    lblprogress_upload = makeLabel(frame_upload, "lblprogress_upload");
    frame_upload->layout()->addWidget(lblstatus_upload);
    frame_upload->layout()->addWidget(ProgressBarUpload);
    frame_upload->layout()->addWidget(lblprogress_upload);

    frame_process = makeFrame(states, "frame_process");
    lblstatus_process = makeLabel(frame_process, "lblstatus_process", QStringLiteral("正在处理..."));
    lblico_process = makeLabel(frame_process, "lblico_process");
    lblico_process->setFixedSize(24, 24);
    lblico_process->setAlignment(Qt::AlignCenter);
    frame_process->layout()->addWidget(lblstatus_process);
    frame_process->layout()->addWidget(lblico_process);

    frame_render = makeFrame(states, "frame_render");
    lblstatus_render = makeLabel(frame_render, "lblstatus_render", QStringLiteral("正在渲染..."));
    lblico_render = makeLabel(frame_render, "lblico_render");
    lblico_render->setFixedSize(24, 24);
    frame_render->layout()->addWidget(lblstatus_render);
    frame_render->layout()->addWidget(lblico_render);

    frame_finish = makeFrame(states, "frame_finish");
    lblrmb = makeLabel(frame_finish, "lblrmb", QStringLiteral("￥"));
    lblprice = makeLabel(frame_finish, "lblprice");
    lblico_time = makeLabel(frame_finish, "lblico_time");
    lblico_time->setFixedSize(12, 12);
    lbltime = makeLabel(frame_finish, "lbltime");
    // makeFrame always installs a QHBoxLayout, so this cast holds.
    auto *finishRow = static_cast<QHBoxLayout *>(frame_finish->layout());
    finishRow->setSpacing(2);
    finishRow->addWidget(lblrmb);
    finishRow->addWidget(lblprice);
    finishRow->addSpacing(28);
    finishRow->addWidget(lblico_time);
    finishRow->addSpacing(4);
    finishRow->addWidget(lbltime);

    // The trailing stretch keeps each frame's contents packed to the left. All five frames share
    // one row, but showState shows at most one of them at a time.
    for (QFrame *frame : {frame_zip, frame_upload, frame_process, frame_render, frame_finish}) {
        static_cast<QHBoxLayout *>(frame->layout())->addStretch(1);
        stateRow->addWidget(frame);
    }
    row->addWidget(states);

    widget_preview = new QWidget(this);
    widget_preview->setObjectName(QStringLiteral("widget_preview"));
    widget_preview->setFixedWidth(60);
    // The preview column keeps its 60 pixels even when hidden, so the share and download column
    // does not shift between rendering and other rows.
    retainSpace(widget_preview);
    auto *previewRow = new QHBoxLayout(widget_preview);
    previewRow->setContentsMargins(0, 0, 0, 0);
    btnpreview = makeButton(widget_preview, "btnpreview", QSize(60, 22), QStringLiteral("预览"));
    previewRow->addWidget(btnpreview);
    row->addWidget(widget_preview);

    widget_wx = new QWidget(this);
    widget_wx->setObjectName(QStringLiteral("widget_wx"));
    widget_wx->setMinimumWidth(108);
    retainSpace(widget_wx);
    auto *wxRow = new QHBoxLayout(widget_wx);
    wxRow->setContentsMargins(0, 0, 0, 0);
    wxRow->setSpacing(10);
    wxRow->addStretch(1);
    btnsharewx = makeButton(widget_wx, "btnsharewx", QSize(60, 21), QStringLiteral("分享"));
    btndown = makeButton(widget_wx, "btndown", QSize(26, 26));
    btndown->setToolTip(QStringLiteral("下载"));
    btnfolder = makeButton(widget_wx, "btnfolder", QSize(26, 26));
    btnfolder->setToolTip(QStringLiteral("打开文件夹"));
    // The ring replaces the download and folder buttons only while a download runs (the
    // Downloading branch of showState).
    m_ring = new RoundProgressBar(widget_wx);
    m_ring->setObjectName(QStringLiteral("RoundProgressBar"));
    m_ring->setFixedSize(26, 26);
    m_ring->setRingWidth(0);
    m_ring->setValue(0);
    m_ring->hide();
    wxRow->addWidget(btnsharewx);
    wxRow->addWidget(btndown);
    wxRow->addWidget(btnfolder);
    wxRow->addWidget(m_ring);
    row->addWidget(widget_wx);

    widget_right = new QWidget(this);
    widget_right->setObjectName(QStringLiteral("widget_right"));
    widget_right->setFixedWidth(96);
    auto *rightRow = new QHBoxLayout(widget_right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(6);
    rightRow->addStretch(1);
    btndownmodel = makeButton(widget_right, "btndownmodel", QSize(72, 22), QStringLiteral("下载模型"));
    btnenter = makeButton(widget_right, "btnenter", QSize(14, 14));
    btnenter->setToolTip(QStringLiteral("任务详情"));
    // Both start hidden. showState shows the model button for non-interactive rows, and hovering
    // or selecting shows the detail button.
    btndownmodel->hide();
    btnenter->hide();
    rightRow->addWidget(btndownmodel);
    rightRow->addWidget(btnenter);
    row->addWidget(widget_right);

    // The row starts with an empty state column until refresh or setStatus runs showState.
    hideStateWidgets();
}

void TaskName_Column::loadStyle()
{
    Skin::apply(this, QStringLiteral("TaskName_Column"));
}

void TaskName_Column::setTask(const CTask &task)
{
    m_task = task;
}

// --- Texts -------------------------------------------------------------------

QString TaskName_Column::orderTimeText(const QString &orderTime, const QDateTime &now)
{
    // With no order time the row shows "未知时间" instead of a date.
    if (orderTime.isEmpty())
        return QStringLiteral("未知时间");
    QString text = orderTime;
    // Slashes become dashes, so a time written as yyyy/MM/dd hh:mm:ss parses with the same format.
    text.replace(QLatin1Char('/'), QLatin1Char('-'));
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // daysTo counts calendar days: an order at 23:50 seen at 00:10 the next day gives 1 and shows
    // "昨天". Two to five days give the weekday name, and anything else, including a time later than
    // now, gives the date. An unparsable text gives an invalid QDateTime, for which daysTo is 0,
    // so the hh:mm branch is taken and prints an empty string.
    const qint64 days = when.daysTo(now);
    if (days == 0)
        return when.toString(QStringLiteral("hh:mm"));
    if (days == 1)
        return QStringLiteral("昨天");
    if (days >= 2 && days <= 5) {
        // Every text of the client is Chinese, whatever the system locale.
        return QLocale(QLocale::Chinese, QLocale::China).toString(when, QStringLiteral("ddd"));
    }
    return when.toString(QStringLiteral("yyyy-MM-dd"));
}

QString TaskName_Column::elapsedText(double minutes)
{
    // Anything under one minute, including zero or negative, shows as "1分".
    if (minutes * 60 < 60)
        return QStringLiteral("1分");
    // Minutes are rounded up before splitting. For example, 1500.2 becomes 1501, which is 1 day,
    // 61 % 60... that is 1501 % 1440 = 61, giving 1 hour, and 1501 % 60 = 1 minute, so the text is
    // "1天1小时1分钟". Zero parts are left out, so exactly 1440 gives "1天".
    const qint64 whole = static_cast<qint64>(qCeil(minutes));
    const qint64 days = whole / 1440;
    const qint64 hours = whole % 1440 / 60;
    const qint64 rest = whole % 60;
    QString text;
    if (days != 0)
        text += QString::number(days) + QStringLiteral("天");
    if (hours != 0)
        text += QString::number(hours) + QStringLiteral("小时");
    if (rest != 0)
        text += QString::number(rest) + QStringLiteral("分钟");
    return text;
}

void TaskName_Column::updateNameText()
{
    const QString name = m_task.taskName;
    // The tooltip always carries the full name, even when the label shows an elided one.
    lbltaskName->setToolTip(name);
    const QFontMetrics metrics(lbltaskName->font());
    const int available = lbltaskName->width();
    // The measure uses the label's current width, so this has to run again after every resize.
    // That is why resizeEvent and eventFilter call it.
    if (metrics.horizontalAdvance(name) >= available)
        lbltaskName->setText(metrics.elidedText(name, Qt::ElideRight, available));
    else
        lbltaskName->setText(name);
}

// --- State -------------------------------------------------------------------

void TaskName_Column::refresh()
{
    updateNameText();
    // The order time is read against the current time, so a row refreshed after midnight moves
    // from hh:mm to "昨天".
    lblorderTime->setText(orderTimeText(m_task.orderTime));
    showState();
}

void TaskName_Column::setStatus(int status, int progress)
{
    // Only status and progress change here; every other field stays as the last setTask left it.
    m_task.status = status;
    m_task.progress = progress;
    showState();
}

void TaskName_Column::hideStateWidgets()
{
    for (QWidget *w : std::initializer_list<QWidget *>{frame_zip, frame_upload, frame_process, frame_render,
                                                      frame_finish, widget_preview, btnpreview, widget_wx,
                                                      btnsharewx, btndown, btnfolder, m_ring})
        w->hide();
}

void TaskName_Column::showState()
{
    // Everything is hidden first, so only the widgets for the current status show. An unknown
    // status leaves the state column empty.
    hideStateWidgets();
    const int progress = m_task.progress;
    switch (m_task.status) {
    case CTask::Packing:
        frame_zip->show();
        // A submission that waits or cannot go on says why instead.
        lblstatus_zip->setText(m_task.statusText.isEmpty() ? QStringLiteral("正在压缩...") : m_task.statusText);
        // The bar is clamped to 0..100, but the text shows the raw value: a progress of 105 fills
        // the bar and reads "105%".
        ProgressBarZip->setValue(qBound(0, progress, 100));
        lblprogress_zip->setText(QStringLiteral("%1%").arg(progress));
        break;
    case CTask::Uploading:
        frame_upload->show();
        lblstatus_upload->setText(m_task.statusText.isEmpty() ? QStringLiteral("正在上传...") : m_task.statusText);
        ProgressBarUpload->setValue(qBound(0, progress, 100));
        lblprogress_upload->setText(QStringLiteral("%1%").arg(progress));
        break;
    case CTask::AtService:
        frame_process->show();
        // The movie is started only when it is not already running, so repeated refreshes do not
        // restart the animation from its first frame.
        if (m_processing->state() != QMovie::Running)
            m_processing->start();
        lblico_process->setMovie(m_processing);
        break;
    case CTask::Rendering:
        frame_render->show();
        widget_preview->show();
        btnpreview->show();
        if (m_rendering->state() != QMovie::Running)
            m_rendering->start();
        lblico_render->setMovie(m_rendering);
        // In interactive mode setInteractive keeps the model button hidden, so only a
        // non-interactive row shows it, and only when ModelExist is 1.
        if (!m_interactive)
            btndownmodel->setVisible(m_task.ModelExist == 1);
        break;
    case CTask::Finished:
    case CTask::Downloaded:
    case CTask::Downloading:
        frame_finish->show();
        // The price is kept in hundredths: 1234 shows as "12.34".
        lblprice->setText(QString::number(m_task.totalPrice / 100.0, 'f', 2));
        lbltime->setText(QStringLiteral("用时") + elapsedText(m_task.totalTimes) + QLatin1Char(' '));
        // The share column shows only when ShareOk is 1; when hidden it still keeps its width
        // through retainSpace.
        widget_wx->setVisible(m_task.ShareOk == 1);
        btnsharewx->setVisible(m_task.ShareOk == 1);
        if (m_task.status == CTask::Finished) {
            // The download button needs both DownOk set to 1 and a non-zero price.
            btndown->setVisible(m_task.DownOk == 1 && m_task.totalPrice != 0);
        } else if (m_task.status == CTask::Downloaded) {
            btnfolder->show();
        } else {
            m_ring->show();
            // The ring shows the raw progress value of the download.
            m_ring->setValue(progress);
        }
        if (!m_interactive)
            btndownmodel->setVisible(m_task.ModelExist == 1);
        break;
    default:
        break;
    }
}

void TaskName_Column::setInteractive(bool interactive)
{
    m_interactive = interactive;
    if (interactive)
        btndownmodel->hide();
    // Only an interactive row shows the pointing-hand cursor over its whole area.
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TaskName_Column::setSelected(bool selected)
{
    m_selected = selected;
    // The detail button stays visible while the row is selected, or while the mouse is over an
    // interactive row.
    btnenter->setVisible(selected || (m_hovered && m_interactive));
    updateFocusLook();
    update();
}

// --- Buttons -----------------------------------------------------------------

void TaskName_Column::on_btndown_clicked()
{
    emit btndownClick(m_task);
}

void TaskName_Column::on_btnenter_clicked()
{
    emit btnenterClick(m_task.orderSn);
}

void TaskName_Column::on_btnfolder_clicked()
{
    emit btnfolderClick(m_task);
}

void TaskName_Column::on_btnpreview_clicked()
{
    emit btnpreviewClick(m_task);
}

void TaskName_Column::on_btnsharewx_clicked()
{
    emit btnsharewxClick(m_task);
}

void TaskName_Column::on_btndownmodel_clicked()
{
    emit btndownmodelClick(m_task);
}

// --- Painting and mouse ------------------------------------------------------

void TaskName_Column::updateFocusLook()
{
    // The default skin has no focused look for the labels, so their property is never set there.
    if (Skin::current() == QLatin1String("default"))
        return;
    const bool focused = m_selected || m_hovered;
    for (QLabel *label : {lbltaskName, lblorderTime}) {
        // A repolish only happens on a real change, or when the property has never been set (an
        // invalid variant). Without the repolish, style rules that depend on "focused" would not
        // take effect.
        if (label->property("focused").toBool() == focused && label->property("focused").isValid())
            continue;
        label->setProperty("focused", focused);
        Skin::repolish(label);
    }
}

void TaskName_Column::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor card(Qt::white);
    // Outside the default skin, the card colour gives selection priority over hover.
    if (Skin::current() != QLatin1String("default")) {
        if (m_selected)
            card = QColor(48, 51, 115);
        else if (m_hovered)
            card = QColor(36, 38, 87);
        else
            card = QColor(30, 31, 63);
    }
    painter.setBrush(card);
    // The card is inset by m_margin on every side, which leaves the gap between neighbouring rows.
    const QRect cardRect = rect().adjusted(m_margin, m_margin, -m_margin, -m_margin);
    painter.drawRoundedRect(cardRect, 5, 5);
    if (m_selected) {
        const QPixmap line(Skin::picture(QStringLiteral("MainWindow/border_line.png")));
        if (!line.isNull())
            painter.drawPixmap(QRect(QPoint(m_margin + 2, m_margin), QPoint(width() - 1 - m_margin - 2, m_margin + 1)),
                               line);
    }
}

void TaskName_Column::enterEvent(QEvent *event)
{
    // Hover changes the look only in interactive mode.
    if (m_interactive) {
        m_hovered = true;
        btnenter->show();
        updateFocusLook();
        update();
    }
    QWidget::enterEvent(event);
}

void TaskName_Column::leaveEvent(QEvent *event)
{
    if (m_interactive) {
        m_hovered = false;
        // A selected row keeps its detail button after the mouse leaves.
        if (!m_selected)
            btnenter->hide();
        updateFocusLook();
        update();
    }
    QWidget::leaveEvent(event);
}

void TaskName_Column::mousePressEvent(QMouseEvent *event)
{
    if (m_interactive)
        setSelected(true);
    // Let the press go on to the list, which makes this row its current one.
    event->ignore();
}

void TaskName_Column::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // When the whole row is resized the name column's width changes too, so the elision is redone.
    updateNameText();
}

bool TaskName_Column::eventFilter(QObject *watched, QEvent *event)
{
    // The label's own resize can arrive after the row's resizeEvent, once the layout has settled,
    // so the name is re-elided here as well.
    if (watched == lbltaskName && event->type() == QEvent::Resize)
        updateNameText();
    return QWidget::eventFilter(watched, event);
}
