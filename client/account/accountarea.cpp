/*
 * Builds and drives the account menu of a session window. The constructor creates the account
 * button (UserProfiles) and, through buildMenu, a MyMenu that holds the Userinfo panel and three
 * MenuItem rows, all wired to slots of this object. A button click reaches ShowuserProfiles, which
 * refreshes CUser from the service, refills the panel and runs the menu modally with a short grow
 * animation. Panel and row clicks either open web pages through the hand-over link or run the
 * daily sign-in. ShowuserProfiles and Sign block in nested event loops, so they refuse re-entry
 * through m_menuBusy and m_signBusy and check a QPointer to this before they touch members again.
 */
#include "client/account/accountarea.h"

#include "client/account/avatarcache.h"
#include "client/net/picturefetch.h"
#include "client/account/loginbookkeeping.h"
#include "client/account/signin.h"
#include "client/account/userinfo.h"
#include "client/account/userprofiles.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/core/linksignature.h"
#include "client/core/logtext.h"
#include "client/shell/floatdialog.h"
#include "client/shell/menuitem.h"
#include "client/shell/mymenu.h"
#include "client/shell/skin.h"
#include "platform/launcher.h"

#include <QDateTime>
#include <QDebug>
#include <QPropertyAnimation>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>

AccountArea::AccountArea(QWidget *menuParent)
    : QObject(menuParent)
    , m_menuParent(menuParent)
{
    // The button starts with the current nickname; its click is what opens the account menu.
    m_profiles = new UserProfiles(CUser::instance()->nickname());
    connect(m_profiles, &UserProfiles::OnClick, this, &AccountArea::ShowuserProfiles);
    // buildMenu runs after m_menuParent is set, because the menu is parented to that widget.
    buildMenu();
}

AccountArea::~AccountArea()
{
    // The menu is a child of m_menuParent, not of this object, so it is deleted here. The panel
    // and rows go with it, since each QWidgetAction owns its default widget.
    delete m_menu;
}

void AccountArea::buildMenu()
{
    m_menu = new MyMenu(m_menuParent);
    m_menu->setObjectName(QStringLiteral("userInfoMenu"));
    m_menu->setWindowFlags(m_menu->windowFlags() | Qt::NoDropShadowWindowHint);
    m_menu->setBackground(Skin::picture(QStringLiteral("userProfiles/bg.png")));

    // Userinfo has no parent until setDefaultWidget hands it to the action, which owns it from
    // then on.
    m_userinfo = new Userinfo;
    auto *panel = new QWidgetAction(m_menu);
    panel->setDefaultWidget(m_userinfo);
    m_menu->addAction(panel);
    // Both the photo and the balance open the same account page.
    connect(m_userinfo, &Userinfo::OnPhotoClick, this, &AccountArea::ucenter);
    connect(m_userinfo, &Userinfo::OnMoneyClick, this, &AccountArea::ucenter);
    connect(m_userinfo, &Userinfo::OnRechargeClick, this, &AccountArea::Recharge);
    connect(m_userinfo, &Userinfo::OnSignClick, this, &AccountArea::Sign);
    connect(m_userinfo, &Userinfo::OnJpointsClick, this, &AccountArea::Points);
    connect(m_userinfo, &Userinfo::OnCouponClick, this, &AccountArea::SpecialOffer);

    // Each row gives its title, skin icon and the slot its click queues; the table order is the
    // order in the menu.
    const struct { const char *title; const char *icon; void (AccountArea::*slot)(); } items[] = {
        {"领券中心", "userProfiles/coupon.png", &AccountArea::lingquan},
        {"修改密码", "userProfiles/modifyPassword.png", &AccountArea::modifyPassword},
        {"切换账号", "userProfiles/changeUser.png", &AccountArea::changeUserRequested},
    };
    // The bound 3 and the i == 2 test for the last row must match the table's length.
    for (int i = 0; i < 3; ++i) {
        auto *item = new MenuItem;
        item->setCursor(Qt::PointingHandCursor);
        item->setTitle(QString::fromUtf8(items[i].title));
        item->setIcon(Skin::picture(QLatin1String(items[i].icon)));
        item->setLast(i == 2);
        auto *action = new QWidgetAction(m_menu);
        action->setDefaultWidget(item);
        m_menu->addAction(action);
        // Closing the menu is what returns exec() in ShowuserProfiles.
        connect(item, &MenuItem::OnClick, m_menu, &QMenu::close);
        // Queued: the menu has closed before the page opens or the session ends.
        connect(item, &MenuItem::OnClick, this, items[i].slot, Qt::QueuedConnection);
    }
    // The panel gets data once at build time, so it is not empty before the first open;
    // ShowuserProfiles fills it again each time.
    fillAccountPanel();
}

void AccountArea::loadStyle()
{
    m_profiles->loadStyle();
    m_userinfo->loadStyle();
    for (MenuItem *item : m_menu->findChildren<MenuItem *>())
        item->loadStyle();
}

void AccountArea::fillAccountPanel()
{
    CUser *user = CUser::instance();
    m_userinfo->setInfo(user->nickname(), user->balance(), user->coupon(), user->jPoints());
    // Only a value of exactly 1 counts as signed; any other value shows the sign-in as still open.
    m_userinfo->setSigned(user->isSignIn() == 1);
}

