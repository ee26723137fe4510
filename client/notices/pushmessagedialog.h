#pragma once

#include "client/messaging/messagepack.h"

#include <QDialog>
#include <QPoint>
#include <QTimer>

class QLabel;
class QPushButton;

// The pop-up of a service notice (promotion, system message, private
// message) that slides up at the bottom-right corner of the screen and
// stays until the user closes it or presses "查看" (btnlook), which emits
// onClick with the notice. It can be dragged with the mouse.
//
// Created by the session's notice keeper on the GUI thread: one reused
// dialog for private messages, a new one (deleted when closed) for every
// other notice; all of them go with the window that raised them. Texts from
// the network (title, nickname) are shown as plain text.
class PushMessageDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PushMessageDialog)

public:
    static constexpr int DialogWidth = 266;
    static constexpr int DialogHeight = 190;
    static constexpr int NameWidth = 18;
    static constexpr int TitleWidth = 50;

    explicit PushMessageDialog(QWidget *parent = nullptr);

    // Shows a notice: labels filled, placed below the screen's bottom-right
    // corner and slid up one pixel per tick of the slide timer.
    void showMessage(const MessagePack &msgpack);
    MessagePack message() const { return m_msg; }
    // "优惠活动", "系统消息", "私信消息" for msgtype 1, 2, 3; empty otherwise.
    static QString typeLabel(int msgtype);
    // The slide timer's tick (1 ms; tests may slow it down).
    static void setSlideInterval(int ms);
    bool isSliding() const { return m_slide.isActive(); }
    int targetY() const { return m_targetY; }

signals:
    void onClick(MessagePack msgpack);

public slots:
    void loadStyle();
    void onMove();
    void onbtnlookClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    MessagePack m_msg;
    QLabel *m_head;
    QLabel *m_msgType;
    QLabel *m_name;
    QLabel *m_title;
    QPushButton *m_close;
    QPushButton *m_look;
    QTimer m_slide;
    int m_targetY = 0;
    int m_y = 0;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
