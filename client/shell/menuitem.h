#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// One row of the account menu (294 x 40): icon, title and an arrow. The row
// background follows hover ("focused") and the last-row rounding ("islast")
// through the style sheet. A press on the row or any of its buttons emits
// OnClick().
class MenuItem : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuItem)
public:
    explicit MenuItem(QWidget *parent = nullptr);

    void setIcon(const QString &path);
    void setTitle(const QString &text);
    void setLast(bool last);
    bool isLast() const { return m_last; }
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
    QPushButton *m_enter;
    bool m_last = false;
    bool m_hover = false;
};
