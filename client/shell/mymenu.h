#pragma once

#include <QMenu>

// A popup menu painted with a background picture (the account menu and the
// skin menu); its items are widget actions that draw themselves.
class MyMenu : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyMenu)
public:
    explicit MyMenu(QWidget *parent = nullptr);

    void setBackground(const QString &path);
    QString background() const { return m_background; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_background;
};
