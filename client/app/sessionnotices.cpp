/*
 * Raises and tracks one window's pop-ups. Task-event notices go through newNotice(), which closes
 * the previous notice before it makes a new one current. Service messages go to PushMessageDialog
 * instances held as guarded pointers in m_messages: private messages (msgtype 3) reuse the single
 * m_private dialog, and every other type gets a fresh dialog that deletes itself on close. Clicks
 * come back into onPushMsgClicked and onNotifyClicked, which open links, ask for the message panel
 * or ask the view for a task's detail through signals. The destructor deletes whatever pop-ups
 * still exist.
 */
#include "client/app/sessionnotices.h"

#include "client/core/linksignature.h"
#include "client/notices/notifydialog.h"
#include "client/notices/pushmessagedialog.h"
#include "client/shell/mainwindow.h"
#include "client/tracking/taskboard.h"
#include "client/views/tasklist.h"
#include "platform/idletime.h"
#include "platform/launcher.h"

#include <QDateTime>
#include <QUrl>

SessionNotices::SessionNotices(MainWindow *window, TaskList *taskList, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_taskList(taskList)
{
    // The application's own input counts from now where the X server cannot
    // tell the idle time.
    IdleTime::watchInput();
}

SessionNotices::~SessionNotices()
{
    // A guarded pointer reads null once its dialog is gone, and deleting null does nothing. The
    // private dialog is also in m_messages, so the loop deletes it and it needs no separate
    // delete.
    delete m_notice.data();
    for (const QPointer<PushMessageDialog> &dialog : qAsConst(m_messages))
        delete dialog.data();
}

// A dialog that still exists but is hidden, such as a reused private dialog between messages,
// stays in m_messages but is left out of this list.
QList<PushMessageDialog *> SessionNotices::messageDialogs() const
{
    QList<PushMessageDialog *> open;
    for (const QPointer<PushMessageDialog> &dialog : m_messages) {
        if (dialog && dialog->isVisible())
            open << dialog.data();
    }
    return open;
}

void SessionNotices::HandleUnReadMsg(int count)
{
    // The count becomes a private message (msgtype 3, linktype 0), so it shares the reused private
    // dialog and a click on it leads to the message panel. For example, a count of 4 puts "4" into
    // the title.
    MessagePack msg;
    msg.title = QStringLiteral("您有") + QString::number(count) + QStringLiteral("条未读私信消息，详情请点击查看按钮");
    msg.msgtype = 3;
    msg.linktype = 0;
    ShowPushMessage(msg);
}

void SessionNotices::ShowPushMessage(MessagePack msgpack)
{
    PushMessageDialog *dialog = nullptr;
    if (msgpack.msgtype == 3) {
        // The private dialog is made on first need and never set to delete on close, so later
        // private messages find it again.
        if (!m_private) {
            m_private = new PushMessageDialog;
            m_messages << m_private;
            // A direct connection runs the handler inside the dialog's click emission, before the
            // dialog's own handling of the click continues.
            connect(m_private, &PushMessageDialog::onClick, this, &SessionNotices::onPushMsgClicked, Qt::DirectConnection);
        }
        dialog = m_private;
    } else {
        dialog = new PushMessageDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_messages << dialog;
        connect(dialog, &PushMessageDialog::onClick, this, &SessionNotices::onPushMsgClicked, Qt::DirectConnection);
    }
    // Closed dialogs of earlier notices are gone; forget them.
    m_messages.removeAll(QPointer<PushMessageDialog>());
    dialog->showMessage(msgpack);
}

// Types 1 and 2 carry a link and return after opening it. Type 3 leads to the message panel. Any
// other msgtype passes both branches and does nothing here.
void SessionNotices::onPushMsgClicked(MessagePack msgpack)
{
    if (msgpack.msgtype == 1 || msgpack.msgtype == 2) {
        if (msgpack.link.isEmpty())
            return; // nothing to open
        if (msgpack.linktype != 0) {
            // The link is a page name of the web site, opened logged in.
            Launcher::openUrl(webHandOverUrl(msgpack.link, QDateTime::currentSecsSinceEpoch()));
        } else {
            // It came from the network: only http and https are opened.
            Launcher::openNetworkUrl(QUrl(msgpack.link));
        }
        return;
    }
    // If the panel is already open, the click changes nothing.
    if (msgpack.msgtype == 3 && !messagePanelOpen()) {
        if (m_window)
            m_window->showMainForm();
        emit messagePanelRequested();
    }
}

void SessionNotices::raiseMessagePanelIfOpen()
{
    if (messagePanelOpen())
        emit messagePanelRaiseRequested();
}

void SessionNotices::onNotifyClicked(CTask task)
{
    // Clicks on pre-render tasks (isPre nonzero) are ignored. When the window is on tab 1, it is
    // switched to tab 2 first.
    if (task.isPre != 0 || !m_window)
        return;
    if (m_window->currentTab() == 1)
        m_window->RadioChecked(2);
    TaskBoard *board = m_taskList ? m_taskList->board() : nullptr;
    // An empty orderSn marks a task that the board no longer has. Index 0 opens the detail on its
    // first tab.
    const CTask stored = board ? board->taskById(task.taskId) : CTask();
    if (stored.orderSn.isEmpty())
        return; // no longer there; the detail reads its jobs
    emit detailRequested(stored, 0);
}

NotifyDialog *SessionNotices::newNotice()
{
    // Closing deletes it later: this may run inside its own click.
    if (m_notice)
        m_notice->close();
    // The new notice has no parent; m_notice and the destructor track its lifetime.
    m_notice = new NotifyDialog;
    return m_notice;
}

void SessionNotices::finishedNotice(const CTask &task)
{
    NotifyDialog *notice = newNotice();
    connect(notice, &NotifyDialog::onClick, this, &SessionNotices::onNotifyClicked);
    notice->showFinished(task, task.isPre != 0 ? QStringLiteral("预渲染完成") : QStringLiteral("渲染完成"));
}

void SessionNotices::downloadNotice(const CTask &task)
{
    NotifyDialog *notice = newNotice();
    // A click on a download notice opens the task's folder through the task list rather than its
    // detail. If the list is gone, the click has no handler.
    if (m_taskList)
        connect(notice, &NotifyDialog::onClick, m_taskList, &TaskList::folderClicked);
    notice->showFinished(task, QStringLiteral("下载完成"));
}

void SessionNotices::startNotice(const CTask &task)
{
    NotifyDialog *notice = newNotice();
    connect(notice, &NotifyDialog::onClick, this, &SessionNotices::onNotifyClicked);
    notice->showStart(task, QStringLiteral("开始渲染"));
}

void SessionNotices::jobNotice(const CTask &task, const CJob &job)
{
    NotifyDialog *notice = newNotice();
    connect(notice, &NotifyDialog::onClick, this, &SessionNotices::onNotifyClicked);
    notice->showJob(task, job, QStringLiteral("子任务渲染完成"));
}

void SessionNotices::modelFinishedNotice(const CModelDownTask &modelTask)
{
    NotifyDialog *notice = newNotice();
    // The click is forwarded as a signal; the view connects it to the model download wiring's
    // folder opener.
    connect(notice, &NotifyDialog::onClick, this, &SessionNotices::modelFolderRequested);
    notice->showModel(modelTask, QStringLiteral("模型下载完成"));
}

void SessionNotices::modelErrorNotice(const CModelDownTask &modelTask)
{
    // A click only closes it.
    newNotice()->showModel(modelTask, QStringLiteral("模型下载失败"));
}

void SessionNotices::progressNotice(const CTask &task, const QString &camera, int minute)
{
    NotifyDialog *notice = newNotice();
    connect(notice, &NotifyDialog::onClick, this, &SessionNotices::onNotifyClicked);
    notice->showReminder(task, camera, minute);
}
