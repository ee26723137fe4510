/*
 * Shows a frameless, always-on-top notice that runs through three timer-driven phases: m_slide
 * raises it one pixel per tick from below the screen to PopupSlide's target, m_stay then holds it,
 * and m_fade lowers its opacity by 0.1 per tick until it closes. Each show form first calls
 * begin(), which stops all three timers and resets the opacity, so a notice can be shown again in
 * the middle of a phase; it then fills the labels and calls slideIn(). The periods come from one
 * process-wide Timings value, read each time a timer starts, so setTimings affects only later
 * starts.
 */
#include "client/notices/notifydialog.h"

#include "client/core/displaytext.h"
#include "client/notices/popupslide.h"
#include "client/shell/formwidgets.h"
#include "client/shell/skin.h"
#include "platform/idletime.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {

// One Timings shared by every notice, built on first use with the struct's defaults.
NotifyDialog::Timings &current()
{
    static NotifyDialog::Timings t;
    return t;
}

// The title normally uses the larger style; showReminder switches to the smaller one, and begin()
// sets the larger one back for the next form.
const QString titleStyle = QStringLiteral("font: 14px Microsoft YaHei;color: rgb(255, 255, 255);");
const QString reminderStyle = QStringLiteral("font: 12px Microsoft YaHei;color: rgb(255, 255, 255);");

} // namespace

void NotifyDialog::setTimings(const Timings &timings)
{
    current() = timings;
}

NotifyDialog::Timings NotifyDialog::timings()
{
    return current();
}

// The labels and the close button sit at fixed coordinates inside the 325x74 frame; the close
// button rejects the dialog.
NotifyDialog::NotifyDialog(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("NotifyDialog"));
    // paintEvent draws a background pixmap; a translucent window lets that pixmap's transparent
    // pixels show through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(DialogWidth, DialogHeight);
    // The whole notice is clickable.
    setCursor(Qt::PointingHandCursor);
    m_icon = FormWidgets::label(this, "lblico", QString(), QRect(15, 15, 36, 36));
    m_title = FormWidgets::plainLabel(this, "lbltitle", QRect(63, 17, 141, 16));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_title->setWordWrap(true);
    m_content = FormWidgets::plainLabel(this, "lblcontent", QRect(63, 34, 251, 20));
    m_content->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_content->setWordWrap(true);
    m_points = FormWidgets::plainLabel(this, "lblpoints", QRect(227, 18, 71, 16));
    m_close = FormWidgets::button(this, "btnclose", QString(), QRect(303, 0, 22, 22));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_slide, &QTimer::timeout, this, &NotifyDialog::onMove);
    connect(&m_stay, &QTimer::timeout, this, &NotifyDialog::onStay);
    connect(&m_fade, &QTimer::timeout, this, &NotifyDialog::onClose);
    setWindowOpacity(m_opacity);
    loadStyle();
}

void NotifyDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("NotifyDialog"));
}

// For taskName "A", camera "B" and minutes 5 the result is the paragraph A的B相机5分钟未渲染完成 wrapped in
// the line-height tag.
QString NotifyDialog::reminderText(const QString &taskName, const QString &camera, int minutes)
{
    // The names come from the service and the paragraph is rich text.
    return QStringLiteral("<p style='line-height:22px;'>") + taskName.toHtmlEscaped() + QStringLiteral("的")
        + camera.toHtmlEscaped() + QStringLiteral("相机") + QString::number(minutes) + QStringLiteral("分钟未渲染完成")
        + QStringLiteral("</p>");
}

// Stopping all three timers first keeps a notice that is still sliding or fading from carrying on
// with the new content. The warn icon is smaller (26x26) and sits 3 px lower; the other icons
// restore the 36x36 place. It also undoes the reminder form: plain text, the title style, content
// shown, points hidden.
void NotifyDialog::begin(const CTask &task, Icon icon)
{
    m_slide.stop();
    m_stay.stop();
    m_fade.stop();
    m_opacity = 1.0;
    setWindowOpacity(m_opacity);
    m_task = task;
    switch (icon) {
    case Icon::Finished:
        m_icon->setGeometry(15, 15, 36, 36);
        m_icon->setStyleSheet(QStringLiteral("border-image: url(:/Resource/%1/Notify/wc.png);").arg(Skin::current()));
        break;
    case Icon::Start:
        m_icon->setGeometry(15, 15, 36, 36);
        m_icon->setStyleSheet(QStringLiteral("border-image: url(:/Resource/%1/Notify/start.png);").arg(Skin::current()));
        break;
    case Icon::Warn:
        m_icon->setGeometry(15, 18, 26, 26);
        m_icon->setStyleSheet(QStringLiteral("border-image: url(:/Resource/%1/Dialog/warn.png);").arg(Skin::current()));
        break;
    }
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(titleStyle);
    m_points->hide();
    m_content->show();
}

