// The yardstick of startbench: what a bare Qt program needs to show a
// window - the application object and one label (in Chinese, like every
// window of the client, so both load the same fonts).
#include "platform/firstexpose.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FirstExpose::watch();
    QLabel label(QStringLiteral("澜绘客户端"));
    label.show();
    return QApplication::exec();
}
