#pragma once

#include <QDialog>

class DialogFrame;
class QLabel;
class QPushButton;

// The help card for a failed render ("可能原因"): the two usual causes, a
// link to the article on checking the first, and a contact button. Opened
// by the task detail through ModalSeam, parented to the top-level window;
// deletes itself when closed. GUI thread. Nothing here can fail visibly: a
// link the system cannot open is not reported.
class ErrorDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorDialog)

public:
    static constexpr int ShadowWidth = 26;
    static constexpr int DragHeight = 50;

    explicit ErrorDialog(QWidget *parent = nullptr);

    // Builds the dialog for parent's window and runs it modally; the result
    // is ignored.
    static void open(QWidget *parent);

public slots:
    void on_btnkf_clicked();
    void on_btncheck_clicked();
    void loadStyle();

private:
    QLabel *label(const char *name, const QRect &geometry, const QString &text = QString());

    DialogFrame *m_frame = nullptr;
};
