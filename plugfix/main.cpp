#include "installer/script.h"
#include "plugfix/mainwindow.h"

#include "client/shell/skin.h"
#include "plugfix/plugfixresources.h"

#include <QApplication>
#include <QDir>

#include <cstring>

int main(int argc, char *argv[])
{
    // The quiet run is made by installers and scripts, often where no
    // display is at hand: it builds no GUI application at all.
    if (argc == 2 && std::strcmp(argv[1], "/q") == 0) {
        QCoreApplication app(argc, argv);
        const QString programDir = QCoreApplication::applicationDirPath();
        QDir::setCurrent(programDir);
        Script(programDir, Script::ManualList::Ignore).installAll();
        return 0;
    }
    QApplication app(argc, argv);
    const QString programDir = QCoreApplication::applicationDirPath();
    QDir::setCurrent(programDir);
    Skin::ensureReady();
    initPlugfixResources();
    Plugfix::MainWindow window(programDir);
    window.show();
    return app.exec();
}
