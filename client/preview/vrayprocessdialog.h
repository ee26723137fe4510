#pragma once

#include "client/core/cjob.h"
#include "client/preview/cvrayimginfo.h"

#include <QDialog>

class ImageView;
class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;
class QTimer;
class VrayPollSet;

// The live render view of one job: the renderer's progress line, elapsed
// and estimated time, percent and the latest partial image (zoom and drag),
// fetched every poll period while the dialog is open. Runs modally (through
// ModalSeam) and ends with result 1 when the service reports the preview
// done; a confirmed cancel is emitted as cancelJob for the opener to send.
// Deletes itself when closed; its running fetches are waited for then.
// GUI thread only.
class VrayProcessDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VrayProcessDialog)

public:
    static constexpr int PollMs = 5000;
    static constexpr int PanelWidth = 942;
    static constexpr int PanelHeight = 690;
    static constexpr int ProgressWidth = 882;

    explicit VrayProcessDialog(const CJob &job, QWidget *parent = nullptr);
    ~VrayProcessDialog() override;

    // The poll period (PollMs unless a test sets another).
    void setPollInterval(int ms);
    ImageView *imageView() const { return m_view; }
    VrayPollSet *polls() const { return m_polls; }

signals:
    void cancelJob(CJob job, int IsCancelSave);

public slots:
    void loadStyle();
    void btncancel_clicked();
    void btnback_clicked();
    void btnconfirm_clicked();
    void updateVrayImg();
    void showVrayImg(CVrayImgInfo info, QString jobid);

private:
    void buildForm();

    CJob m_job;
    ImageView *m_view = nullptr;
    QMovie *m_loading = nullptr;
    QTimer *m_timer = nullptr;
    VrayPollSet *m_polls = nullptr;

    QWidget *widget_main = nullptr;
    QLabel *lbltitle = nullptr;
    QPushButton *btnclose = nullptr;
    QWidget *frame_img = nullptr;
    QLabel *lblloading = nullptr;
    QLabel *lblloadingtext = nullptr;
    QLabel *lblstatus = nullptr;
    QLabel *lbltime = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *btncancel = nullptr;
    QPushButton *btnback = nullptr;
    QPushButton *btnconfirm = nullptr;
};
