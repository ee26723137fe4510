#pragma once

#include "client/core/cmodeldowntask.h"

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// One row of the scene package menu (246 x 68): package name, progress in
// percent (so packages over 2 GiB show right), speed, pause or start, and
// delete. Keeps a copy of its record; reports the user's choice with it and
// leaves the rest to the owner (a delete removes the row later, never
// inside its own click). GUI thread; owned by the menu's action.
class ModelMenuItem : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelMenuItem)

public:
    static constexpr int RowWidth = 246;
    static constexpr int RowHeight = 68;
    // The speed text is worked out again after this long.
    static constexpr int SpeedIntervalMs = 300;

    explicit ModelMenuItem(QWidget *parent = nullptr);
    ~ModelMenuItem() override;

    void setTask(const CModelDownTask &task);
    const CModelDownTask &task() const { return m_task; }
    void setBottomLineVisible(bool visible);

    // "%1%2": value and unit (B, KB, MB, GB by integer division), "/S"
    // appended for a rate.
    static QString formatSize(qint64 bytes, bool perSecond);

signals:
    void signalPause(CModelDownTask task);
    void signalStart(CModelDownTask task);
    void signalDel(CModelDownTask task);

public slots:
    void DownloadProcess(qlonglong bytesReceived, qlonglong bytesTotal);
    void loadStyle();
    void on_btnpause_clicked();
    void on_btnstart_clicked();
    void on_btndel_clicked();

private:
    void buildForm();

    QLabel *m_name = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_speed = nullptr;
    QLabel *m_progress = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_del = nullptr;
    QLabel *m_line = nullptr;
    CModelDownTask m_task;
    QElapsedTimer m_clock;
    qint64 m_lastUpdate = 0;
    qint64 m_lastReceived = 0;
    qint64 m_sinceUpdate = 0;
    bool m_haveBaseline = false;
};
