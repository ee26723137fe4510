/*
 * Gives a QMenu the shadow of the client's frameless dialogs: the menu is a translucent popup
 * whose style sheet leaves a ShadowWidth margin, and paintEvent fills that margin with the shadow
 * pictures alone.
 */
#include "client/shell/custommenu.h"

#include "client/shell/dialogframe.h"
#include "client/shell/skin.h"

#include <QPainter>

CustomMenu::CustomMenu(QWidget *parent)
    : QMenu(parent)
{
    Skin::ensureReady();
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QMenu{background: transparent; border: none; margin: %1px;}").arg(ShadowWidth));
}

void CustomMenu::resizeEvent(QResizeEvent *event)
{
    // The mask is recut on each resize so that it follows the new size wherever translucency would
    // show black.
    DialogFrame::fitToDesktop(this, ShadowWidth);
    QMenu::resizeEvent(event);
}

void CustomMenu::paintEvent(QPaintEvent *)
{
    // The menu draws neither background nor item texts: only the shadow.
    QPainter p(this);
    DialogFrame::paintShadow(&p, size(), ShadowWidth);
    p.setRenderHint(QPainter::Antialiasing);
}
