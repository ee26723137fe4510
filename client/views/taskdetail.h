#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QWidget>

class CustomMenu;
class JobCard;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidgetAction;
class ResultDownloads;
class TaskBoard;
class TaskName_Column;
class TaskUseCases;
struct DownloadOutcome;

// The task detail page that replaces the task list while a task is open:
// the task's row as header, a tab of job cards with the job menu (cancel,
// download, share) and a tab of the task's properties. It downloads single
// jobs or the whole task through the session's ResultDownloads, opens result
// folders and cancels jobs, and shares a job through the share card; what
// belongs to other features (the render preview, the task's share
// selection, the scene, error help) it asks for by signal.
//
// The page shows one row of the session's TaskBoard and follows it: a
// change of that row (a download's progress, an update of the service)
// reaches the header and the cards of the jobs that changed. Its actions go
// through TaskUseCases.
//
// Created by the main window for one opening of a task and deleted when
// closed; GUI thread only. Service requests (cancel, payment check, share
// address) run on workers and answer later; modal dialogs run in nested
// event loops. Cards and jobs are looked up again by JobId after either.
class TaskDetail : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskDetail)

public:
    static constexpr int CardWidth = 298;
    static constexpr int CardHeight = 168;
    static constexpr int FileNameWidth = 40;
    static constexpr int CamerasWidth = 30;

    // board: the session's tasks (outlives the page).
    explicit TaskDetail(TaskBoard *board, QWidget *parent = nullptr);
    ~TaskDetail() override;

    // The session's result downloads (owned by the session, which outlives
    // the page). Without one no download starts.
    void setResultDownloads(ResultDownloads *downloads);

    // Shows a task (put on the board first, when it is not there).
    void setTask(const CTask &task);
    // A change of the shown task from elsewhere: the board's row follows it,
    // and so does the page (another task's record is ignored).
    void refreshTask(const CTask &task);
    CTask task() const { return m_task; }

    QTabWidget *tabWidget() const { return m_tabs; }
    QListWidget *jobList() const { return listwidgetJob; }
    CustomMenu *jobMenu() const { return m_menu; }
    CustomMenu *sceneMenu() const { return m_sceneMenu; }
    TaskName_Column *header() const { return taskwidget; }
    int loadedJobs() const { return m_loadedJobs; }
    JobCard *card(int row) const;
    // The loaded card of a job, or null.
    JobCard *cardOf(const QString &jobId) const;

    // "1023B", "1.5KB", ... up to "GB" from a byte count.
    static QString sizeText(const QString &fileSize);
    // The frames of the task as the detail shows them.
    static QString framesText(const CTask &task);
    static QString renderWayText(const QString &useVrmap);

signals:
    // A result download this page started ended.
    void OnTaskDownNotify(CTask task);
    void PreviewClick(CTask task);
    void ShareWxClick(CTask task);
    void DownModelClick(CTask task);
    void DelModelClick(CTask task);
    // The render preview of a job was asked for (the preview feature opens
    // its dialog; renderPreviewEnded() takes its result back).
    void vrayProcessRequested(CJob job);
    // The error help dialog was asked for.
    void errorHelpRequested();
    // The service gave the share address of a job's result and its QR code
    // is written; the share card opens next.
    void shareAddressReady(CTask task, QString jobId, QString shareAddress);

public slots:
    void downClicked(CJob job);
    void folderClicked();
    void modelClicked();
    void jobfolderClicked(CJob job);
    void taskDownCompleted(CTask task, CJob job);
    void downTaskClicked();
    void viewVrayProcess(CJob job);
    // The render preview dialog opened for this page ended with result.
    void renderPreviewEnded(int result);
    void cancelJob(CJob job, int IsCancelSave = 1);
    void tableWidgetRightClicked(QPoint pos);
    void cancel();
    void down();
    void share();
    void downmodel();
    void delmodel();
    void downError(CTask task, CJob job, int errcode, QString realUrl);
    void load_job();
    void load_job_append();
    void TableWidgetVScrollBarValueChange(int value);
    void on_btncopy_clicked();
    void showQueryDialog();

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum MenuEntry { EntryCancel, EntryDown, EntryShare, EntryCount };

    void buildForm();
    void buildMenus();
    void slideIn();
    void fillPage();
    void appendCard(const CJob &job);
    bool menuJob(CJob *job);
    void selectJob(const QString &jobId);
    void startJobDownload(const QString &jobId);
    void showJobOnCard(const CJob &job);
    void storeJobInTask(const CJob &job);
    // After the payment check of the whole task's download.
    void downloadAnswered(const DownloadOutcome &outcome);
    // The board's row of the task changed.
    void followBoard();
    void showPage(const CTask &task);
    // After the share address of a job arrived.
    void shareAddressArrived(const QString &jobId, const QString &address);
    QWidget *dialogParent();

    CTask m_task;
    // The board's row of the task shown (invalid while the board holds none).
    QPersistentModelIndex m_row;
    QPersistentModelIndex m_menuIndex;
    int m_loadedJobs = 0;
    bool m_cancelBusy = false;
    bool m_slidIn = false;
    QPointer<ResultDownloads> m_downloads;
    TaskBoard *m_board;
    TaskUseCases *m_useCases;
    // Jobs whose download this page started: their errors are the page's to show.
    QSet<QString> m_startedHere;

    TaskName_Column *taskwidget = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *tab_child = nullptr;
    QWidget *tab_detail = nullptr;
    QListWidget *listwidgetJob = nullptr;
    QLabel *lblordersn = nullptr;
    QPushButton *btncopy = nullptr;
    QLabel *lblsize = nullptr;
    QLabel *lbltasktype = nullptr;
    QLabel *lblframes = nullptr;
    QLabel *lblfile = nullptr;
    QLabel *lblresolution = nullptr;
    QLabel *lblbillingmode = nullptr;
    QLabel *lblcameras = nullptr;
    QLabel *lblrenderway = nullptr;
    QLabel *lblrenderid = nullptr;
    QLabel *lblao = nullptr;
    QLabel *lblsubmittime = nullptr;

    CustomMenu *m_menu = nullptr;
    QWidgetAction *m_actions[EntryCount] = {};
    QPushButton *m_buttons[EntryCount] = {};
    CustomMenu *m_sceneMenu = nullptr;
};
