#include "client/shell/servicecontact.h"

#include "client/shell/mainwindow.h"
#include "platform/launcher.h"

#include <QUrl>
#include <QWidget>

namespace ServiceContact {

void open(QWidget *from, const QUrl &fallback)
{
    // A dialog is a window of its own: follow the parents, not window().
    QWidget *top = from;
    while (top && top->parentWidget())
        top = top->parentWidget();
    if (auto *window = qobject_cast<MainWindow *>(top)) {
        window->contactUs();
        return;
    }
    Launcher::openUrl(fallback);
}

} // namespace ServiceContact
