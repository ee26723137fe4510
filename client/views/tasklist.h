#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QList>
#include <QMutex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class CustomMenu;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QThread;
class QWidgetAction;
class RequestRunner;
class TaskName_Column;
class ResultDownloads;
struct ResultMessage;

// The task list of the main window: one row (TaskName_Column) per task of
// the logged-in user, read page by page from the local store (20 rows, then
// 10 more each time the view is scrolled to the bottom), with the context
// menu of detail, jobs, cancel, delete and clear, the payment check before a
// result download and the opening of the result folder.
//
// Created and owned by the main window; GUI thread only. The rows and their
// task copies live in the list (listMutex guards every change of them). The
// service requests (payment check, cancel) run on workers and answer later;
// the modal dialogs run with the mutex released. Every task is looked up
// again by its order number after either, since updates may have moved or
// removed rows meanwhile.
class TaskList : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskList)

public:
    // The session's result downloads (owned by the session assembly, which
    // outlives this list). Without one no download starts and the row keeps
    // its state.
    void setResultDownloads(ResultDownloads *downloads);

    enum class DownloadStart { NothingNeeded, Started, NotStarted };

    static constexpr int FirstPageSize = 20;
    static constexpr int PageSize = 10;

    explicit TaskList(QWidget *parent = nullptr);
    ~TaskList() override;

    // Shows the tasks of a type (1 in progress, 2 finished, 3 all, anything
    // else test renders) from the first page.
    void switchType(int type);
    // Replaces the row of the task's order number, or inserts it on top.
    void updateTask(const CTask &task);
    // Shows a task that was stored or changed elsewhere (submission,
    // synchronisation): its row follows it while it fits the shown type and
    // goes when it no longer does; a task not listed yet is inserted at its
    // place by order number when the loaded rows reach that place.
    void showTask(const CTask &task);
    // Whether a task belongs in the list of a type (1, 2, 3, other).
    static bool fitsType(int type, const CTask &task);
    // Removes the row of the task's order number.
    void removeTask(const CTask &task);

    int type() const { return m_type; }
    int loadedCount() const { return m_loadedCount; }
    QList<CTask> tasks() const;
    QListWidget *listWidget() const { return m_list; }
    CustomMenu *menu() const { return m_menu; }
    QModelIndex menuIndex() const { return m_menuIndex; }
    TaskName_Column *rowWidget(int row) const;

signals:
    // index 0 opens the jobs tab of the detail, 1 its information tab.
    void ShowDetail(CTask task, int index);
    void OnTaskDel();
    void OnTaskCancelSubmit(CTask task);
    void OnTaskDownNotify(CTask task);
    void PreviewClick(CTask task);
    void ShareWxClick(CTask task);
    void TaskSelect();

public slots:
    void mycurrentItemChanged(QListWidgetItem *currentItem, QListWidgetItem *previousItem);
    void downClicked(CTask task);
    void folderClicked(CTask task);
    void enterCliecked(QString orderSn);
    void MoneyNotice(ResultMessage *msg);
    void downloadProgress(CTask task);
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
    void loadNextPage();
    void connectListSignals();
    void disconnectListSignals();
    void showEmptyView(bool empty);
    // The following expect listMutex to be held by the caller.
    TaskName_Column *insertRow(const CTask &task, int row, const QString &name);
    void removeRowAt(int row);
    int indexOfOrder(const QString &orderSn) const;
    void replaceAt(int row, const CTask &task);

    bool menuIndexValid() const;
    // The task the menu acts on, after hiding the menu; false when none.
    bool menuTask(CTask *task);
    void deleteRow(int row, bool fromButton);
    void emitDetail(const QString &orderSn, int index);
    void selectOrder(const QString &orderSn);
    DownloadStart startDownload(CTask &task);
    // After the payment check of a download: the task's download starts.
    void downloadPaid(const QString &orderSn);
    QWidget *dialogParent();

    QWidget *widget_left = nullptr;
    QWidget *widget_notask = nullptr;
    QLabel *lblnotask = nullptr;
    QListWidget *m_list = nullptr;
    CustomMenu *m_menu = nullptr;
    QWidgetAction *m_actions[EntryCount] = {};
    QPushButton *m_buttons[EntryCount] = {};

    QList<CTask> m_tasks;
    int m_loadedCount = 0;
    int m_type = -1;
    QPersistentModelIndex m_menuIndex;
    QMutex m_listMutex;
    bool m_listSignalsConnected = false;
    bool m_cancelBusy = false;
    bool m_allLoaded = false;
    QPointer<ResultDownloads> m_downloads;
    RequestRunner *m_requests = nullptr;
};
