#pragma once

#include "client/core/cjob.h"
#include "client/core/cmodeldowntask.h"
#include "client/core/ctask.h"
#include "client/messaging/messagepack.h"
#include "client/notices/notifydialog.h"
#include "client/notices/pushmessagedialog.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class MainWindow;
class TaskList;

// The pop-up notices of one session window: the notice dialog of task
// events (at most one at a time; a new event replaces it) and the message
// dialogs of the service's notices (one reused dialog for private messages,
// a new one for each other notice), and where a click on either leads.
//
// Created by SessionView with its window, on the GUI thread, and a child of
// the view: every pop-up it raised, and every pop-up timer, is deleted with
// it, so after a skin change no notice of the old window stays and no click
// reaches a deleted window.
//
// The message panel attaches through setMessagePanelProbe() (whether it is
// open) and the signals messagePanelRequested() (a private-message notice
// was looked at while the panel is closed: check btnmsg and open it) and
// messagePanelRaiseRequested() (an error is shown while the panel is open).
class SessionNotices : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionNotices)

public:
    SessionNotices(MainWindow *window, TaskList *taskList, QObject *parent);
    ~SessionNotices() override;

    // The current notice, if one is shown.
    NotifyDialog *currentNotice() const { return m_notice; }
    // The reused private-message dialog, once it was needed.
    PushMessageDialog *privateMessageDialog() const { return m_private; }
    // Every message dialog still open (the private one included).
    QList<PushMessageDialog *> messageDialogs() const;

    using PanelProbe = std::function<bool()>;
    void setMessagePanelProbe(PanelProbe probe) { m_panelOpen = std::move(probe); }
    bool messagePanelOpen() const { return m_panelOpen && m_panelOpen(); }
    // Brings the open panel forward (an error is about to be shown).
    void raiseMessagePanelIfOpen();

    // The task-event notices (the table of the window's slots).
    void finishedNotice(const CTask &task);
    void downloadNotice(const CTask &task);
    void startNotice(const CTask &task);
    void jobNotice(const CTask &task, const CJob &job);
    void modelFinishedNotice(const CModelDownTask &modelTask);
    void modelErrorNotice(const CModelDownTask &modelTask);
    void progressNotice(const CTask &task, const QString &camera, int minute);

public slots:
    void HandleUnReadMsg(int count);
    void ShowPushMessage(MessagePack msgpack);
    void onPushMsgClicked(MessagePack msgpack);
    void onNotifyClicked(CTask task);

signals:
    void messagePanelRequested();
    void messagePanelRaiseRequested();
    // A model download notice was clicked: open that scene's folder.
    void modelFolderRequested(CTask task);
    // Opens the task's detail view (the window's ShowDetail).
    void detailRequested(CTask task, int index);

private:
    // Closes and deletes the current notice and makes a new one current.
    NotifyDialog *newNotice();

    QPointer<MainWindow> m_window;
    QPointer<TaskList> m_taskList;
    QPointer<NotifyDialog> m_notice;
    QPointer<PushMessageDialog> m_private;
    QList<QPointer<PushMessageDialog>> m_messages;
    PanelProbe m_panelOpen;
};
