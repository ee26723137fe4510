/*
 * Builds one main window over a Session and wires the session's engine objects into it. The
 * constructor creates the MainWindow and makes the view its child, so the view is deleted with the
 * window. It uses the session's TaskBoard, or a private board when there is no session. The attach
 * methods then connect the account area, the task list, the pollers, status queue and push
 * channel, and the submission pipeline, before the notices, model downloads and message panel are
 * added. Engine events funnel into notice(), which logs, emits noticeRaised and picks a pop-up,
 * and into scheduleCounters(). Pages and dialogs are created on demand, and once-per-session work
 * is guarded by flags on Session, so a window rebuilt after a skin change does not repeat it.
 */
#include "client/app/sessionview.h"

#include "client/account/accountarea.h"
#include "client/account/avatarcache.h"
#include "client/account/rememberedlogin.h"
#include "client/account/signresetclock.h"
#include "client/account/userprofiles.h"
#include "client/app/messagepanelwiring.h"
#include "client/app/modeldownloadwiring.h"
#include "client/app/session.h"
#include "client/app/sessionnotices.h"
#include "client/app/sharewiring.h"
#include "client/app/thirdpartysignin.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/download/modeldownloads.h"
#include "platform/launcher.h"
#include "client/net/picturefetch.h"
#include "client/shell/mainwindow.h"
#include "client/messaging/messagepack.h"
#include "client/messaging/pushchannel.h"
#include "client/pipeline/submissionpipeline.h"
#include "client/shell/loadingdialog.h"
#include "client/shell/messagedialog.h"
#include "client/core/cconfig.h"
#include "client/tracking/cstatusupdatequeue.h"
#include "client/tracking/taskboard.h"
#include "client/tracking/taskdelflagsubmitthread.h"
#include "client/tracking/taskloopthread.h"
#include "client/tracking/tasksyncthread.h"
#include "client/preview/taskpreviewdialog.h"
#include "client/settings/errordialog.h"
#include "client/preview/vrayprocessdialog.h"
#include "client/settings/settings.h"
#include "client/shell/modalseam.h"
#include "client/shell/mymenu.h"
#include "client/views/taskdetail.h"
#include "client/update/updatedetailsdialog.h"
#include "client/views/tasklist.h"

#include <QFile>
#include <QTimer>
#include <QtDebug>

SessionView::SessionView(Session *session)
    : m_session(session)
    , m_window(new MainWindow)
{
    setParent(m_window);
    // Without a session the view still works over an empty board that it owns.
    m_board = m_session && m_session->taskBoard() ? m_session->taskBoard() : new TaskBoard(this);
    // Logging out forgets the remembered login.
    connect(m_window, &MainWindow::loggingOut, this, [] { RememberedLogin::remove(); });
    // QTimer::start restarts an active single-shot timer, so a burst of board writes leads to one
    // count refresh. For example, ten writes 10 ms apart refresh the counters once, about 100 ms
    // after the last write.
    m_counterTimer = new QTimer(this);
    m_counterTimer->setSingleShot(true);
    m_counterTimer->setInterval(100);
    connect(m_counterTimer, &QTimer::timeout, this, &SessionView::refreshCounters);
    connect(m_board, &TaskBoard::written, this, &SessionView::scheduleCounters);
    attachAccount();
    attachTaskList();
    attachTracking();
    attachSubmissions();
    // The notices are created after the task list because they keep a pointer to it for click
    // handling.
    m_notices = new SessionNotices(m_window, m_taskList, this);
    connect(m_notices, &SessionNotices::detailRequested, this, &SessionView::ShowDetail);
    // The rows follow the board; a finished download is news.
    connect(m_taskList, &TaskList::OnTaskDownNotify, this, [this](const CTask &t) {
        notice(QStringLiteral("download"), QStringLiteral("下载完成"), t);
        scheduleCounters();
    });
    // Without a session the wiring gets null engines and an empty callback. With one, the callback
    // restores the stored package downloads once per session.
    m_modelDownloads = m_session
        ? new ModelDownloadWiring(m_window, m_session->modelDownloads(), m_session->packageDeletion(),
                                  [s = m_session] {
                                      if (s)
                                          s->restoreModelDownloadsOnce();
                                  })
        : new ModelDownloadWiring(m_window, nullptr, nullptr, {});
    connect(m_modelDownloads, &ModelDownloadWiring::noticeRequested, this,
            [this](const QString &kind, const QString &text, const CTask &task) { notice(kind, text, task); });
    connect(m_modelDownloads, &ModelDownloadWiring::errorRaised, this, &SessionView::ShowErrorMessage);
    connect(m_modelDownloads, &ModelDownloadWiring::packageCleared, this, &SessionView::packageCleared);
    // The package pop-ups take the package's record as the engine reports it.
    connect(m_modelDownloads->downloads(), &ModelDownloads::finished, m_notices, &SessionNotices::modelFinishedNotice);
    connect(m_modelDownloads->downloads(), &ModelDownloads::failed, m_notices, &SessionNotices::modelErrorNotice);
    // A click on a finished-package notice opens that scene's folder.
    connect(m_notices, &SessionNotices::modelFolderRequested, m_modelDownloads, &ModelDownloadWiring::ModelfolderClicked);
    // This call must follow the creation of m_notices and attachAccount(), because it installs the
    // panel probe on the notices and uses the account menu.
    attachMessagePanel();
    // The tabs show their stored counts before any board write arrives.
    refreshCounters();
    connect(m_window, &MainWindow::initialized, this, &SessionView::onInitialized);
}

