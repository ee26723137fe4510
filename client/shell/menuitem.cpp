/*
 * Builds the account menu's 294 x 40 row with an enter arrow and adds the last-row flag to the
 * background's style properties.
 */
#include "client/shell/menuitem.h"

MenuItem::MenuItem(QWidget *parent)
    : MenuRow({"MenuItem", "MenuItem", QSize(294, 40), QRect(12, 0, 270, 40), QRect(38, 14, 14, 12),
               QRect(70, 13, 151, 14), "领券中心"},
              parent)
{
    addButton("btnenter", QRect(252, 13, 14, 14));
}

void MenuItem::setLast(bool last)
{
    m_last = last;
    update();
}

void MenuItem::updateBackgroundProperties()
{
    MenuRow::updateBackgroundProperties();
    setBackgroundProperty("islast", m_last);
}
