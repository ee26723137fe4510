#pragma once

#include "client/shell/menurow.h"

// One row of the tray menu (186 x 42): icon and title, hover via "focused".
class SysMenuitem : public MenuRow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SysMenuitem)
public:
    explicit SysMenuitem(QWidget *parent = nullptr);
};
