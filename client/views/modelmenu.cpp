#include "client/views/modelmenu.h"

#include "client/shell/skin.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

ModelMenu::ModelMenu(QWidget *parent)
    : QMenu(parent)
{
    setObjectName(QStringLiteral("modelMenu"));
    setWindowFlags(windowFlags() | Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    Skin::ensureReady();
    m_top.load(Skin::picture(QStringLiteral("ModelWindow/bg_top.png")));
    m_mid.load(Skin::picture(QStringLiteral("ModelWindow/bg_mid.png")));
    m_bottom.load(Skin::picture(QStringLiteral("ModelWindow/bg_bottom.png")));
    // The panel pictures are the background; the rows sit between the
    // rounded top and bottom.
    setStyleSheet(QStringLiteral("QMenu#modelMenu{background: transparent; border: none; padding: 6px 0px 6px 0px;}"
                                 "QMenu#modelMenu::item{background: transparent; padding: 0px;}"));
}

ModelMenu::~ModelMenu() = default;

void ModelMenu::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        const int top = m_top.height();
        const int bottom = height() - m_bottom.height();
        painter.drawPixmap(0, 0, m_top);
        if (bottom > top)
            painter.drawPixmap(QRect(0, top, m_mid.width(), bottom - top), m_mid);
        painter.drawPixmap(0, bottom, m_bottom);
    }
    QMenu::paintEvent(event);
}

void ModelMenu::resizeEvent(QResizeEvent *event)
{
    QMenu::resizeEvent(event);
    // The panel's rounded corners also without a compositor (X servers
    // without one draw the translucent corners black).
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 6, 6);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}
