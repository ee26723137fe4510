#pragma once

#include "client/core/ctask.h"

#include <QObject>
#include <QPointer>

class AccountArea;
class MainWindow;
class Session;
class TaskList;

// One window of a session: builds the main window frame and the feature
// widgets (task list, account area), registers them into the frame and
// connects them to each other and to the session's engine objects. Lives
// exactly as long as its window (it is the window's child); the session
// outlives it.
class SessionView : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionView)

public:
    explicit SessionView(Session *session);

    MainWindow *window() const { return m_window; }
    TaskList *taskList() const { return m_taskList; }
    AccountArea *accountArea() const { return m_account; }

public slots:
    // Recounts the three tabs from the store.
    void refreshCounters();
    void OnTaskDel();
    void OnTaskSelect();
    void ShowDetail(CTask task, int index);

private:
    void attachAccount();
    void attachTaskList();
    void onInitialized();

    QPointer<Session> m_session;
    MainWindow *m_window;
    TaskList *m_taskList = nullptr;
    AccountArea *m_account = nullptr;
};
