#pragma once

#include "installer/maxinstall.h"

#include <QDialog>
#include <QVector>

class QLabel;
class QPushButton;
class QTableWidget;

// The list of 3ds Max installations with the plug-in state of each, shown
// modally over the settings panel after an installer run. Frameless and
// translucent with the client's 26-pixel shadow; a press in the strip
// below the top margin (y 26 to 56) moves it. Deletes itself when closed;
// the close button rejects it. GUI thread.
class PluginlistDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PluginlistDialog)
public:
    static constexpr int ShadowWidth = 26;
    static constexpr int RowHeight = 40;

    explicit PluginlistDialog(QWidget *parent = nullptr);

    // One PluginItem per installation, in the installer's order.
    void fill(const QVector<MaxInstall> &installs);

public slots:
    void loadStyle();

private:
    QTableWidget *m_table;
};
