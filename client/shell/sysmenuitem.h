#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// One row of the tray menu (186 x 42): icon and title, hover via "focused".
class SysMenuitem : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SysMenuitem)
public:
    explicit SysMenuitem(QWidget *parent = nullptr);

    void setIcon(const QString &path);
    void setTitle(const QString &text);
    bool isHovered() const { return m_hover; }

signals:
    void OnClick();

public slots:
    void loadStyle();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_bg;
    QPushButton *m_icon;
    QPushButton *m_title;
    bool m_hover = false;
};