void SessionView::attachAccount()
{
    m_account = new AccountArea(m_window);
    m_window->setAccountWidget(m_account->accountButton());
    connect(m_account, &AccountArea::changeUserRequested, m_window, &MainWindow::changeUser);
    connect(m_window, &MainWindow::ChangeSkin, m_account, &AccountArea::loadStyle);
    // The account area's sign status changes when the session's sign reset clock reports midnight;
    // a view without a session has no clock.
    if (m_session)
        connect(m_session->signResetClock(), &SignResetClock::midnight, m_account, &AccountArea::ChangeSignStatus);
}

void SessionView::attachTaskList()
{
    // The task list view (tags 1 ongoing, 2 finished, 3 all) in frame_2;
    // btndel deletes its selected task.
    m_taskList = new TaskList(m_board);
    m_window->addPage(m_taskList);
    if (m_session)
        m_taskList->setResultDownloads(m_session->resultDownloads());
    connect(m_taskList, &TaskList::OnTaskDel, this, &SessionView::OnTaskDel);
    connect(m_taskList, &TaskList::TaskSelect, this, &SessionView::OnTaskSelect);
    connect(m_taskList, &TaskList::ShowDetail, this, &SessionView::ShowDetail);
    // The delete button acts on the list only while the list page is visible.
    connect(m_window, &MainWindow::deleteClicked, m_taskList, [list = m_taskList] {
        if (!list->isHidden())
            list->delTask();
    });
    connect(m_window, &MainWindow::tabChosen, m_taskList, [this](int tag) {
        // A tab closes the settings and detail pages.
        closePages();
        // Any tag outside 1 to 3 still closes the pages but leaves the list as it is.
        if (tag < 1 || tag > 3)
            return;
        m_taskList->switchType(tag);
        m_window->showPage(m_taskList);
    });
    connect(m_window, &MainWindow::backClicked, m_taskList, [this] {
        closePages();
        m_window->showPage(m_taskList);
    });
    // Forward reopens the last detail page (on_btngo_clicked).
    connect(m_window, &MainWindow::forwardClicked, this, &SessionView::on_btngo_clicked);
    connect(m_taskList, &TaskList::PreviewClick, this, &SessionView::ShowTaskPreview);
    ShareWiring::attachTaskList(m_taskList, m_board, m_window);
    connect(m_window, &MainWindow::settingsClicked, this, &SessionView::on_btnset_clicked);
    // "联系客服" (contactUsRequested) opens the message panel: MessagePanelWiring.
}

