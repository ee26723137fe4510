#pragma once

#include <QMenu>
#include <QPixmap>

// The drop-down under the main window's model download button: a frameless,
// translucent popup that paints its panel from three skin pictures (top,
// stretched middle, bottom) behind its rows. GUI thread; a child of the
// main window.
class ModelMenu : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelMenu)

public:
    explicit ModelMenu(QWidget *parent = nullptr);
    ~ModelMenu() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPixmap m_top;
    QPixmap m_mid;
    QPixmap m_bottom;
};
