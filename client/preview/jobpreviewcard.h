#pragma once

#include "client/core/cjob.h"
#include "client/preview/cvrayimginfo.h"

#include <QWidget>

class ImageView;
class QLabel;
class QMovie;
class QPushButton;
class QTimer;

// One rendering job in the task preview grid (320 x 304): camera, the
// latest partial image, the frame being rendered and the time spent, which
// it counts on by itself once the service's clock told where it stands. A
// click on the image asks for the job's live view, the cancel button for its
// cancellation. GUI thread; owned by its cell in the grid.
class JobPreviewCard : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JobPreviewCard)

public:
    static constexpr int CardWidth = 320;
    static constexpr int CardHeight = 304;
    static constexpr int NameWidth = 30;

    explicit JobPreviewCard(QWidget *parent = nullptr);

    void setJob(const CJob &job);
    const CJob &job() const { return m_job; }
    using QWidget::update;
    void update(const CVrayImgInfo &info);
    // -1 while unknown.
    qint64 elapsedSeconds() const { return m_elapsed; }
    ImageView *imageView() const { return m_view; }

    // "hh:mm:ss" of a number of seconds (hours may pass 24).
    static QString clockText(qint64 seconds);

signals:
    void cancelJob(QString jobId);
    void PreviewClicked(CJob job);

public slots:
    void loadStyle();
    void on_btncancel_clicked();
    void onImageviewClicked();
    void tmrUpdateElapsedTime();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();

    CJob m_job;
    ImageView *m_view = nullptr;
    QMovie *m_loading = nullptr;
    QTimer *m_tick = nullptr;
    qint64 m_elapsed = -1;

    QWidget *widget_bg = nullptr;
    QLabel *lblname = nullptr;
    QPushButton *btncancel = nullptr;
    QWidget *frame_img = nullptr;
    QLabel *lblloading = nullptr;
    QLabel *lblloadingtext = nullptr;
    QLabel *lblframe = nullptr;
    QLabel *lbltime = nullptr;
};
