#pragma once

#include "installer/maxinstall.h"

#include <QWidget>

class QLabel;
class QPushButton;

// One row of the plug-in list: the installation's name and a marker that
// is enabled exactly when the plug-in is complete there (it does nothing
// when pressed). Owned by the list's table. GUI thread.
class PluginItem : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PluginItem)
public:
    static constexpr int Width = 290;
    static constexpr int Height = 40;

    explicit PluginItem(const MaxInstall &install, QWidget *parent = nullptr);

public slots:
    void loadStyle();

private:
    QLabel *m_name;
    QPushButton *m_installed;
};
