#pragma once

#include "client/core/cjob.h"
#include "client/core/cmodeldowntask.h"
#include "client/core/ctask.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

// The notice of a task event that slides up at the bottom-right corner of
// the screen: render started or finished, results downloaded, a job
// rendered, a scene download finished or failed, a progress reminder. After
// it arrived it stays 10 s; then it fades out, unless the user has been away
// from keyboard and mouse for 10 s or more, in which case it waits for the
// user. A left click emits onClick with the task and closes it.
//
// Created by the session's notice keeper on the GUI thread, which keeps at
// most one and deletes it with its window; it deletes itself when closed.
// Names from the service (task, camera) are shown as plain text.
class NotifyDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotifyDialog)

public:
    static constexpr int DialogWidth = 325;
    static constexpr int DialogHeight = 74;
    static constexpr int NameWidth = 20;

    // The timers' periods; tests shorten them.
    struct Timings
    {
        int slideMs = 1;
        int stayMs = 10000;
        int fadeMs = 1;
        int idleLimitMs = 10000; // away this long: the notice stays
    };
    static void setTimings(const Timings &timings);
    static Timings timings();

    explicit NotifyDialog(QWidget *parent = nullptr);

    // The five forms. The model form keeps the model task's name, task id
    // and order number in the stored task.
    void showFinished(const CTask &task, const QString &title);
    void showModel(const CModelDownTask &modelTask, const QString &title);
    void showJob(const CTask &task, const CJob &job, const QString &title);
    void showStart(const CTask &task, const QString &title);
    void showReminder(const CTask &task, const QString &camera, int minutes);

    CTask task() const { return m_task; }
    // Phases, for tests and the screenshots.
    bool isSliding() const { return m_slide.isActive(); }
    bool isStaying() const { return m_stay.isActive(); }
    bool isFading() const { return m_fade.isActive(); }
    int targetY() const { return m_targetY; }

    // The reminder paragraph (names escaped).
    static QString reminderText(const QString &taskName, const QString &camera, int minutes);

signals:
    void onClick(CTask task);

public slots:
    void loadStyle();
    void onMove();
    void onStay();
    void onClose();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    enum class Icon { Finished, Start, Warn };
    void begin(const CTask &task, Icon icon);
    void setTitle(const QString &title, int specWidth);
    void setContent(const QString &name, const QString &title);
    void slideIn();

    CTask m_task;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_content;
    QLabel *m_points;
    QPushButton *m_close;
    QTimer m_slide;
    QTimer m_stay;
    QTimer m_fade;
    int m_targetY = 0;
    int m_y = 0;
    qreal m_opacity = 1.0;
};