void NotifyDialog::setTitle(const QString &title, int specWidth)
{
    m_title->setText(title);
    // A title wider than its place would be cut in half by the word wrap
    // of a one-line label: it may use the label's full width.
    m_title->ensurePolished();
    // Polishing first applies the style sheet's font, so the measurement uses the font the label
    // will draw with.
    const int needed = m_title->fontMetrics().horizontalAdvance(title);
    // The width is the measured width clamped to [specWidth, 141]: with specWidth 56, a title
    // measuring 90 px gets 90, one of 40 px gets 56, one of 200 px gets 141.
    m_title->setGeometry(63, 17, qBound(specWidth, needed, 141), 16);
}

void NotifyDialog::setContent(const QString &name, const QString &title)
{
    // The name is cut to NameWidth by DisplayText::shorten; the title follows it unchanged.
    m_content->setText(QStringLiteral("%1%2").arg(DisplayText::shorten(name, NameWidth), title));
}

void NotifyDialog::showFinished(const CTask &task, const QString &title)
{
    begin(task, Icon::Finished);
    setTitle(title, 56);
    setContent(task.taskName, title);
    slideIn();
}

void NotifyDialog::showModel(const CModelDownTask &modelTask, const QString &title)
{
    // Only the name, task id and order number are copied; every other CTask field keeps its
    // default.
    CTask task;
    task.taskName = modelTask.taskName;
    task.taskId = modelTask.taskId;
    task.orderSn = modelTask.orderSn;
    begin(task, Icon::Finished);
    setTitle(title, 56);
    setContent(modelTask.taskName, title);
    slideIn();
}

void NotifyDialog::showJob(const CTask &task, const CJob &job, const QString &title)
{
    begin(task, Icon::Finished);
    setTitle(title, 120);
    setContent(task.taskName + job.Camera, title);
    // Shown only in this form; begin() hides it again for the others.
    m_points->setText(QStringLiteral("积分") + QStringLiteral(" + %1").arg(job.jPoints));
    m_points->show();
    slideIn();
}

void NotifyDialog::showStart(const CTask &task, const QString &title)
{
    begin(task, Icon::Start);
    setTitle(title, 56);
    setContent(task.taskName, title);
    slideIn();
}

void NotifyDialog::showReminder(const CTask &task, const QString &camera, int minutes)
{
    begin(task, Icon::Warn);
    // The title label alone fills the whole height, as rich text so the paragraph's line height
    // applies; the names are escaped inside reminderText.
    m_content->hide();
    m_title->setTextFormat(Qt::RichText);
    m_title->setStyleSheet(reminderStyle);
    m_title->setGeometry(51, 0, 250, 64);
    m_title->setText(reminderText(task.taskName, camera, minutes));
    slideIn();
}

void NotifyDialog::slideIn()
{
    const QPoint start = PopupSlide::startPosition(this);
    m_targetY = PopupSlide::targetY(this);
    m_y = start.y();
    move(start);
    // move() comes before show(), so the dialog first appears at its start position below the
    // visible area.
    m_slide.start(current().slideMs);
    show();
}

void NotifyDialog::onMove()
{
    // The two checks are separate so the tick that reaches the target starts the stay at once; a
    // start already at or above the target goes straight to staying. At one pixel per tick a 74-px
    // dialog needs 74 ticks.
    if (m_y > m_targetY) {
        --m_y;
        move(x(), m_y);
    }
    if (m_y <= m_targetY) {
        m_slide.stop();
        m_stay.start(current().stayMs);
    }
}

void NotifyDialog::onStay()
{
    // Stopped on every path: once the user is idle no timer is left running, and the notice stays
    // until it is closed or clicked.
    m_stay.stop();
    // Away from keyboard and mouse: it waits for the user to come back.
    if (IdleTime::idleMs() >= current().idleLimitMs)
        return;
    m_fade.start(current().fadeMs);
}

void NotifyDialog::onClose()
{
    // The qMax keeps the window opacity from going negative; close() on the tick that reaches zero
    // or below lets WA_DeleteOnClose delete the dialog.
    m_opacity -= 0.1;
    setWindowOpacity(qMax<qreal>(m_opacity, 0.0));
    if (m_opacity <= 0.0) {
        m_fade.stop();
        close();
    }
}

void NotifyDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The background is loaded from the current skin on each paint and stretched over the whole
    // dialog.
    painter.drawPixmap(rect(), QPixmap(QStringLiteral(":/Resource/%1/Notify/Notify_bg.png").arg(Skin::current())));
}

void NotifyDialog::mousePressEvent(QMouseEvent *event)
{
    // Only a left press opens the task; other buttons get QDialog's handling.
    if (event->button() != Qt::LeftButton)
        return QDialog::mousePressEvent(event);
    // The task is copied before close(), so the emitted value does not depend on the dialog's
    // state after closing.
    const CTask task = m_task;
    close();
    emit onClick(task);
}
