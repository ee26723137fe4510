#pragma once

#include "client/core/ctask.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class FramelessHelper;
class MyMenu;
class RadioButtonEx;
class RefreshTokenThread;
class ShadowForm;
class TaskList;
class UserProfiles;
class Userinfo;

// The one top-level window of a logged-in session: the navigation bar with
// the three task tabs and their counters, the top bar with the account
// button and menu, the skin menu and the window buttons, the notice bar and
// the content area (frame_2). It owns the session's long-lived workers and
// routes their signals, lives in the tray when closed, and ends the
// application's event loop with an exit code the login loop acts on:
// 0 quit, -987654321 rebuild for a skin change, -123456789 back to login.
//
// Created by the login loop after a login, on the GUI thread, deleted when
// it closes for good; its destructor stops and waits for every thread it
// owns.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int TitleHeight = 55;
    static constexpr int BorderWidth = 5;
    static constexpr int InitializeDelayMs = 10;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // For tests and the login loop.
    int currentTab() const { return m_currentTab; }
    bool isExiting() const { return m_exiting; }
    RadioButtonEx *tabButton(int tag) const;
    UserProfiles *accountButton() const { return m_profiles; }
    Userinfo *accountPanel() const { return m_userinfo; }
    MyMenu *accountMenu() const { return m_accountMenu; }
    MyMenu *skinMenu() const { return m_skinMenu; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QList<ShadowForm *> shadowWindows() const { return m_shadows; }
    // The threads this window owns and stops in its destructor.
    QList<QThread *> ownedThreads() const;
    // The interval the sign-in reset timer was last armed with (-1: not armed).
    int signResetIntervalMs() const;
    // The cached avatar file of the logged-in user.
    static QString avatarFilePath(const QString &uid);

    // Fills the account panel from CUser (nickname, balance, coupons, points,
    // sign state).
    void fillAccountPanel();

signals:
    void ChangeSkin();
    // Emitted with the exit code just before the event loop is ended.
    void sessionEnding(int code);

public slots:
    void loadStyle();
    void on_btnclose_clicked();
    void on_btnmin_clicked();
    void on_btnmax_clicked();
    void on_btnskin_clicked();
    void on_btnnotwarn_clicked();
    void on_btnclosetx_clicked();
    void on_btnback_clicked();
    void on_btngo_clicked();
    void RadioChecked(int tag);
    void OnInitialize();
    void showMainForm();
    void on_activatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void quit();
    void reboot();
    void changeUser();
    void changeskin(QString skin);
    void ShowuserProfiles();
    void Recharge();
    void SpecialOffer();
    void lingquan();
    void Points();
    void ucenter();
    void modifyPassword();
    void Sign();
    void ChangeSignStatus();
    void loadPhoto();
    // Task list routing (the task list calls these).
    void OnTaskDel();
    void OnTaskSelect();
    void ShowDetail(CTask task, int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void buildTray();
    void buildAccountMenu();
    void buildSkinMenu();
    void createTaskList();
    void requestServerTime();
    void refreshCounters();
    void placeShadows();
    void setShadowsVisible(bool visible);
    void fadeInContent();
    void openWebPage(const QString &page);
    void endSession(int code);
    QPushButton *titleButton(QWidget *parent, const char *name, const QSize &size);

    // Form.
    QWidget *m_central = nullptr;
    QFrame *m_left = nullptr;
    QWidget *m_top = nullptr;
    QWidget *m_widgetBtn = nullptr;
    QWidget *m_profilesHolder = nullptr;
    QPushButton *m_btnBack = nullptr;
    QPushButton *m_btnGo = nullptr;
    QPushButton *m_btnDel = nullptr;
    QPushButton *m_btnDown = nullptr;
    QLabel *m_modelNum = nullptr;
    QPushButton *m_btnMsg = nullptr;
    QLabel *m_msgPoint = nullptr;
    QPushButton *m_btnSkin = nullptr;
    QPushButton *m_btnSet = nullptr;
    QPushButton *m_btnMax = nullptr;
    QFrame *m_noticeBar = nullptr;
    QFrame *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    TaskList *m_taskList = nullptr; // the task list view in the content area

    RadioButtonEx *m_tabs[3] = {nullptr, nullptr, nullptr};
    UserProfiles *m_profiles = nullptr;
    Userinfo *m_userinfo = nullptr;
    MyMenu *m_accountMenu = nullptr;
    MyMenu *m_skinMenu = nullptr;
    QMenu *m_trayMenu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QList<ShadowForm *> m_shadows;
    FramelessHelper *m_frameless = nullptr;
    QTimer *m_signReset = nullptr;

    RefreshTokenThread *m_refreshToken = nullptr;

    int m_currentTab = -1;
    bool m_exiting = false;
    bool m_initialized = false;
    bool m_dragging = false;
    bool m_accountMenuBusy = false;
    bool m_signBusy = false;
    QPoint m_dragOffset;
};
