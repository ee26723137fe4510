#include "client/shell/menuitem.h"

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

MenuItem::MenuItem(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MenuItem"));
    setFixedSize(294, 40);
    m_bg = new QLabel(this);
    m_bg->setObjectName(QStringLiteral("lblbgwin"));
    m_bg->setGeometry(12, 0, 270, 40);
    m_icon = itemButton(this, "btnico", QRect(38, 14, 14, 12));
    m_title = itemButton(this, "btntitle", QRect(70, 13, 151, 14));
    m_title->setText(QStringLiteral("领券中心"));
    m_enter = itemButton(this, "btnenter", QRect(252, 13, 14, 14));
    for (QPushButton *b : {m_icon, m_title, m_enter})
        connect(b, &QPushButton::clicked, this, &MenuItem::OnClick);
    loadStyle();
}

void MenuItem::setIcon(const QString &path)
{
    m_icon->setStyleSheet(QStringLiteral("border-image: url(%1);").arg(path));
}

void MenuItem::setTitle(const QString &text)
{
    m_title->setText(text);
}

void MenuItem::setLast(bool last)
{
    m_last = last;
    update();
}

void MenuItem::loadStyle()
{
    Skin::apply(this, QStringLiteral("MenuItem"));
}

void MenuItem::enterEvent(QEvent *)
{
    m_hover = true;
    update();
}

void MenuItem::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void MenuItem::paintEvent(QPaintEvent *event)
{
    setStyleProperty(m_bg, "focused", m_hover);
    setStyleProperty(m_bg, "islast", m_last);
    QWidget::paintEvent(event);
}

void MenuItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit OnClick();
}
