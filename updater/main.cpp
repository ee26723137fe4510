#include "platform/singleinstance.h"
#include "updater/frmupdate.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("update"));
    // One updater at a time; a second start ends at once without a window.
    SingleInstance instance(QStringLiteral("update"));
    if (!instance.tryAcquire())
        return 0;
    QApplication::setApplicationDisplayName(QStringLiteral("客户端升级"));
    const QStringList args = QApplication::arguments();
    TFrmUpdate form(args.value(1), args.value(2));
    form.show();
    return QApplication::exec();
}
