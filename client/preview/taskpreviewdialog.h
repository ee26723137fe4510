#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"
#include "client/preview/cvrayimginfo.h"

#include <QDialog>
#include <QMap>

class JobPreviewCard;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;
class RequestRunner;
class VrayPollSet;

// The render preview of a whole task: a grid of three columns with one card
// (JobPreviewCard) per job that is processed or rendered, each refreshed
// every poll period; a click on a card opens the job's live view
// (VrayProcessDialog), its cancel button cancels the job. Jobs that end leave
// the grid and the later cards move up. Runs modally; the main window keeps
// one and gives it new tasks (setTask) and job changes (updateJob). Deletes
// itself when closed, after waiting for its running fetches. GUI thread.
class TaskPreviewDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskPreviewDialog)

public:
    static constexpr int PollMs = 5000;
    static constexpr int Columns = 3;
    static constexpr int ColumnWidth = 320;
    static constexpr int RowHeight = 304;

    explicit TaskPreviewDialog(QWidget *parent = nullptr);
    ~TaskPreviewDialog() override;

    void setTask(const CTask &task);
    CTask task() const { return m_task; }
    void updateJob(const CJob &job);
    // The poll period (PollMs unless a test sets another).
    void setPollInterval(int ms);

    QTableWidget *table() const { return m_table; }
    // The card at a 1-based position, or null.
    JobPreviewCard *cardAt(int position) const;
    int positionOf(const QString &jobId) const { return m_positions.value(jobId, 0); }
    int cardCount() const { return m_positions.size(); }
    VrayPollSet *polls() const { return m_polls; }
    bool isPolling() const;

public slots:
    void loadStyle();
    void on_btnpreviewclose_clicked();
    void tmrStartVrayImg();
    void updateVrayImg(CVrayImgInfo info, QString jobid);
    void onCancelJob(QString jobid);
    void CancelJob(CJob job, int IsCancelSave);
    void onPreviewClick(CJob job);

private:
    void buildForm();
    void appendCard(const CJob &job);
    void removeCard(const QString &jobId);
    QStackedWidget *cell(int position) const;
    void sendCancel(const QString &jobId, int isCancelSave);

    CTask m_task;
    QMap<QString, int> m_positions;
    QTimer *m_timer = nullptr;
    bool m_timerStarted = false;
    bool m_cancelBusy = false;
    RequestRunner *m_requests;
    VrayPollSet *m_polls = nullptr;

    QWidget *widget_main = nullptr;
    QLabel *lbltitle = nullptr;
    QPushButton *btnpreviewclose = nullptr;
    QTableWidget *m_table = nullptr;
};
