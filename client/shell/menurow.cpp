/*
 * Builds a menu row from a Layout: a background label plus icon and title buttons, each click
 * routed to OnClick. Painting refreshes the background's dynamic properties, so hover and subclass
 * flags reach the style sheet; subclasses extend updateBackgroundProperties to add their own.
 */
#include "client/shell/menurow.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVariant>

MenuRow::MenuRow(const Layout &layout, QWidget *parent)
    : QWidget(parent)
    , m_styleClass(QLatin1String(layout.styleClass))
{
    setObjectName(QLatin1String(layout.objectName));
    setFixedSize(layout.size);
    m_bg = new QLabel(this);
    m_bg->setObjectName(QStringLiteral("lblbgwin"));
    m_bg->setGeometry(layout.background);
    m_icon = addButton("btnico", layout.icon);
    m_title = addButton("btntitle", layout.title);
    m_title->setText(QString::fromUtf8(layout.defaultTitle));
    loadStyle();
}

QPushButton *MenuRow::addButton(const char *name, const QRect &geometry)
{
    auto *b = new QPushButton(this);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    connect(b, &QPushButton::clicked, this, &MenuRow::OnClick);
    return b;
}

void MenuRow::setIcon(const QString &path)
{
    m_icon->setStyleSheet(QStringLiteral("border-image: url(%1);").arg(path));
}

void MenuRow::setTitle(const QString &text)
{
    m_title->setText(text);
}

void MenuRow::loadStyle()
{
    Skin::apply(this, m_styleClass);
}

void MenuRow::setBackgroundProperty(const char *name, bool value)
{
    // Only on change, so painting does not loop through style updates.
    if (m_bg->property(name).isValid() && m_bg->property(name).toBool() == value)
        return;
    // An unset property counts as a change, so the first paint always sets it; repolish then
    // restyles the label.
    m_bg->setProperty(name, value);
    Skin::repolish(m_bg);
}

void MenuRow::updateBackgroundProperties()
{
    setBackgroundProperty("focused", m_hover);
}

void MenuRow::enterEvent(QEvent *)
{
    m_hover = true;
    update();
}

void MenuRow::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void MenuRow::paintEvent(QPaintEvent *event)
{
    // Properties are set here rather than in the enter and leave handlers, so every update() picks
    // up hover and subclass flags before the base paints.
    updateBackgroundProperties();
    QWidget::paintEvent(event);
}

void MenuRow::mousePressEvent(QMouseEvent *event)
{
    // A press anywhere outside the buttons also counts; the buttons emit through their clicked
    // connection.
    if (event->button() == Qt::LeftButton)
        emit OnClick();
}
