/*
 * Draws a popup menu's background picture, scaled over the whole menu; it defaults to the skin's
 * account-menu background.
 */
#include "client/shell/mymenu.h"

#include "client/shell/skin.h"

#include <QPainter>
#include <QPixmap>

MyMenu::MyMenu(QWidget *parent)
    : QMenu(parent)
{
    Skin::ensureReady();
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_background = Skin::picture(QStringLiteral("userProfiles/bg.png"));
}

void MyMenu::setBackground(const QString &path)
{
    m_background = path;
    update();
}

void MyMenu::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), QPixmap(m_background));
    }
    // Calls QWidget's handler rather than QMenu's, so only the picture and the self-drawing widget
    // items show.
    QWidget::paintEvent(event);
}