void AccountArea::showAvatar(const QImage &picture)
{
    m_profiles->setAvatar(picture);
    m_userinfo->setAvatar(picture);
}

void AccountArea::loadPhoto()
{
    // The picture is checked and decoded off the GUI thread first.
    auto *check = new PictureFetch(this);
    // The fetch is parented to this object, so it dies with it. It is deleted once it has
    // answered, and a failed check leaves both avatars as they were.
    connect(check, &PictureFetch::finished, this, [this, check](bool ok, const QString &, const QImage &image) {
        check->deleteLater();
        if (ok)
            showAvatar(image);
    });
    // The cache file is named after the MD5 of the uid (AvatarCache::filePath).
    check->startCheck(AvatarCache::filePath(CUser::instance()->uid()));
}

void AccountArea::ShowuserProfiles()
{
    // A second click while the refresh or the menu's exec runs does nothing.
    if (m_menuBusy)
        return;
    m_menuBusy = true;
    // This lets the code after each blocking call tell whether the object was destroyed meanwhile.
    QPointer<AccountArea> self(this);
    // A failed request keeps the profile this session already has rather
    // than showing an empty balance.
    LoginBookkeeping::refreshUserProfile();
    if (!self)
        return;
    // The panel is filled after the refresh, so it shows the new balance when the refresh worked.
    fillAccountPanel();
    // Below the account button, its right edge 99 pixels left of the menu's.
    QWidget *holder = m_profiles->parentWidget() ? m_profiles->parentWidget() : m_profiles;
    // The menu's top-left corner in global coordinates. For example, a 400x40 holder gives the
    // local point (300, 35).
    const QPoint at = holder->mapToGlobal(QPoint(holder->width() - 1 - 99, holder->height() - 1 - 4));
    // A zero timer posted to the menu runs inside exec's own event loop, after the popup is shown.
    // It then grows the menu from height 0 to 378 at width 294 over 100 ms; it is dropped if the
    // menu is gone.
    QTimer::singleShot(0, m_menu, [menu = m_menu, at] {
        auto *grow = new QPropertyAnimation(menu, "geometry", menu);
        grow->setDuration(100);
        grow->setStartValue(QRect(at, QSize(294, 0)));
        grow->setEndValue(QRect(at, QSize(294, 378)));
        grow->start(QAbstractAnimation::DeleteWhenStopped);
    });
    // exec blocks until a row click or an outside click closes the menu.
    m_menu->exec(at);
    if (self)
        m_menuBusy = false;
}

void AccountArea::openWebPage(const QString &page)
{
    // Every panel page goes through webHandOverUrl, which gets the page path and the current Unix
    // time in seconds.
    Launcher::openUrl(webHandOverUrl(page, QDateTime::currentSecsSinceEpoch()));
}

void AccountArea::Recharge()
{
    openWebPage(QStringLiteral("trade/recharge"));
}

void AccountArea::SpecialOffer()
{
    openWebPage(QStringLiteral("coupons/mycoupons"));
}

void AccountArea::lingquan()
{
    openWebPage(QStringLiteral("coupons"));
}

void AccountArea::Points()
{
    openWebPage(QStringLiteral("point"));
}

void AccountArea::ucenter()
{
    openWebPage(QStringLiteral("account"));
}

void AccountArea::modifyPassword()
{
    // The phone is percent-encoded so characters such as '+' or '&' cannot break the query string.
    // This page does not use the hand-over link.
    const QString phone = QString::fromLatin1(QUrl::toPercentEncoding(CUser::instance()->phone()));
    Launcher::openUrl(QUrl(Constants::get().webBase + QStringLiteral("/updatePwd/index?phone=") + phone));
}

void AccountArea::Sign()
{
    // A click while a sign-in request is blocking is ignored.
    if (m_signBusy)
        return;
    m_signBusy = true;
    m_userinfo->setSignBusy(true);
    QPointer<AccountArea> self(this);
    // Blocks; the window and this object may be destroyed meanwhile, in which case nothing is
    // touched after it.
    const QString answer = SignIn::request(CUser::instance()->uid());
    if (!self)
        return;
    const SignIn::Outcome outcome = SignIn::interpret(answer);
    if (!outcome.signedNow)
        qCritical().noquote() << QStringLiteral("签到失败：") + LogText::quote(answer);
    // A failed sign-in keeps the stored state instead of clearing it. For example, a user already
    // at 1 stays at 1.
    CUser::instance()->setIsSignIn(outcome.signedNow ? 1 : CUser::instance()->isSignIn());
    m_userinfo->setSigned(outcome.signedNow || CUser::instance()->isSignIn() == 1);
    m_signBusy = false;
    m_userinfo->setSignBusy(false);
    // The message goes to the parent's window, or gets no parent when the QPointer has gone null.
    FloatDialog::notify(m_menuParent ? m_menuParent->window() : nullptr, outcome.look, outcome.text);
}

void AccountArea::ChangeSignStatus()
{
    // Only the panel is reset; CUser's isSignIn is left as it is.
    m_userinfo->setSigned(false);
}
