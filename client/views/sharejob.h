#pragma once

#include "client/core/ctask.h"

#include <QDialog>
#include <QStringList>

class RequestRunner;
class DialogFrame;
class QLabel;
class QPushButton;

// The share card ("分享效果图"): the first shared job's picture, the task
// name, the user's nickname and the QR code of the share address, which the
// caller has written to the task's QR code file before opening the card.
//
// Opened modally (setTask, setJobIds, then run) by the session window or
// the task detail. GUI thread. A missing picture is fetched in an
// ASyncDownFile thread that does not belong to the card; a picture that
// cannot be had leaves the place empty, and nothing is reported.
class ShareJob : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShareJob)

public:
    static constexpr int ShadowWidth = 26;
    static constexpr int TitleHeight = 50;
    static constexpr int NameWidth = 20;

    explicit ShareJob(QWidget *parent = nullptr);

    void setTask(const CTask &task);
    void setJobIds(const QStringList &jobIds);
    QString imagePath() const { return m_imagePath; }
    bool hasPicture() const { return m_hasPicture; }
    bool hasQrCode() const { return m_hasQrCode; }
    QLabel *taskNameLabel() const { return lbltaskname; }
    QLabel *userNameLabel() const { return lblusername; }

public slots:
    void loadStyle();
    void DownPreviewImg(const QString &jobid);
    void setJobImg();

private:
    RequestRunner *m_requests;
    CTask m_task;
    QStringList m_jobIds;
    QString m_imagePath;
    bool m_hasPicture = false;
    bool m_hasQrCode = false;
    QLabel *lblbgwin;
    QLabel *lbltitle;
    QPushButton *btnclose;
    QLabel *lblbg;
    QLabel *lbljobimg;
    QLabel *lbltaskname;
    QLabel *lblusername;
    QLabel *lblqrcodebg;
    QLabel *lblqrcode;
    QLabel *lblbottom;
    DialogFrame *m_frame;
};
