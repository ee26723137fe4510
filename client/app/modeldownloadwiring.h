#pragma once

#include "client/core/cmodeldowntask.h"
#include "client/core/ctask.h"

#include <QList>
#include <functional>
#include <QObject>
#include <QPointer>

class MainWindow;
class ModelDownloads;
class ModelMenu;
class ModelMenuItem;
class PackageDeletion;
class QLabel;
class QPushButton;
class QWidgetAction;

// The scene package downloads of one session window: the window's slots
// (download and clear a package from the task detail, the menu under
// btndown, its rows' pause/start/delete, the finished and failed notices)
// over the ModelDownloads and PackageDeletion engines, the badge
// `lblmodelnum` and `btndown`. The stored downloads are restored, paused,
// when the first window of the session has initialised. What it learns for
// the rest of the window (an error to show, a task whose package went) it
// reports by signal; SessionView connects them.
//
// The engines belong to the session (downloads go on through a skin
// change, whose new window finds them); a view without a session (tests)
// gets its own. A child of its window, GUI thread. Rows and actions live
// while the menu shows them and are released with deleteLater; the menu is
// reopened by a queued call, never from inside a row's click.
class ModelDownloadWiring : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadWiring)

public:
    // restoreOnce restores the shared engine the first time it is called
    // in its session; without an engine the wiring owns one and restores it
    // on every initialisation of its window.
    ModelDownloadWiring(MainWindow *window, ModelDownloads *downloads, PackageDeletion *deletion,
                        std::function<void()> restoreOnce);
    ~ModelDownloadWiring() override;

    ModelDownloads *downloads() const { return m_downloads; }
    PackageDeletion *deletion() const { return m_deletion; }
    ModelMenu *menu() const { return m_menu; }
    QList<ModelMenuItem *> rows() const;

signals:
    // "modelFinished" / "modelError" with the text and the package's task.
    void noticeRequested(QString kind, QString text, CTask task);
    // A failure the window shows in its error dialog.
    void errorRaised(QString message);
    // A task's package was cleared; the task as stored now.
    void packageCleared(CTask task);

public slots:
    void DownModel(CTask task);
    void DelModel(CTask task);
    void ModelDownloadProcess(CModelDownTask modeltask, qlonglong bytesReceived, qlonglong bytesTotal);
    void ModelDownFinished(CModelDownTask modeltask);
    void ModelDownError(CModelDownTask modeltask);
    void StopDownModel(CModelDownTask modeltask);
    void PauseDownModel(CModelDownTask modeltask);
    void StartDownModel(CModelDownTask modeltask);
    void ModelfolderClicked(CTask task);
    void showModelDownMenu();
    // The stored downloads of the user (the window's initialisation).
    void restore();

private:
    void updateBadge(int count);
    void reopenMenu();
    void clearMenu();

    MainWindow *m_window;
    ModelDownloads *m_downloads;
    PackageDeletion *m_deletion;
    std::function<void()> m_restoreOnce;
    ModelMenu *m_menu;
    QPushButton *m_btnDown = nullptr;
    QLabel *m_modelNum = nullptr;
    QList<QPointer<QWidgetAction>> m_actions;
    QList<QPointer<ModelMenuItem>> m_rows;
};
