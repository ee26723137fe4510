#pragma once

#include "client/core/ctask.h"

#include <QDialog>
#include <QStringList>

class DialogFrame;
class JobSelect;
class QLabel;
class QPushButton;
class QTableWidget;
class RequestRunner;

// The share selection ("选择分享的效果图"): the task's jobs as cells of three
// per row, each ticked or not; "分享" asks the service for the share
// address of the ticked jobs and writes its QR code. Accepted means the QR
// code file of the selection is written and jobIds holds the selection in
// the order it was ticked.
//
// Opened modally by the session window for one task and deleted with its
// parent or by the caller. GUI thread, which never waits on the service:
// it opens at once and then fetches the missing pictures' addresses one job
// at a time on workers, stopping as soon as it closes; the pictures
// themselves arrive from ASyncDownFile threads that do not belong to it.
// The share address, too, arrives later; the share button is off meanwhile.
class SelectShareJob : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectShareJob)

public:
    static constexpr int ShadowWidth = 26;
    static constexpr int TitleHeight = 50;
    static constexpr int ColumnCount = 3;

    explicit SelectShareJob(QWidget *parent = nullptr);

    void setTask(const CTask &task);
    QStringList jobIds() const { return m_jobIds; }
    int selectedCount() const { return m_count; }
    QTableWidget *table() const { return tableWidget; }
    JobSelect *cell(int index) const;
    int cellCount() const { return m_cells.size(); }
    QLabel *countLabel() const { return lbltxt; }
    QPushButton *shareButton() const { return btnshare; }
    // Fetches the pictures still missing, one job after the other; stops
    // when the dialog closes. Started by the first show.
    void fetchPictures();

public slots:
    void loadStyle();
    void jobClicked(QString jobid, bool checked);
    void on_btnshare_clicked();
    void done(int result) override;

private:
    void shareAddressArrived(const QString &address);

protected:
    void showEvent(QShowEvent *event) override;

private:
    CTask m_task;
    QStringList m_jobIds;
    int m_count = 0;
    QList<JobSelect *> m_cells;
    bool m_closed = false;
    bool m_fetchStarted = false;
    int m_nextFetch = 0;
    RequestRunner *m_requests;
    QLabel *lbltitle;
    QLabel *lbltxt;
    QTableWidget *tableWidget;
    QPushButton *btnshare;
    QPushButton *btnclose;
    QLabel *lblbgwin;
    DialogFrame *m_frame;
};