void SessionView::attachMessagePanel()
{
    m_messagePanel = new MessagePanelWiring(m_window, m_account->accountMenu());
    // A private-message notice looked at opens the panel; an error shown
    // while it is open brings it forward.
    m_notices->setMessagePanelProbe([panel = QPointer<MessagePanelWiring>(m_messagePanel)] {
        return panel && panel->isOpen();
    });
    connect(m_notices, &SessionNotices::messagePanelRequested, m_messagePanel, &MessagePanelWiring::showwebview);
    // Both requests, opening and bringing forward, go to the same panel slot.
    connect(m_notices, &SessionNotices::messagePanelRaiseRequested, m_messagePanel, &MessagePanelWiring::showwebview);
}

void SessionView::attachTracking()
{
    if (!m_session)
        return;
    // Both pollers feed taskLoopRefresh. Only the change poller reports the end of the first full
    // load. The type of each thread picks its connections.
    const QList<QThread *> pollers = m_session->pollers();
    for (QThread *poller : pollers) {
        if (auto *loop = qobject_cast<TaskLoopThread *>(poller))
            connect(loop, &CTaskPoller::refreshTask, this, &SessionView::taskLoopRefresh);
        if (auto *sync = qobject_cast<TaskSyncThread *>(poller)) {
            connect(sync, &CTaskPoller::refreshTask, this, &SessionView::taskLoopRefresh);
            connect(sync, &TaskSyncThread::firstLoadFinished, this, &SessionView::onFirstLoadFinished);
        }
    }
    CStatusUpdateQueue *queue = m_session->statusQueue();
    connect(queue, &CStatusUpdateQueue::refresh, this, &SessionView::onRefreshTask);
    connect(queue, &CStatusUpdateQueue::OnError, this, &SessionView::ShowErrorMessage);
    connect(queue, &CStatusUpdateQueue::OnJobStatusChange, this, &SessionView::jobStatusChange);
    connect(queue, &CStatusUpdateQueue::OntaskStart, this, &SessionView::taskStart);
    PushChannel *push = m_session->pushChannel();
    connect(push, &PushChannel::pushMessage, this, &SessionView::ShowPushMessage);
    // An unread private message shows the message point on the window.
    connect(push, &PushChannel::unreadPrivateMessage, m_window, [this] { m_window->setMessagePointVisible(true); });
    // The reminder carries only a task id, so the task is looked up on the board for the log line
    // and the pop-up.
    connect(push, &PushChannel::progressReminder, this, [this](const QString &taskId, const QString &camera, int minute) {
        const CTask task = m_board->taskById(taskId);
        notice(QStringLiteral("progress"), QStringLiteral("渲染进度提醒:%1 %2分钟").arg(camera).arg(minute), task);
        m_notices->progressNotice(task, camera, minute);
    });
    // Once per session, after the first window's initialisation.
    connect(m_session, &Session::unreadMessages, this, &SessionView::HandleUnReadMsg);
    // Once the service has taken the deletions, the list and counters are reread.
    connect(m_session->deletionReporter(), &TaskDelFlagSubmitThread::OnSubmitOk, this, [this] { reloadList(); });
}

