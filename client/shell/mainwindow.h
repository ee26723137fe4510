#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class FramelessHelper;
class MyMenu;
class RadioButtonEx;
class ShadowForm;
class TrayIcon;

// The frame of a logged-in session's window: the navigation bar with the
// three task tabs and their counters, the top bar (back/forward/delete, the
// model download button, the account widget's place, message, skin and
// settings buttons, window buttons), the notice bar, the content area
// (frame_2), the tray icon and the four shadow windows. It knows no feature:
// the session assembly (client/app) puts pages into the content area and a
// widget into the account place, and listens to what the user did. Closing
// hides it to the tray; it ends the application's event loop with an
// ExitCode the login loop acts on.
//
// Created by the session assembly on the GUI thread for each window of a
// session (a skin change builds a new one); deleted when it closes for good.
// It owns no worker: the session's workers outlive it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    enum class ExitCode : int {
        Quit = 0,
        RebuildForSkin = -987654321, // same user, a new window in the new skin
        BackToLogin = -123456789,    // log-out, user change, cache cleared
    };

    static constexpr int TitleHeight = 55;
    static constexpr int BorderWidth = 5;
    static constexpr int InitializeDelayMs = 10;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // --- What a feature attaches to ---------------------------------------
    // Asked before quit and user change; false keeps the window. None set:
    // nobody is asked.
    void setLeaveQuestion(std::function<bool()> question) { m_leaveQuestion = std::move(question); }
    // A page of the content area; the window owns it from then on.
    void addPage(QWidget *page);
    // Shows one page of the content area (hiding the others) with a fade.
    void showPage(QWidget *page);
    QWidget *currentPage() const;
    // The place in the top bar for the account widget; the window sizes the
    // place to the widget.
    void setAccountWidget(QWidget *widget);
    QWidget *accountPlace() const { return m_profilesHolder; }
    RadioButtonEx *tabButton(int tag) const;
    // Sets a tab's counter; its dot may show unless "all" is the current tab.
    void setTabCount(int tag, int count);
    void setDeleteEnabled(bool enabled);
    void setForwardEnabled(bool enabled);
    void setBackEnabled(bool enabled);
    void setMessagePointVisible(bool visible);
    void setNoticeBarVisible(bool visible);

    // --- State, for the assembly and tests ------------------------------------
    int currentTab() const { return m_currentTab; }
    bool isExiting() const { return m_exiting; }
    MyMenu *skinMenu() const { return m_skinMenu; }
    // The top bar's buttons and the package counter, for the wiring that
    // drives them (the package menu, the message panel).
    QPushButton *modelDownloadButton() const { return m_btnDown; }
    QLabel *modelCountLabel() const { return m_modelNum; }
    QPushButton *messageButton() const { return m_btnMsg; }
    QPushButton *skinButton() const { return m_btnSkin; }
    QSystemTrayIcon *trayIcon() const;
    QList<ShadowForm *> shadowWindows() const { return m_shadows; }

signals:
    void ChangeSkin();
    // Emitted with the exit code just before the event loop is ended.
    void sessionEnding(int code);
    // The second phase of the start-up ran (shadows placed, "all" chosen).
    void initialized();
    // A tab was chosen (1 ongoing, 2 finished, 3 all); the assembly shows
    // its page.
    void tabChosen(int tag);
    void deleteClicked();
    void backClicked();
    void forwardClicked();
    void messageClicked();
    void settingsClicked();
    void modelDownloadClicked();
    // The user logs out or changes the user: what the session must forget
    // is forgotten before the window ends.
    void loggingOut();
    void contactUsRequested();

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
    // "联系客服" from the window's dialogs (ServiceContact): the assembly
    // decides where it leads (contactUsRequested).
    void contactUs();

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
    std::function<bool()> m_leaveQuestion;
    void buildForm();
    void buildTabs();
    void buildSkinMenu();
    void placeShadows();
    void setShadowsVisible(bool visible);
    void fadeInContent();
    void endSession(ExitCode code);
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
    QList<QPointer<QWidget>> m_pages;

    RadioButtonEx *m_tabs[3] = {nullptr, nullptr, nullptr};
    MyMenu *m_skinMenu = nullptr;
    TrayIcon *m_tray = nullptr;
    QList<ShadowForm *> m_shadows;
    FramelessHelper *m_frameless = nullptr;

    int m_currentTab = -1;
    bool m_exiting = false;
    bool m_initialized = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
