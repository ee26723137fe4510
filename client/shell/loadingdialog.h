#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

// The overlay "数据同步中" shown inside the main window during the first full
// synchronisation: a small translucent card whose thin bar runs 0..100 and
// starts again, one step every 10 ms. The owner closes it when done.
class LoadingDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoadingDialog)
public:
    explicit LoadingDialog(QWidget *parent = nullptr);

    int value() const;
    // Replaces "数据同步中" for other waits (e.g. the login).
    void setText(const QString &text);

public slots:
    void ontimer();
    void loadStyle();

private:
    QLabel *m_text;
    QProgressBar *m_bar;
    QTimer *m_timer;
};
