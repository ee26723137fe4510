#include "client/app/sessionwindows.h"

#include "client/account/loginbookkeeping.h"
#include "client/account/logindialog.h"
#include "client/app/loginloop.h"
#include "client/shell/mainwindow.h"
#include "client/shell/modalseam.h"

#include <QApplication>
#include <QPointer>

namespace SessionWindows {

void fill(LoginLoopSteps &steps)
{
    steps.passwordLogin = [] {
        // The dialog deletes itself when it closes; its result is what the
        // modal run returns.
        return ModalSeam::run(new loginDialog);
    };
    steps.completeThirdPartyLogin = [](const QString &json) { LoginBookkeeping::completeFromAnswer(json); };
    steps.runMainWindow = [] {
        QPointer<MainWindow> window = new MainWindow;
        window->show();
        const int code = QApplication::exec();
        // Closed for good it has already been scheduled for deletion; delete
        // it now, so that its threads have ended before the next window or
        // the login dialog appears.
        if (window)
            delete window.data();
        return code;
    };
}

} // namespace SessionWindows
