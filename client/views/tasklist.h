#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class CustomMenu;
class QLabel;
class QListView;
class QPushButton;
class QWidgetAction;
class ResultDownloads;
class TaskBoard;
class TaskName_Column;
class TaskRowDelegate;
class TaskTab;
class TaskUseCases;
struct DownloadOutcome;

// The task list of the main window: a view of the shown tab (a TaskTab over
// the session's TaskBoard: 20 rows, then 10 more each time the view is
// scrolled to the bottom), with the context menu of detail, jobs, cancel,
// delete and clear, the result download and the opening of the result
// folder. The rows are painted by TaskRowDelegate; the row under the mouse
// is one live row widget (TaskName_Column) moved over it, whose buttons
// work. A change of one task repaints its one row.
//
// Created and owned by the main window; GUI thread only. The actions go
// through TaskUseCases and answer later (service requests) or at once
// (store writes); a task is looked up again by its order number after a
// modal question, since updates may have moved or removed rows meanwhile.
class TaskList : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskList)

public:
    // The session's result downloads (owned by the session assembly, which
    // outlives this list). Without one no download starts and the row keeps
    // its state.
    void setResultDownloads(ResultDownloads *downloads);

    static constexpr int FirstPageSize = 20;
    static constexpr int PageSize = 10;

    // board: the session's tasks (outlives the list).
    explicit TaskList(TaskBoard *board, QWidget *parent = nullptr);
    ~TaskList() override;

    // Shows the tasks of a type (1 in progress, 2 finished, 3 all, anything
    // else test renders) from the first page.
    void switchType(int type);
    // A task changed here or elsewhere (stored already): the board's row
    // follows it; it shows while it fits the shown type, and a task not
    // listed yet is inserted at its place by order number when the loaded
    // rows reach that place.
    void updateTask(const CTask &task);
    void showTask(const CTask &task);
    // Whether a task belongs in the list of a type (1, 2, 3, other).
    static bool fitsType(int type, const CTask &task);
    // Removes the row of the task's order number.
    void removeTask(const CTask &task);

    int type() const;
    int loadedCount() const;
    QList<CTask> tasks() const;
    TaskBoard *board() const { return m_board; }
    TaskTab *tab() const { return m_tab; }
    TaskUseCases *useCases() const { return m_actions; }
    QListView *listView() const { return m_view; }
    TaskRowDelegate *delegate() const { return m_delegate; }
    CustomMenu *menu() const { return m_menu; }
    QModelIndex menuIndex() const { return m_menuIndex; }
    // The view's current row (-1: none) and making a row current.
    int currentRow() const;
    void setCurrentRow(int row);
    // The row widget as the delegate paints a row of the tab (valid until
    // the next paint); null for a row the tab does not have.
    TaskName_Column *rowLook(int row) const;
    // Puts the live row widget over a row of the tab, as the mouse does when
    // it enters the row, and returns it; null for a row the tab does not
    // have.
    TaskName_Column *hoverRow(int row);

signals:
    // index 0 opens the jobs tab of the detail, 1 its information tab.
    void ShowDetail(CTask task, int index);
    void OnTaskDel();
    void OnTaskCancelSubmit(CTask task);
    // A result download of a task ended, or there was nothing to fetch.
    void OnTaskDownNotify(CTask task);
    void PreviewClick(CTask task);
    void ShareWxClick(CTask task);
    void TaskSelect();

public slots:
    void mycurrentItemChanged(const QModelIndex &current, const QModelIndex &previous);
    void downClicked(CTask task);
    void folderClicked(CTask task);
    void enterCliecked(QString orderSn);
    void taskDownCompleted(CTask task, CJob job);
    void downloadError(CTask task, CJob job, int Errocode, QString realUrl);
    void doubleClicked(QModelIndex index);
    void listWidgetRightClicked(QPoint pos);
    void taskInfo();
    void taskJobs();
    void delTask();
    void delTask2();
    void cancelSubmitTask();
    void clearTask();
    void cancelAllJob();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum MenuEntry { EntryInfo, EntryJobs, EntryCancelSubmit, EntryDelete, EntryClear, EntryCancelRender, EntryCount };

    void buildForm();
    void buildMenu();
    void buildHoverRow();
    void followTab();
    void showEmptyView(bool empty);
    // The live row widget: over the row of index (an invalid one hides it),
    // filled from its task.
    void coverRow(const QModelIndex &index);
    // The live row goes to the row under the mouse, or away.
    void coverRowUnderMouse();
    // After a scroll or a change of rows: the live row follows the mouse.
    void followMouse();
    void refreshCoveredRow();
    void repaintAnimatedRows();
    int indexOfOrder(const QString &orderSn) const;

    bool menuIndexValid() const;
    // The task the menu acts on, after hiding the menu; false when none.
    bool menuTask(CTask *task);
    void deleteRow(int row, bool fromButton);
    void emitDetail(const QString &orderSn, int index);
    void selectOrder(const QString &orderSn);
    void downloadAnswered(const DownloadOutcome &outcome);
    QWidget *dialogParent();

    QWidget *widget_left = nullptr;
    QWidget *widget_notask = nullptr;
    QLabel *lblnotask = nullptr;
    QListView *m_view = nullptr;
    TaskRowDelegate *m_delegate = nullptr;
    TaskName_Column *m_hover = nullptr;
    CustomMenu *m_menu = nullptr;
    QWidgetAction *m_menuActions[EntryCount] = {};
    QPushButton *m_buttons[EntryCount] = {};

    TaskBoard *m_board;
    TaskTab *m_tab;
    TaskUseCases *m_actions;
    QPersistentModelIndex m_menuIndex;
    // Rows are being removed: the view's current row moves without the user.
    bool m_removingRows = false;
    bool m_followPending = false;
    bool m_cancelBusy = false;
    QPointer<ResultDownloads> m_downloads;
};
