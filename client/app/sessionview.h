#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"
#include "client/messaging/messagepack.h"
#include "client/preview/taskpreviewdialog.h"
#include "client/settings/settings.h"
#include "client/views/taskdetail.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class AccountArea;
class MessagePanelWiring;



class LoadingDialog;
class ModelDownloadWiring;
class MainWindow;
class QTimer;
class Session;
class SessionNotices;
class TaskBoard;
class TaskList;


// One window of a session: builds the main window frame and the feature
// widgets (task list, account area), registers them into the frame and
// connects them to each other and to the session's engine objects (pollers,
// status updates, push channel, submissions, deletion reporter). Lives
// exactly as long as its window (it is the window's child); the session
// outlives it.
class SessionView : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionView)

public:
    explicit SessionView(Session *session);

    MainWindow *window() const { return m_window; }
    TaskBoard *taskBoard() const { return m_board; }
    TaskList *taskList() const { return m_taskList; }
    AccountArea *accountArea() const { return m_account; }
    // The task detail page while it is open.
    TaskDetail *detailPage() const { return m_detail; }
    // The render preview grid while it is open.
    TaskPreviewDialog *previewGrid() const { return m_preview; }
    // The settings page while it is open.
    Settings *settingsPage() const { return m_settings; }
    // The "数据同步中" overlay while the first full load runs.
    LoadingDialog *syncOverlay() const { return m_syncOverlay; }
    // The pop-up notices of this window (the message panel attaches here).
    SessionNotices *notices() const { return m_notices; }
    // The scene package downloads of this window.
    ModelDownloadWiring *modelDownloads() const { return m_modelDownloads; }
    // The message panel of this window: showwebview() / contactUs() open it.
    MessagePanelWiring *messagePanel() const { return m_messagePanel; }

signals:
    // Every notice the window raises (task finished or started, a job
    // rendered, a finished download, a model download, a push notice, a
    // progress reminder): kind and text, also logged as an info line. Its
    // pop-up is raised through notices().
    void noticeRaised(QString kind, QString text, CTask task);

public slots:
    // Recounts the three tabs from the store.
    void refreshCounters();
    // Recounts once after a burst of changes.
    void scheduleCounters();
    // Reads the shown list and the counters again.
    void reloadList();
    void OnTaskDel();
    void OnTaskSelect();
    void ShowDetail(CTask task, int index);
    void taskLoopRefresh(CTask task);
    void onRefreshTask(CTask task);
    // A task's scene package was cleared: its row and an open detail page.
    void packageCleared(CTask task);
    void taskStart(CTask task);
    void jobStatusChange(CTask task, CJob job);
    void ShowPushMessage(MessagePack msgpack);
    void ShowErrorMessage(QString message);
    void HandleUnReadMsg(int count);
    // btnset and the tray's "设置": the settings page in the content area.
    void on_btnset_clicked();
    // The render preview grid of a task's jobs.
    void ShowTaskPreview(CTask task);
    // btngo: forward to the detail of the selected task.
    void on_btngo_clicked();

private:
    void attachAccount();
    void attachTaskList();
    void attachTracking();
    void attachSubmissions();
    void attachMessagePanel();
    void onInitialized();
    void onFirstLoadFinished(bool ok);
    void closePages();
    void showVrayProcess(CJob job);
    void notice(const QString &kind, const QString &text, const CTask &task);

    QPointer<Session> m_session;
    MainWindow *m_window;
    // The session's tasks (a board of the view's own without a session).
    TaskBoard *m_board = nullptr;
    TaskList *m_taskList = nullptr;
    AccountArea *m_account = nullptr;
    LoadingDialog *m_syncOverlay = nullptr;
    QPointer<Settings> m_settings;
    QPointer<TaskDetail> m_detail;
    QPointer<TaskPreviewDialog> m_preview;
    CTask m_lastDetail;
    QTimer *m_counterTimer = nullptr;
    MessagePanelWiring *m_messagePanel = nullptr;
    QSet<QString> m_errorsShown;
    SessionNotices *m_notices = nullptr;
    ModelDownloadWiring *m_modelDownloads = nullptr;
};
