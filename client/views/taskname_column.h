#pragma once

#include "client/core/ctask.h"

#include <QDateTime>
#include <QWidget>

class QFrame;
class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;
class RoundProgressBar;

// The widget of one task row in the task list (896 x 111), also used as the
// header of the task detail (non-interactive there). It keeps its own copy
// of the task and shows its name, order time and one of five state frames
// (packing, uploading, processing, rendering, finished with price and time),
// plus the action buttons the status allows. GUI thread only; owned by the
// list widget through its item (or by the detail page).
class TaskName_Column : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskName_Column)

public:
    static constexpr int RowWidth = 896;
    static constexpr int RowHeight = 111;

    explicit TaskName_Column(QWidget *parent = nullptr);
    ~TaskName_Column() override;

    void setTask(const CTask &task);
    const CTask &task() const { return m_task; }
    // Texts and state from the task.
    void refresh();
    // Sets status and progress of the row's task and shows the state.
    void setStatus(int status, int progress);
    void setInteractive(bool interactive);
    bool isInteractive() const { return m_interactive; }
    // Shows or hides btnenter.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    int margin() const { return m_margin; }

    // "hh:mm" today, "昨天", the weekday for 2 to 5 days back, else the date;
    // "未知时间" when there is no order time.
    static QString orderTimeText(const QString &orderTime, const QDateTime &now = QDateTime::currentDateTime());
    // "1分" under a minute, else "<d>天<h>小时<m>分钟" without the zero parts.
    static QString elapsedText(double minutes);

signals:
    void btndownClick(CTask task);
    void btnfolderClick(CTask task);
    void btnenterClick(QString orderSn);
    void btnpreviewClick(CTask task);
    void btnsharewxClick(CTask task);
    void btndownmodelClick(CTask task);
    // The processing or rendering animation moved to its next frame.
    void animationStepped();

public slots:
    void loadStyle();
    void on_btndown_clicked();
    void on_btnenter_clicked();
    void on_btnfolder_clicked();
    void on_btnpreview_clicked();
    void on_btnsharewx_clicked();
    void on_btndownmodel_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void showState();
    void hideStateWidgets();
    void updateNameText();
    void updateFocusLook();

    CTask m_task;
    bool m_selected = false;
    bool m_hovered = false;
    bool m_interactive = true;
    int m_margin = 13;

    QMovie *m_processing = nullptr;
    QMovie *m_rendering = nullptr;

    QLabel *lbltaskName = nullptr;
    QLabel *lblorderTime = nullptr;
    QWidget *widget_preview = nullptr;
    QPushButton *btnpreview = nullptr;
    QWidget *widget_wx = nullptr;
    QPushButton *btnsharewx = nullptr;
    QPushButton *btndown = nullptr;
    QPushButton *btnfolder = nullptr;
    RoundProgressBar *m_ring = nullptr;
    QFrame *frame_zip = nullptr;
    QLabel *lblstatus_zip = nullptr;
    QProgressBar *ProgressBarZip = nullptr;
    QLabel *lblprogress_zip = nullptr;
    QFrame *frame_upload = nullptr;
    QLabel *lblstatus_upload = nullptr;
    QProgressBar *ProgressBarUpload = nullptr;
    QLabel *lblprogress_upload = nullptr;
    QFrame *frame_process = nullptr;
    QLabel *lblstatus_process = nullptr;
    QLabel *lblico_process = nullptr;
    QFrame *frame_render = nullptr;
    QLabel *lblstatus_render = nullptr;
    QLabel *lblico_render = nullptr;
    QFrame *frame_finish = nullptr;
    QLabel *lblrmb = nullptr;
    QLabel *lblprice = nullptr;
    QLabel *lblico_time = nullptr;
    QLabel *lbltime = nullptr;
    QWidget *widget_right = nullptr;
    QPushButton *btnenter = nullptr;
    QPushButton *btndownmodel = nullptr;
};
