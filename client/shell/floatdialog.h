#pragma once

#include <QDialog>

class QLabel;

// The transient notice laid over a whole window: a dark rounded panel with a
// success or failure icon and a text. It is a child widget covering its
// parent, closes itself after 2 seconds or at once on a left click, and
// deletes itself. Callers build it over their top-level window, call
// setMessage() and run it modally (ModalSeam::run, or notify()).
class FloatDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FloatDialog)
public:
    static constexpr int AutoCloseMs = 2000;

    explicit FloatDialog(QWidget *parent);

    // errcode 0 shows the success picture, -1 the failure picture, any
    // other value none.
    void setMessage(int errcode, const QString &text);

    // Builds the notice over window, shows it modally and returns when it
    // has closed.
    static void notify(QWidget *window, int errcode, const QString &text);

public slots:
    void loadStyle();
    void autoClose();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_icon;
    QLabel *m_text;
};
