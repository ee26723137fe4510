#pragma once

#include "client/shell/menurow.h"

// One row of the account menu (294 x 40): icon, title and an arrow. Besides
// hover, the last row gets rounded corners through the style sheet's
// "islast" property.
class MenuItem : public MenuRow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuItem)
public:
    explicit MenuItem(QWidget *parent = nullptr);

    void setLast(bool last);
    bool isLast() const { return m_last; }

protected:
    void updateBackgroundProperties() override;

private:
    bool m_last = false;
};
