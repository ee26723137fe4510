#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class CustomMenu;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidgetAction;
class ResultDownloads;
class TaskBoard;
class TaskName_Column;
class TaskTab;
class TaskUseCases;
struct DownloadOutcome;

// The task list of the main window: one row (TaskName_Column) per task of
// the shown tab, a TaskTab over the session's TaskBoard (20 rows, then 10
// more each time the view is scrolled to the bottom), with the context menu
// of detail, jobs, cancel, delete and clear, the result download and the
// opening of the result folder. The rows follow the tab's model: a change
// of one task refreshes its one row.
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
    QListWidget *listWidget() const { return m_list; }
    CustomMenu *menu() const { return m_menu; }
    QModelIndex menuIndex() const { return m_menuIndex; }
    TaskName_Column *rowWidget(int row) const;
    // How many times a row was filled from its task since the list was made.
    int rowRefreshes() const { return m_rowRefreshes; }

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
    void mycurrentItemChanged(QListWidgetItem *currentItem, QListWidgetItem *previousItem);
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

private slots:
    void ListWidgetVScrollBarValueChange(int value);

private:
    enum MenuEntry { EntryInfo, EntryJobs, EntryCancelSubmit, EntryDelete, EntryClear, EntryCancelRender, EntryCount };

    void buildForm();
    void buildMenu();
    void followTab();
    void loadNextPage();
    void showEmptyView(bool empty);
    // The rows follow the tab's model.
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void refreshRows(int first, int last);
    void rebuildRows();
    TaskName_Column *makeRow(int row, const QString &name);
    void fillRow(TaskName_Column *column, const CTask &task);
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
    QListWidget *m_list = nullptr;
    CustomMenu *m_menu = nullptr;
    QWidgetAction *m_menuActions[EntryCount] = {};
    QPushButton *m_buttons[EntryCount] = {};

    TaskBoard *m_board;
    TaskTab *m_tab;
    TaskUseCases *m_actions;
    QPersistentModelIndex m_menuIndex;
    bool m_paging = false;
    bool m_cancelBusy = false;
    int m_rowRefreshes = 0;
    QPointer<ResultDownloads> m_downloads;
};
