/*
 * Lays out the top-bar account button around the width of its shortened nickname. The widget's
 * width is computed from the name label after styling, with the avatar to the name's left and the
 * arrow to its right. Clicks on the avatar, on the arrow or on the widget itself all end in
 * OnClick(), and hovering swaps the arrow's picture.
 */
#include "client/account/userprofiles.h"

#include "client/account/circularavatar.h"
#include "client/core/displaytext.h"
#include "client/shell/skin.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {
const QSize AvatarSize(29, 28);
}

UserProfiles::UserProfiles(const QString &nickname, QWidget *parent)
    : QWidget(parent)
    , m_photo(new QPushButton(this))
    , m_name(new QLabel(this))
    , m_dropdown(new QPushButton(this))
{
    setObjectName(QStringLiteral("UserProfiles"));
    setAttribute(Qt::WA_StyledBackground);
    resize(156, 28);
    m_photo->setObjectName(QStringLiteral("btnphoto"));
    m_photo->setGeometry(68, 0, AvatarSize.width(), AvatarSize.height());
    m_photo->setIconSize(AvatarSize);
    m_photo->setCursor(Qt::PointingHandCursor);
    m_photo->setFocusPolicy(Qt::NoFocus);
    m_name->setObjectName(QStringLiteral("lblname"));
    // The nickname comes from the service: never interpreted as mark-up.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setMinimumSize(31, 28);
    m_dropdown->setObjectName(QStringLiteral("btndropdown"));
    m_dropdown->setFixedSize(7, 4);
    m_dropdown->setFocusPolicy(Qt::NoFocus);
    // Styling comes before the name is measured, so the width taken below reflects the skin's
    // font.
    loadStyle();

    m_name->setText(DisplayText::shorten(nickname, NameWidth));
    m_name->adjustSize();
    const int nameWidth = m_name->width();
    // Example: a 40-pixel name gives a width of 91, the name at x 34, the avatar at x 0 and the
    // arrow at x 74, y 13. The name starts at x 34 whatever its width.
    const int totalWidth = AvatarSize.width() + nameWidth + 22;
    setFixedSize(totalWidth, 28);
    const int nameX = totalWidth - nameWidth - 17;
    m_name->setGeometry(nameX, 0, nameWidth, 28);
    m_photo->move(nameX - AvatarSize.width() - 5, 0);
    m_dropdown->move(nameX + nameWidth, 13);
    setContextMenuPolicy(Qt::NoContextMenu);

    connect(m_photo, &QPushButton::clicked, this, &UserProfiles::OnClick);
    connect(m_dropdown, &QPushButton::clicked, this, &UserProfiles::OnClick);
    setAvatar(Skin::picture(QStringLiteral("MainWindow/photo.png")));
}

void UserProfiles::setAvatar(const QString &path)
{
    setAvatar(QImage(path));
}

void UserProfiles::setAvatar(const QImage &picture)
{
    // This is the same composition as the account panel's, but at 29 by 28 and with
    // MainWindow/zz.png.
    const QImage image = CircularAvatar::make(picture, Skin::picture(QStringLiteral("MainWindow/zz.png")), AvatarSize);
    m_photo->setIcon(QIcon(QPixmap::fromImage(image)));
    m_photo->setIconSize(AvatarSize);
    m_photo->setStyleSheet(QString());
}

QString UserProfiles::shownName() const
{
    return m_name->text();
}

void UserProfiles::loadStyle()
{
    Skin::apply(this, QStringLiteral("UserProfiles"));
}

void UserProfiles::enterEvent(QEvent *event)
{
    // Hovering shows downarrow_2.png on the arrow; leaveEvent restores downarrow.png.
    m_dropdown->setStyleSheet(QStringLiteral("border-image: url(%1)").arg(Skin::picture(QStringLiteral("MainWindow/downarrow_2.png"))));
    QWidget::enterEvent(event);
}

void UserProfiles::leaveEvent(QEvent *event)
{
    m_dropdown->setStyleSheet(QStringLiteral("border-image: url(%1)").arg(Skin::picture(QStringLiteral("MainWindow/downarrow.png"))));
    QWidget::leaveEvent(event);
}

void UserProfiles::mousePressEvent(QMouseEvent *event)
{
    // This fires on press, while the two buttons fire on release through clicked.
    emit OnClick();
    event->accept();
}