void SessionView::attachSubmissions()
{
    if (!m_session)
        return;
    SubmissionPipeline *pipeline = m_session->pipeline();
    // Storing, changing and submitting a task all end in the same count refresh.
    for (auto signal : {&SubmissionPipeline::taskStored, &SubmissionPipeline::taskChanged, &SubmissionPipeline::taskSubmitted})
        connect(pipeline, signal, this, &SessionView::onRefreshTask);
    // The pipeline took the row off the board.
    connect(pipeline, &SubmissionPipeline::taskRemoved, this, [this] { scheduleCounters(); });
    // A failed submission shows an error dialog with Help and Cancel buttons, Help being the
    // default.
    connect(pipeline, &SubmissionPipeline::submissionFailed, this, [this](const CTask &, const QString &message) {
        MessageDialog::showError(m_window, QString(), message,
                                 QMessageBox::StandardButton(MessageDialog::Help) | QMessageBox::Cancel,
                                 QMessageBox::StandardButton(MessageDialog::Help));
    });
    connect(pipeline, &SubmissionPipeline::raiseWindowRequested, m_window, &MainWindow::showMainForm);
    connect(pipeline, &SubmissionPipeline::submissionNoticeRequested, m_window, [this] { m_window->setNoticeBarVisible(true); });
    connect(m_taskList, &TaskList::OnTaskCancelSubmit, pipeline, &SubmissionPipeline::cancelSubmit);
    ShareWiring::attachRetryQuestion(pipeline, m_window);
    // Quit and user change leave running submissions to the next session.
    const QPointer<SubmissionPipeline> running(pipeline);
    const QPointer<MainWindow> window(m_window);
    m_window->setLeaveQuestion([running, window] {
        const int count = running ? running->runningCount() : 0;
        if (count == 0 || !window)
            return true;
        return MessageDialog::showMessage(window, QString(), SubmissionPipeline::LeaveQuestion.arg(count),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == 1;
    });
}

void SessionView::on_btnset_clicked()
{
    m_window->showMainForm();
    // The page deletes itself when it closes; a new one each time.
    if (!m_settings) {
        m_settings = new Settings(m_window);
        m_window->addPage(m_settings);
        ThirdPartySignIn::attach(m_settings);
        connect(m_settings, &Settings::closed, this, [this] { m_window->showPage(m_taskList); });
        connect(m_settings, &Settings::showYjfk, m_messagePanel, &MessagePanelWiring::showYjfk);
        // Only a flag is set here; the reboot ends the window, and the session reads the flag
        // afterwards.
        connect(m_settings, &Settings::cacheClearRequested, this, [this] {
            // The files go once the window and the session's workers are
            // gone (the login loop runs the deletes before it reopens).
            if (m_session)
                m_session->setCacheClearRequested();
            m_window->reboot();
        });
    }
    m_window->showPage(m_settings);
    m_window->setBackEnabled(true);
}

void SessionView::onFirstLoadFinished(bool ok)
{
    // The overlay is removed whether or not the load succeeded. The list is reread only after a
    // successful load.
    if (m_syncOverlay) {
        m_syncOverlay->close();
        m_syncOverlay->deleteLater();
        m_syncOverlay = nullptr;
    }
    if (ok)
        reloadList();
}

void SessionView::reloadList()
{
    // Switching the list to its current tag makes it reread its rows; a current tab below 1 leaves
    // the list alone.
    if (m_window->currentTab() >= 1)
        m_taskList->switchType(m_window->currentTab());
    refreshCounters();
}

void SessionView::scheduleCounters()
{
    m_counterTimer->start();
}

void SessionView::notice(const QString &kind, const QString &text, const CTask &task)
{
    // Every download step reports here; only the finished download is news.
    if (kind == QLatin1String("download") && task.status != CTask::Downloaded)
        return;
    // Every notice that passes the filter is logged with its kind, text and order number and
    // emitted, whether or not a pop-up follows.
    qInfo().noquote() << QStringLiteral("通知[%1]:%2 %3").arg(kind, text, task.orderSn);
    emit noticeRaised(kind, text, task);
    // The pop-up of each kind (a job's and a reminder's are raised where
    // their job or camera is known, a package's from the downloads).
    if (kind == QLatin1String("finished"))
        m_notices->finishedNotice(task);
    else if (kind == QLatin1String("start"))
        m_notices->startNotice(task);
    else if (kind == QLatin1String("download"))
        m_notices->downloadNotice(task);
}

void SessionView::HandleUnReadMsg(int count)
{
    m_notices->HandleUnReadMsg(count);
}

void SessionView::taskLoopRefresh(CTask task)
{
    // A finished notice needs both the Finished status and a nonzero HasFinish. Any other refresh
    // only schedules the counters.
    if (task.status == CTask::Finished && task.HasFinish != 0)
        notice(QStringLiteral("finished"), task.isPre != 0 ? QStringLiteral("预渲染完成") : QStringLiteral("渲染完成"), task);
    onRefreshTask(task);
}

void SessionView::onRefreshTask(CTask task)
{
    // The writer changed the task through the board, whose row the list and
    // an open detail page follow; the counters may have moved.
    Q_UNUSED(task)
    scheduleCounters();
}

void SessionView::taskStart(CTask task)
{
    notice(QStringLiteral("start"), QStringLiteral("开始渲染"), task);
    onRefreshTask(task);
}

void SessionView::jobStatusChange(CTask task, CJob job)
{
    // Only a job that reached Rendered raises a notice. Every job change still reaches an open
    // preview of the same task.
    if (job.Status == CJob::Rendered) {
        notice(QStringLiteral("job"), QStringLiteral("子任务渲染完成"), task);
        m_notices->jobNotice(task, job);
    }
    if (m_preview && m_preview->task().taskId == job.TaskId)
        m_preview->updateJob(job);
    // An open detail page of the same order leads to a count refresh.
    if (m_detail && m_detail->task().orderSn == task.orderSn)
        onRefreshTask(task);
}

void SessionView::ShowPushMessage(MessagePack msgpack)
{
    // A private message (msgtype 3) also lights the message point. The notice carries an empty
    // task because a push message belongs to no task.
    if (msgpack.msgtype == 3)
        m_window->setMessagePointVisible(true);
    CTask none;
    notice(QStringLiteral("push"), msgpack.title, none);
    m_notices->ShowPushMessage(msgpack);
}

void SessionView::ShowErrorMessage(QString message)
{
    // The same text is not stacked while its dialog is open.
    if (m_errorsShown.contains(message))
        return;
    m_errorsShown.insert(message);
    m_window->showMainForm();
    m_notices->raiseMessagePanelIfOpen();
    // The view may be deleted while the dialog runs, for example when its window closes; the guard
    // keeps the code from touching the set afterwards.
    const QPointer<SessionView> self(this);
    MessageDialog::showError(m_window, QString(), message, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (self)
        m_errorsShown.remove(message);
}

void SessionView::onInitialized()
{
    // The first full load runs in the session's change poller; the window
    // shows that it is working until it ends.
    if (CConfig::instance()->firstSync() && !m_syncOverlay) {
        m_syncOverlay = new LoadingDialog(m_window);
        m_syncOverlay->move(412, 250);
        m_syncOverlay->show();
    }
    // The offline messages and the unread count, once per session.
    if (m_session)
        m_session->startMessagePulls();
    // A submission left in the pending file while no client ran (once per
    // session).
    if (m_session && !m_session->pendingTaken()) {
        // The flag is set before the take is queued, so a later window of the same session does
        // not queue it again. A zero-delay single shot runs the take from the event loop after
        // this initialisation returns.
        m_session->setPendingTaken();
        QTimer::singleShot(0, m_session->pipeline(), &SubmissionPipeline::takePendingSubmission);
    }
    // Step 11 of the window's initialisation: the release notes, once per
    // new version.
    UpdateDetailsDialog::showOnceForNewVersion(m_window);

    // The avatar: the cached picture now, a fresh one once per session.
    // Transfer, size check and decoding run off the GUI thread; a cached
    // picture that fails the check is removed.
    const QString uid = CUser::instance()->uid();
    const QString cached = AvatarCache::filePath(uid);
    // A cached picture is shown at once, even when no fresh one is fetched.
    if (QFile::exists(cached))
        m_account->loadPhoto();
    if (!m_session || m_session->avatarFetched())
        return;
    const QString url = AvatarCache::pictureUrl(uid, CUser::instance()->thumb());
    // An empty address leaves the flag unset, so a later window of the session tries again.
    if (url.isEmpty())
        return;
    // The flag is set before the fetch starts, so a failed fetch is not retried in this session.
    m_session->setAvatarFetched();
    auto *fetch = new PictureFetch(this);
    // The fetch is a child of the view and is deleted after it reports. A failed fetch leaves the
    // avatar as it was.
    connect(fetch, &PictureFetch::finished, this, [this, fetch](bool ok, const QString &, const QImage &image) {
        fetch->deleteLater();
        if (ok)
            m_account->showAvatar(image);
    });
    fetch->start(url, cached);
}

void SessionView::refreshCounters()
{
    for (int tag = 1; tag <= 3; ++tag) {
        // A negative count leaves that tab's counter as it was.
        const int count = m_board->storedCount(tag);
        if (count >= 0)
            m_window->setTabCount(tag, count);
    }
}

void SessionView::OnTaskDel()
{
    // The session's reporter tells the service of the deletion; the counters are refreshed at once
    // rather than through the timer.
    if (m_session)
        m_session->reportDeletions();
    refreshCounters();
}

void SessionView::packageCleared(CTask task)
{
    // The board shows the row already (the deletion wrote it through it).
    if (m_detail && m_detail->task().taskId == task.taskId)
        m_detail->refreshTask(m_board->withJobs(task));
}

void SessionView::OnTaskSelect()
{
    m_window->setDeleteEnabled(true);
}

void SessionView::closePages()
{
    if (m_settings)
        m_settings->close();
    if (m_detail)
        m_detail->close();
}

void SessionView::ShowDetail(CTask task, int index)
{
    // Opening a detail closes the message panel and any settings or detail page already open.
    m_messagePanel->closePanel();
    m_window->showMainForm();
    closePages();
    m_board->showTask(task);
    task = m_board->withJobs(task);
    // The opened task is kept so that forward can reopen it after back.
    m_lastDetail = task;
    // The page deletes itself when it closes; a new one for each opening.
    m_detail = new TaskDetail(m_board, m_window);
    m_window->addPage(m_detail);
    if (m_session)
        m_detail->setResultDownloads(m_session->resultDownloads());
    m_detail->setTask(task);
    // The index picks the detail's opening tab; the notices and the forward button pass 0.
    m_detail->tabWidget()->setCurrentIndex(index);
    connect(m_detail, &TaskDetail::OnTaskDownNotify, this,
            [this](const CTask &t) { notice(QStringLiteral("download"), QStringLiteral("下载完成"), t); });
    connect(m_detail, &TaskDetail::PreviewClick, this, &SessionView::ShowTaskPreview);
    connect(m_detail, &TaskDetail::vrayProcessRequested, this, &SessionView::showVrayProcess);
    // Sharing, the scene package and the error help dialog.
    ShareWiring::attachDetail(m_detail, m_board, m_window);
    connect(m_detail, &TaskDetail::DownModelClick, m_modelDownloads, &ModelDownloadWiring::DownModel);
    connect(m_detail, &TaskDetail::DelModelClick, m_modelDownloads, &ModelDownloadWiring::DelModel);
    connect(m_detail, &TaskDetail::errorHelpRequested, this, [this] { ErrorDialog::open(m_window); });
    m_window->showPage(m_detail);
    m_window->setBackEnabled(true);
    // Forward is disabled because the detail it would reopen is the current page.
    m_window->setForwardEnabled(false);
}

void SessionView::on_btngo_clicked()
{
    // Forward to the detail page left by "back".
    if (m_lastDetail.orderSn.isEmpty())
        return;
    // The task as it is now, when it is still there.
    const CTask stored = m_board->taskById(m_lastDetail.taskId);
    // The board's current copy is preferred. If the task is gone, the kept copy is shown instead,
    // always on the first tab.
    ShowDetail(stored.orderSn.isEmpty() ? m_lastDetail : stored, 0);
}

void SessionView::showVrayProcess(CJob job)
{
    // The detail page may close while the modal dialog runs; the guard skips the cancel wiring and
    // the result report in that case.
    const QPointer<TaskDetail> page(m_detail);
    auto *dialog = new VrayProcessDialog(job, m_window);
    if (page)
        connect(dialog, &VrayProcessDialog::cancelJob, page, &TaskDetail::cancelJob);
    const int result = ModalSeam::run(dialog);
    // The dialog's result is passed back to the page.
    if (page)
        page->renderPreviewEnded(result);
}

void SessionView::ShowTaskPreview(CTask task)
{
    task = m_board->withJobs(task);
    // If a preview is already open, it takes the new task and no second dialog is opened.
    if (m_preview) {
        m_preview->setTask(task);
        return;
    }
    m_preview = new TaskPreviewDialog(m_window);
    m_preview->setTask(task);
    ModalSeam::run(m_preview);
}
