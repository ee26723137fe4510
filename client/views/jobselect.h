#pragma once

#include "client/core/cjob.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class RequestRunner;

// One cell of the share selection: the job's picture as a checkable
// button, its camera, a tick box, and a mask with the reason when the job
// has nothing to share. The picture comes from the temporary folder when it
// is there, else it is fetched on request (DownPreviewImg): its address
// from the service on a worker of the cell, the picture in an ASyncDownFile
// thread that does not belong to the cell.
//
// Owned by the selection dialog's table; GUI thread.
class JobSelect : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JobSelect)

public:
    static constexpr int CellWidth = 128;
    static constexpr int CellHeight = 154;

    explicit JobSelect(QWidget *parent = nullptr);

    void setJob(const CJob &job);
    CJob job() const { return m_job; }
    QString imagePath() const { return m_imagePath; }
    // Whether the cell can be ticked.
    bool isShareable() const;
    // Whether the picture still has to be fetched.
    bool needsPicture() const;
    bool hasPicture() const { return m_hasPicture; }

    QPushButton *imageButton() const { return btnimg; }
    QCheckBox *checkBox() const { return m_check; }
    QLabel *mask() const { return lblmask; }

signals:
    void onclicked(QString jobId, bool checked);
    // DownPreviewImg has its answer (the picture may still be on its way).
    void pictureAddressAnswered();

public slots:
    void loadStyle();
    // Shows the picture file when it exists.
    void setJobImg();
    void clicked(bool value);
    // Asks the service for the picture's address without waiting, then
    // fetches the picture in the background.
    void DownPreviewImg(const QString &jobid);

private:
    RequestRunner *m_requests;
    CJob m_job;
    QString m_imagePath;
    bool m_hasPicture = false;
    QPushButton *btnimg;
    QLabel *lblcamera;
    QCheckBox *m_check;
    QLabel *lblmask;
};
