#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

// The updater's one window: 480 x 180, frameless, centred, over its own
// background picture, with the stage label, the percentage and a 2-pixel
// bar. 100 ms after it is shown it runs the update once (UpdateRun) and
// then closes, which ends the program. Messages go to an information box
// captioned "提示窗口". GUI thread only.
class TFrmUpdate : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFrmUpdate)

public:
    explicit TFrmUpdate(const QString &url, const QString &programName, QWidget *parent = nullptr);

    // The updater's folder; the program's own by default. For tests.
    void setFolder(const QString &folder) { m_folder = folder; }

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void UpdateTimerTimer();

private:
    void showProgress(qint64 value, qint64 maximum, const QString &text);

    QLabel *Image1 = nullptr;
    QLabel *lblMessage = nullptr;
    QLabel *lblProgress = nullptr;
    QProgressBar *prgMain = nullptr;
    QTimer *UpdateTimer = nullptr;
    QString m_url;
    QString m_programName;
    QString m_folder;
};
