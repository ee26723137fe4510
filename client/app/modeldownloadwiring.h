#pragma once

#include "client/core/cmodeldowntask.h"
#include "client/core/ctask.h"

#include <QList>
#include <functional>
#include <QObject>
#include <QPointer>

class ModelDownloads;
class ModelMenu;
class ModelMenuItem;
class QLabel;
class QPushButton;
class QWidgetAction;
class SessionView;

// The scene package downloads of one session window: the window's slots
// (download and clear a package from the task detail, the menu under
// btndown, its rows' pause/start/delete, the finished and failed notices)
// over the ModelDownloads engine, the badge `lblmodelnum` and `btndown`.
// The stored downloads are restored, paused, when the first window of the
// session has initialised.
//
// The engine belongs to the session (downloads go on through a skin
// change, whose new window finds them); a view without a session (tests)
// gets one of its own. A child of the SessionView, GUI thread. Rows and actions live while the
// menu shows them and are released with deleteLater; the menu is reopened
// by a queued call, never from inside a row's click.
class ModelDownloadWiring : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadWiring)

public:
    // restoreOnce restores the shared engine the first time it is called
    // in its session; without an engine the wiring owns one and restores it
    // on every initialisation of its window.
    ModelDownloadWiring(SessionView *view, ModelDownloads *downloads, std::function<void()> restoreOnce);
    ~ModelDownloadWiring() override;

    ModelDownloads *downloads() const { return m_downloads; }
    ModelMenu *menu() const { return m_menu; }
    QList<ModelMenuItem *> rows() const;

signals:
    // "modelFinished" / "modelError" with the text and the package's task.
    void noticeRequested(QString kind, QString text, CTask task);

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

    QPointer<SessionView> m_view;
    ModelDownloads *m_downloads;
    std::function<void()> m_restoreOnce;
    ModelMenu *m_menu;
    QPushButton *m_btnDown = nullptr;
    QLabel *m_modelNum = nullptr;
    QList<QPointer<QWidgetAction>> m_actions;
    QList<QPointer<ModelMenuItem>> m_rows;
};
