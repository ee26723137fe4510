#pragma once

#include <QDialog>

// The notice that asks the user to follow the service's WeChat official
// account (WeChat job reminders need a bound WeChat account). Opened modally
// by the settings panel; it has no action but closing, and deletes itself
// when closed. GUI thread only.
class WxDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WxDialog)

public:
    explicit WxDialog(QWidget *parent = nullptr);

public slots:
    void loadStyle();
};
