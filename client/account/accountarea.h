#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

class MyMenu;
class QWidget;
class UserProfiles;
class Userinfo;

// The account feature of a session window: the account button for the
// window's top bar and the account menu it opens (the account panel with
// the daily sign-in, "领券中心", "修改密码", "切换账号"), and the web pages
// these lead to through the signed hand-over link.
//
// Built by the session assembly for each window, on the GUI thread; the
// button lives in the window (setAccountWidget), the menu with this object.
// The sign-in and profile requests block in a local event loop; re-entry is
// refused while one runs.
class AccountArea : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountArea)

public:
    explicit AccountArea(QWidget *menuParent);
    ~AccountArea() override;

    UserProfiles *accountButton() const { return m_profiles; }
    Userinfo *accountPanel() const { return m_userinfo; }
    MyMenu *accountMenu() const { return m_menu; }

    // Fills the account panel from CUser (nickname, balance, coupons,
    // points, sign state).
    void fillAccountPanel();
    // Shows the avatar picture on the button and the panel.
    void showAvatar(const QImage &picture);

signals:
    // "切换账号" was chosen.
    void changeUserRequested();

public slots:
    void loadStyle();
    void ShowuserProfiles();
    void Recharge();
    void SpecialOffer();
    void lingquan();
    void Points();
    void ucenter();
    void modifyPassword();
    void Sign();
    // The day changed: the panel offers the sign-in again.
    void ChangeSignStatus();
    // Shows the cached avatar of the user, checked and decoded off the GUI
    // thread.
    void loadPhoto();

private:
    void buildMenu();
    void openWebPage(const QString &page);

    QPointer<QWidget> m_menuParent;
    UserProfiles *m_profiles = nullptr;
    Userinfo *m_userinfo = nullptr;
    MyMenu *m_menu = nullptr;
    bool m_menuBusy = false;
    bool m_signBusy = false;
};
