#pragma once

#include <QDialog>

class QLabel;

namespace Plugfix {

// The repair tool's notice: a frameless, translucent dialog laid over the
// tool's window with a success or failure icon and a text on a dark
// rounded panel. It closes on a left click or by itself 3 seconds after it
// was built, and deletes itself. The owner builds it, calls setMessage()
// and runs it modally (ModalSeam::run). GUI thread.
class FloatDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FloatDialog)
public:
    static constexpr int AutoCloseMs = 3000;

    explicit FloatDialog(QWidget *window);

    // errcode 0 shows the success picture, 1 the failure picture.
    void setMessage(int errcode, const QString &text);
    // The panel behind icon and text, in the dialog's coordinates.
    QRect panelRect() const;

public slots:
    void autoClose();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QLabel *m_icon;
    QLabel *m_text;
    QString m_skin;
};

} // namespace Plugfix
