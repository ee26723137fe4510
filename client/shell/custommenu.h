#pragma once

#include <QMenu>

// A popup menu with the frameless-dialog shadow (26 pixels) and no look of
// its own: its entries are widget actions whose widgets (push buttons) draw
// themselves inside the 26-pixel margin. Lives as long as its owner view.
class CustomMenu : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomMenu)
public:
    static constexpr int ShadowWidth = 26;

    explicit CustomMenu(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
