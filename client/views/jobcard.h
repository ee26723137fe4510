#pragma once

#include "client/core/cjob.h"

#include <QWidget>

class QLabel;
class QPushButton;
class RoundProgressBar;

// One job of the task detail's job list (298 x 168): camera, frames, time,
// price and state, with the actions the state allows (download, open the
// file, watch the rendering, ask for help with an error). Keeps its own copy
// of the job; the page gives it a new one and calls refresh(). GUI thread
// only; owned by the job list through its item.
class JobCard : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JobCard)

public:
    static constexpr int CardWidth = 298;
    static constexpr int CardHeight = 168;
    static constexpr int NameWidth = 30;

    explicit JobCard(QWidget *parent = nullptr);
    ~JobCard() override;

    void setJob(const CJob &job);
    const CJob &job() const { return m_job; }
    // Texts and state from the job.
    void refresh();
    // Sets the job's status and download percent and shows the state.
    void setStatus(int status, int progress);
    bool isHovered() const { return m_hovered; }

    // "1-3帧" for "1,2,3", "5帧" for "5".
    static QString frameText(const QString &frame);

signals:
    void downClick(CJob job);
    void folderClick(CJob job);
    void viewVrayProcess(CJob job);
    void queryClick();

public slots:
    void loadStyle();
    void on_btnpreview_clicked();
    void on_btnjobfolder_clicked();
    void on_btnjobdown_clicked();
    void on_btnquery_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void buildForm();
    void showState();

    CJob m_job;
    bool m_hovered = false;

    QWidget *widget_bg = nullptr;
    QLabel *lblleftline = nullptr;
    QLabel *lbldot = nullptr;
    QLabel *lblstatus = nullptr;
    QPushButton *btnquery = nullptr;
    QPushButton *btnpreview = nullptr;
    QLabel *lbltimeico = nullptr;
    QLabel *lbltime = nullptr;
    QLabel *lblcamera = nullptr;
    QLabel *lblname = nullptr;
    QLabel *lblframe = nullptr;
    QLabel *lblrmb = nullptr;
    QLabel *lblmoney = nullptr;
    QWidget *widget_btn = nullptr;
    QPushButton *btnjobdown = nullptr;
    QPushButton *btnjobfolder = nullptr;
    RoundProgressBar *m_ring = nullptr;
};
