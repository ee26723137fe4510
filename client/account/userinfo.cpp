/*
 * Builds the account panel at fixed pixel positions; the owner then fills it through setInfo(),
 * setAvatar(), setSigned() and setSignBusy(), and every click is passed on only as a signal. The
 * sign-in button's checked and enabled state follow m_signed, which only setSigned() changes, so
 * the button shows the state that the answer reported rather than the user's click.
 */
#include "client/account/userinfo.h"

#include "client/account/circularavatar.h"
#include "client/core/displaytext.h"
#include "client/shell/skin.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {
const QSize AvatarSize(46, 46);
}

Userinfo::Userinfo(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("userinfo"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(294, 245);

    // The avatar and the nickname both emit OnPhotoClick.
    m_photo = button("btnphoto", QRect(32, 43, 46, 46));
    m_photo->setIconSize(AvatarSize);
    m_name = button("btnname", QRect(90, 59, 121, 16));
    m_sign = button("btnsign", QRect(214, 55, 48, 22));
    m_sign->setCheckable(true);

    // Three columns follow, money, points and coupons, each with an icon, a caption and an
    // 81-pixel number button. The vertical lines at x 101 and 192 separate them, and a column's
    // icon and number emit the same signal.
    auto *moneyIcon = button("btnmoney", QRect(44, 111, 25, 20));
    caption("lblmoney", QRect(44, 138, 25, 12), QStringLiteral("金额"));
    m_money = button("btnmoney_num", QRect(15, 158, 81, 18));
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::VLine);
    line->setGeometry(101, 114, 1, 54);
    auto *pointsIcon = button("btnjpoints", QRect(134, 111, 25, 20));
    caption("lbljpoints", QRect(135, 138, 25, 12), QStringLiteral("积分"));
    m_points = button("btnjpoints_num", QRect(106, 158, 81, 18));
    auto *line2 = new QFrame(this);
    line2->setObjectName(QStringLiteral("line_2"));
    line2->setFrameShape(QFrame::VLine);
    line2->setGeometry(192, 114, 1, 54);
    auto *couponIcon = button("btncoupon", QRect(222, 111, 25, 20));
    caption("lblcoupon", QRect(214, 138, 41, 12), QStringLiteral("优惠券"));
    m_coupons = button("btncoupon_num", QRect(196, 158, 81, 18));
    auto *recharge = button("btnrecharge", QRect(38, 191, 218, 34), QStringLiteral("去充值"));

    loadStyle();

    connect(m_sign, &QPushButton::clicked, this, [this] {
        // A click toggles the check state; the sign state only changes
        // through setSigned() once the answer is known.
        m_sign->setChecked(m_signed);
        emit OnSignClick();
    });
    connect(m_photo, &QPushButton::clicked, this, &Userinfo::OnPhotoClick);
    connect(m_name, &QPushButton::clicked, this, &Userinfo::OnPhotoClick);
    connect(recharge, &QPushButton::clicked, this, &Userinfo::OnRechargeClick);
    connect(moneyIcon, &QPushButton::clicked, this, &Userinfo::OnMoneyClick);
    connect(m_money, &QPushButton::clicked, this, &Userinfo::OnMoneyClick);
    connect(couponIcon, &QPushButton::clicked, this, &Userinfo::OnCouponClick);
    connect(m_coupons, &QPushButton::clicked, this, &Userinfo::OnCouponClick);
    connect(pointsIcon, &QPushButton::clicked, this, &Userinfo::OnJpointsClick);
    connect(m_points, &QPushButton::clicked, this, &Userinfo::OnJpointsClick);

    setAvatar(Skin::picture(QStringLiteral("MainWindow/photo.png")));
    // Starts with an empty nickname and zeros until the owner passes in the account's data.
    setInfo(QString(), 0, 0, 0);
}

// Buttons never take focus and show a pointing hand; their look comes from the skin by object
// name.
QPushButton *Userinfo::button(const char *name, const QRect &geometry, const QString &text)
{
    auto *b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel *Userinfo::caption(const char *name, const QRect &geometry, const QString &text)
{
    auto *l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

void Userinfo::setAvatar(const QString &path)
{
    setAvatar(QImage(path));
}

void Userinfo::setAvatar(const QImage &picture)
{
    // The picture is combined with the skin's userProfiles/zz2.png at AvatarSize (46 by 46), and
    // the icon size is set again to match.
    const QImage image = CircularAvatar::make(picture, Skin::picture(QStringLiteral("userProfiles/zz2.png")), AvatarSize);
    m_photo->setIcon(QIcon(QPixmap::fromImage(image)));
    m_photo->setIconSize(AvatarSize);
}

void Userinfo::setInfo(const QString &nickname, double balance, int coupons, int points)
{
    // DisplayText shortens nicknames to NameWidth, and balanceText() formats the balance.
    m_name->setText(DisplayText::shorten(nickname, NameWidth));
    m_money->setText(balanceText(balance));
    m_coupons->setText(QString::number(coupons));
    m_points->setText(QString::number(points));
}

void Userinfo::setSigned(bool isSigned)
{
    m_signed = isSigned;
    m_sign->setChecked(isSigned);
    // Disabling the button once signed keeps a second sign-in from being started the same day.
    m_sign->setEnabled(!isSigned);
}

void Userinfo::setSignBusy(bool busy)
{
    // Ending the busy state re-enables the button only when not signed, so setSignBusy(false)
    // after setSigned(true) keeps it disabled.
    m_sign->setEnabled(!busy && !m_signed);
}

QString Userinfo::balanceText(double balance)
{
    // Always two decimals: 5 gives "0.05", and 100000 gives "1000.00".
    return QString::number(balance / 100.0, 'f', 2);
}

void Userinfo::loadStyle()
{
    Skin::apply(this, QStringLiteral("Userinfo"));
}
