#pragma once

#include "installer/script.h"

#include <QMainWindow>
#include <QPoint>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Plugfix {

// The repair tool's window: the user picks a 3ds Max folder and a release,
// and the plug-in is installed there and remembered in "script.ini" and the
// registry value, so that the client keeps it current from then on.
// Frameless with a 26-pixel shadow margin, dragged from anywhere. Owned by
// main(); GUI thread. Every outcome is told in a modal notice.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)
public:
    static constexpr int ShadowWidth = 26;
    static constexpr int PathWidth = 35;

    // Asks for an existing folder; empty when the user cancelled.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &title)>;

    // programDir holds the shipped plug-in files and "script.ini".
    explicit MainWindow(const QString &programDir, QWidget *parent = nullptr);

    // Tests replace the folder dialog.
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    QString chosenFolder() const { return m_folder; }
    QString skin() const { return m_skin; }

public slots:
    void loadStyle();
    void on_btnselect_clicked();
    void on_btninstall_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void buildForm();
    void notify(int errcode, const QString &text);

    Script m_script;
    QString m_folder;
    QString m_skin;
    FolderChooser m_chooseFolder;

    QLineEdit *m_edtdir = nullptr;
    QComboBox *m_comboBox = nullptr;

    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_dragging = false;
};

} // namespace Plugfix
