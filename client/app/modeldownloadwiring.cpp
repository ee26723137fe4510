/*
 * Connects one main window's package download controls to the download and deletion engines.
 * Engine signals drive the badge, the progress of the menu rows and the finished or failed
 * notices. The window's clicks add, clear, pause, start and stop downloads. The menu under the
 * download button is rebuilt from the engine's task list each time it is shown, with one
 * QWidgetAction and one ModelMenuItem per task kept at the same index in m_actions and m_rows.
 * Replies that arrive after a dialog or a network round trip check a QPointer to this object
 * before touching it.
 */
#include "client/app/modeldownloadwiring.h"

#include "client/core/usersettings.h"
#include "client/download/modeldownloads.h"
#include "client/download/packagedeletion.h"
#include "client/shell/floatdialog.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messagedialog.h"
#include "client/views/modelmenu.h"
#include "client/views/modelmenuitem.h"
#include "platform/launcher.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidgetAction>
#include <QtDebug>

namespace {

// The task a notice about a package names.
CTask taskOf(const CModelDownTask &modeltask)
{
    // Only the id, the name and the order number are copied; every other field keeps CTask's
    // defaults.
    CTask task;
    task.taskId = modeltask.taskId;
    task.taskName = modeltask.taskName;
    task.orderSn = modeltask.orderSn;
    return task;
}

} // namespace

// A null engine is replaced by one parented to this object, so it is owned by the wiring and
// destroyed with it.
ModelDownloadWiring::ModelDownloadWiring(MainWindow *window, ModelDownloads *downloads, PackageDeletion *deletion,
                                         std::function<void()> restoreOnce)
    : QObject(window)
    , m_window(window)
    , m_downloads(downloads ? downloads : new ModelDownloads(this))
    , m_deletion(deletion ? deletion : new PackageDeletion(this))
    , m_restoreOnce(std::move(restoreOnce))
    , m_menu(new ModelMenu(window))
{
    // Registering the type by name lets CModelDownTask arguments pass through queued connections.
    qRegisterMetaType<CModelDownTask>("CModelDownTask");
    m_btnDown = window->modelDownloadButton();
    m_modelNum = window->modelCountLabel();
    connect(m_downloads, &ModelDownloads::countChanged, this, &ModelDownloadWiring::updateBadge);
    // The engine's leading int argument is dropped; rows are matched by task id instead.
    connect(m_downloads, &ModelDownloads::progress, this,
            [this](int, const CModelDownTask &t, qlonglong r, qlonglong total) { ModelDownloadProcess(t, r, total); });
    connect(m_downloads, &ModelDownloads::finished, this, &ModelDownloadWiring::ModelDownFinished);
    connect(m_downloads, &ModelDownloads::failed, this, &ModelDownloadWiring::ModelDownError);
    connect(window, &MainWindow::modelDownloadClicked, this, &ModelDownloadWiring::showModelDownMenu);
    connect(window, &MainWindow::initialized, this, &ModelDownloadWiring::restore);
    // A window built after a skin change shows what is already running.
    updateBadge(m_downloads->count());
}

ModelDownloadWiring::~ModelDownloadWiring() = default;

// A row that deleteLater has already freed shows up as a null QPointer and is skipped.
QList<ModelMenuItem *> ModelDownloadWiring::rows() const
{
    QList<ModelMenuItem *> out;
    for (const QPointer<ModelMenuItem> &row : m_rows) {
        if (row)
            out.append(row);
    }
    return out;
}

void ModelDownloadWiring::restore()
{
    // With a shared restoreOnce, the session decides whether a restore is still due; without one,
    // every initialized signal restores the owned engine again.
    if (m_restoreOnce)
        m_restoreOnce();
    else
        m_downloads->restore();
}

void ModelDownloadWiring::updateBadge(int count)
{
    if (m_modelNum) {
        m_modelNum->setText(QString::number(count));
        // A count of 0 hides the badge and disables the button, so an empty menu cannot be opened;
        // a count of 3 shows "3" and enables the button.
        m_modelNum->setVisible(count > 0);
    }
    if (m_btnDown)
        m_btnDown->setEnabled(count > 0);
}

void ModelDownloadWiring::DownModel(CTask task)
{
    const QPointer<ModelDownloadWiring> self(this);
    m_downloads->add(task, [self](ModelDownloads::AddResult result) {
        // The address arrives later: the window may be gone.
        if (!self)
            return;
        // Any other result raises no error.
        if (result == ModelDownloads::AddResult::Duplicate)
            emit self->errorRaised(QStringLiteral("当前模型已经在下载列表中存在"));
        else if (result == ModelDownloads::AddResult::AddressError)
            emit self->errorRaised(QStringLiteral("获取模型地址异常"));
    });
}

