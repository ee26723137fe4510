#include "installer/script.h"
#include "plugfix/mainwindow.h"

#include "client/shell/skin.h"
#include "plugfix/plugfixresources.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString programDir = QCoreApplication::applicationDirPath();
    QDir::setCurrent(programDir);
    if (app.arguments().size() == 2 && app.arguments().at(1) == QLatin1String("/q")) {
        Script(programDir, Script::ManualList::Ignore).installAll();
        return 0;
    }
    Skin::ensureReady();
    initPlugfixResources();
    Plugfix::MainWindow window(programDir);
    window.show();
    return app.exec();
}
