#pragma once

#include <QPointer>
#include <QWidget>

// One of the four thin companion windows that paint a soft shadow around the
// main window (side 0 left, 1 top, 2 right, 3 bottom). Each paint places it
// next to its owner and draws three pictures of the skin's "shade" folder.
// Created, shown and hidden by the main window.
class ShadowForm : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShadowForm)
public:
    static constexpr int Thickness = 32;

    explicit ShadowForm(QWidget *owner);

    void setType(int side);
    int type() const { return m_side; }
    // Where the form belongs for its owner's current geometry.
    QRect placement() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_owner;
    int m_side = 0;
};
