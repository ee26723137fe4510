#include "client/shell/sysmenuitem.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVariant>

namespace {
QPushButton *itemButton(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    return b;
}

// Sets a dynamic property and re-polishes only when it changed, so painting
// does not loop through style updates.
void setStyleProperty(QWidget *w, const char *name, bool value)
{
    if (w->property(name).isValid() && w->property(name).toBool() == value)
        return;
    w->setProperty(name, value);
    Skin::repolish(w);
}
} // namespace

SysMenuitem::SysMenuitem(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sysmenuitem"));
    setFixedSize(186, 42);
    m_bg = new QLabel(this);
    m_bg->setObjectName(QStringLiteral("lblbgwin"));
    m_bg->setGeometry(0, 0, 186, 42);
    m_icon = itemButton(this, "btnico", QRect(40, 13, 16, 16));
    m_title = itemButton(this, "btntitle", QRect(70, 13, 101, 16));
    m_title->setText(QStringLiteral("进入主界面"));
    for (QPushButton *b : {m_icon, m_title})
        connect(b, &QPushButton::clicked, this, &SysMenuitem::OnClick);
    loadStyle();
}

void SysMenuitem::setIcon(const QString &path)
{
    m_icon->setStyleSheet(QStringLiteral("border-image: url(%1);").arg(path));
}

void SysMenuitem::setTitle(const QString &text)
{
    m_title->setText(text);
}

void SysMenuitem::loadStyle()
{
    Skin::apply(this, QStringLiteral("SysMenuitem"));
}

void SysMenuitem::enterEvent(QEvent *)
{
    m_hover = true;
    update();
}

void SysMenuitem::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void SysMenuitem::paintEvent(QPaintEvent *event)
{
    setStyleProperty(m_bg, "focused", m_hover);
    QWidget::paintEvent(event);
}

void SysMenuitem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit OnClick();
}