void ModelDownloadWiring::DelModel(CTask task)
{
    // A second click while the first one's request runs asks nothing.
    if (m_deletion->isRunning(task.taskId))
        return;
    const QPointer<ModelDownloadWiring> self(this);
    const int answer = MessageDialog::showMessage(m_window, QStringLiteral("提示"),
                                                  QStringLiteral("清除后云端将不再存储源文件\n确定清除?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // After the question, the object may be gone; only an answer of 1 goes on to the deletion
    // request.
    if (!self || answer != 1)
        return;
    m_deletion->clear(task, [self](PackageDeletion::Outcome outcome, const CTask &stored) {
        // The answer arrives later: the window may be gone.
        if (!self)
            return;
        // Only Refused counts as a failure; every other outcome reports the stored task and shows
        // the success notice.
        if (outcome == PackageDeletion::Outcome::Refused) {
            emit self->errorRaised(QStringLiteral("删除模型异常"));
            return;
        }
        emit self->packageCleared(stored);
        FloatDialog::notify(self->m_window, 0, QStringLiteral("清除模型文件成功"));
    });
}

void ModelDownloadWiring::ModelDownloadProcess(CModelDownTask modeltask, qlonglong bytesReceived, qlonglong bytesTotal)
{
    // Progress for a hidden menu is dropped; the next showing rebuilds the rows from the engine's
    // tasks.
    if (!m_menu->isVisible())
        return;
    for (const QPointer<ModelMenuItem> &row : m_rows) {
        // Only the first row with a matching id is updated.
        if (row && row->task().taskId == modeltask.taskId) {
            row->DownloadProcess(bytesReceived, bytesTotal);
            return;
        }
    }
}

void ModelDownloadWiring::ModelDownFinished(CModelDownTask modeltask)
{
    emit noticeRequested(QStringLiteral("modelFinished"), QStringLiteral("模型下载完成"), taskOf(modeltask));
    reopenMenu();
}

void ModelDownloadWiring::ModelDownError(CModelDownTask modeltask)
{
    emit noticeRequested(QStringLiteral("modelError"), QStringLiteral("模型下载失败"), taskOf(modeltask));
    reopenMenu();
}

void ModelDownloadWiring::reopenMenu()
{
    // A hidden menu stays hidden. A shown one is closed and rebuilt on the next event-loop turn,
    // after the current signal has returned.
    if (!m_menu->isVisible())
        return;
    m_menu->hide();
    QTimer::singleShot(0, this, &ModelDownloadWiring::showModelDownMenu);
}

void ModelDownloadWiring::StopDownModel(CModelDownTask modeltask)
{
    // The menu is closed before its rows are touched.
    m_menu->hide();
    m_downloads->remove(modeltask.taskId);
    // The row asking is still inside its click: rows and actions go later.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i] && m_rows[i]->task().taskId == modeltask.taskId) {
            if (QWidgetAction *action = m_actions.value(i)) {
                m_menu->removeAction(action);
                action->deleteLater();
            }
            m_rows[i]->deleteLater();
            m_rows.removeAt(i);
            m_actions.removeAt(i);
            // Only the first matching row is removed.
            break;
        }
    }
}

void ModelDownloadWiring::PauseDownModel(CModelDownTask modeltask)
{
    m_downloads->pause(modeltask.taskId);
}

void ModelDownloadWiring::StartDownModel(CModelDownTask modeltask)
{
    m_downloads->start(modeltask.taskId);
}

void ModelDownloadWiring::ModelfolderClicked(CTask task)
{
    // The task is ignored: the same result folder opens for every row.
    Q_UNUSED(task)
    Launcher::openFolder(UserSettings::instance()->resultPath());
}

void ModelDownloadWiring::clearMenu()
{
    m_menu->clear();
    // Any action still alive after the menu's clear is freed later, and both lists are emptied so
    // that each index again pairs one action with its row.
    for (const QPointer<QWidgetAction> &action : m_actions) {
        if (action)
            action->deleteLater();
    }
    m_actions.clear();
    m_rows.clear();
}

void ModelDownloadWiring::showModelDownMenu()
{
    clearMenu();
    const QList<CModelDownTask> tasks = m_downloads->tasks();
    // With no tasks, the menu stays empty and does not pop up.
    if (tasks.isEmpty())
        return;
    for (int i = 0; i < tasks.size(); ++i) {
        auto *action = new QWidgetAction(m_menu);
        auto *row = new ModelMenuItem;
        // Every row except the last draws a bottom line; with three tasks, rows 0 and 1 have one.
        row->setBottomLineVisible(i != tasks.size() - 1);
        row->setFixedSize(ModelMenuItem::RowWidth, ModelMenuItem::RowHeight);
        row->setTask(tasks[i]);
        // The action owns its widget from here on.
        action->setDefaultWidget(row);
        connect(row, &ModelMenuItem::signalDel, this, &ModelDownloadWiring::StopDownModel);
        connect(row, &ModelMenuItem::signalPause, this, &ModelDownloadWiring::PauseDownModel);
        connect(row, &ModelMenuItem::signalStart, this, &ModelDownloadWiring::StartDownModel);
        m_menu->addAction(action);
        m_actions.append(action);
        m_rows.append(row);
    }
    // The menu's corner goes 105 pixels left of the button and 5 pixels above its bottom edge;
    // without a button, it goes below the title bar at the window's left edge.
    MainWindow *window = m_window;
    // Under the button as the user sees it: the button sits in a holder
    // inside the top bar, so its position within its parent alone is not
    // where it is on the window.
    const QPoint at = m_btnDown ? m_btnDown->mapToGlobal(QPoint(-105, m_btnDown->height() - 5))
                                : window->mapToGlobal(QPoint(0, MainWindow::TitleHeight));
    // Not exec(): a nested loop in a slot would re-enter the rows' slots.
    m_menu->popup(at);
}
