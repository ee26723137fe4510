/*
 * Builds a 76 x 76 navigation tab from five labels stacked at fixed coordinates and styled by the
 * skin's RadioButtonEx sheet. setCount and setChecked share m_countKnown: unchecking clears it, so
 * the next setCount only records a baseline count, and a later, larger count on an unchecked tab
 * other than tag 3 shows the dot. A left click checks the tab, hides the dot and emits OnClick
 * with the tag. The checked look comes from the "checked" property on the background label, which
 * Skin::repolish makes the style sheet read again.
 */
#include "client/shell/radiobuttonex.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QMouseEvent>

RadioButtonEx::RadioButtonEx(QWidget *parent)
    : QWidget(parent)
    , m_bg(new QLabel(this))
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_num(new QLabel(this))
    , m_dot(new QLabel(this))
{
    setObjectName(QStringLiteral("RadioButtonEx"));
    setFixedSize(76, 76);
    setCursor(Qt::PointingHandCursor);
    m_bg->setObjectName(QStringLiteral("lblbgwin"));
    m_bg->setGeometry(0, 0, 76, 76);
    // The style sheet selects on this dynamic property; setChecked changes it and repolishes the
    // label.
    m_bg->setProperty("checked", false);
    m_icon->setObjectName(QStringLiteral("lblpre_btn"));
    m_icon->setGeometry(16, 11, 44, 36);
    m_text->setObjectName(QStringLiteral("lblpre_txt"));
    m_text->setGeometry(9, 55, 38, 12);
    m_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_num->setObjectName(QStringLiteral("lblpre_num"));
    m_num->setGeometry(50, 56, 14, 10);
    m_num->setAlignment(Qt::AlignCenter);
    m_dot->setObjectName(QStringLiteral("lblpoint"));
    m_dot->setGeometry(54, 8, 8, 8);
    // The dot starts hidden, and only setCount ever shows it.
    m_dot->hide();
    loadStyle();
}

void RadioButtonEx::setIcon(const QString &path)
{
    m_iconPath = path;
    m_icon->setStyleSheet(QStringLiteral("border-image: url(%1)").arg(path));
}

void RadioButtonEx::setText(const QString &text)
{
    m_text->setText(text);
    // A text longer than two characters shifts text and number 2 px left: a three-character label
    // moves to x 7 and its count to x 48. These moves are never undone by a shorter text later.
    if (text.size() > 2) {
        m_text->move(7, 55);
        m_num->move(48, 56);
    }
}

void RadioButtonEx::setCount(int count, bool mayShowDot)
{
    // Example: tab 1 is unchecked with a known count of 4; setCount(6, true) shows the dot and
    // setCount(0, true) hides it. While the tab is checked, or with mayShowDot false, the dot
    // stays as it is.
    if (m_tag != 3 && !m_checked && mayShowDot) {
        if (m_countKnown && count > m_count)
            m_dot->show();
        else if (count == 0)
            m_dot->hide();
    }
    m_count = count;
    m_countKnown = true;
    m_num->setText(QString::number(count));
    // One digit fits in 14 px. From 10 upward the number label gets 24 px.
    m_num->resize(count < 10 ? 14 : 24, 10);
}

bool RadioButtonEx::dotVisible() const
{
    return !m_dot->isHidden();
}

void RadioButtonEx::setChecked(bool checked)
{
    m_checked = checked;
    if (!checked)
        m_countKnown = false;
    m_bg->setProperty("checked", checked);
    Skin::repolish(m_bg);
}

void RadioButtonEx::mousePressEvent(QMouseEvent *event)
{
    // Other buttons go to QWidget's handling and neither check the tab nor emit anything.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The tab only checks itself; it never unchecks any other tab.
    setChecked(true);
    m_dot->hide();
    emit OnClick(m_tag);
}

void RadioButtonEx::loadStyle()
{
    Skin::apply(this, QStringLiteral("RadioButtonEx"));
}
