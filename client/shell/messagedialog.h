#pragma once

#include <QDialog>
#include <QMessageBox>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

// The client's modal message dialog: a 342 x 227 frameless card with a
// shadow, a message (optionally with the error icon), an optional check box
// "保存效果图" and one to two answer buttons chosen by a set of flags. Opened
// through showError / showMessage / showMessageWithCheck, which run it
// modally (ModalSeam) and return its result code; it deletes itself.
//
// Result codes: 0 for the close button, "关闭", "取消" and "确定" of Ok;
// 1 for "确定" of Yes (2 when the check box is ticked); Recharge, WebDownload
// and Help return their own flag value.
class MessageDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageDialog)
public:
    // Button flags (values of Qt's standard buttons, with these meanings).
    enum Button : int {
        Help = 0x00800000,        // "联系客服"
        Recharge = 0x00000800,    // "去充值"
        WebDownload = 0x00002000, // "网页下载"
        Yes = 0x00004000,         // "确定", result 1 or 2
        No = 0x00010000,          // "关闭", result 0
        Ok = 0x00000400,          // "确定", result 0
        Cancel = 0x00400000,      // "取消", result 0
    };
    static constexpr int CardWidth = 290;
    static const char *const errorIconPath; // ":/myimage/Resource/Dialog/error.png"

    MessageDialog(QWidget *parent, const QString &title, const QString &text,
                  QMessageBox::StandardButtons buttons,
                  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                  const QString &iconPath = QString(), bool showCheckBox = false);

    static int showError(QWidget *parent, const QString &title, const QString &text,
                         QMessageBox::StandardButtons buttons,
                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static int showMessage(QWidget *parent, const QString &title, const QString &text,
                           QMessageBox::StandardButtons buttons,
                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static int showMessageWithCheck(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    int buttonFlags() const { return m_buttons; }
    bool keepPictures() const { return m_keepPictures; }

public slots:
    void loadStyle();
    void onButtonClicked();
    void on_checkBox_clicked(bool checked);

private:
    void layoutText(bool withIcon);
    void createButtons();

    QLabel *m_bg;
    QLabel *m_text;
    QLabel *m_icon;
    QPushButton *m_close;
    QCheckBox *m_check;
    int m_buttons = 0;
    bool m_keepPictures = false;
};
