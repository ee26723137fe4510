/*
 * Configures MenuRow with the tray row's fixed 186 x 42 geometry and the default title "进入主界面".
 */
#include "client/shell/sysmenuitem.h"

SysMenuitem::SysMenuitem(QWidget *parent)
    : MenuRow({"sysmenuitem", "SysMenuitem", QSize(186, 42), QRect(0, 0, 186, 42), QRect(40, 13, 16, 16),
               QRect(70, 13, 101, 16), "进入主界面"},
              parent)
{
}
