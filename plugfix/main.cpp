#include "installer/script.h"
#include "plugfix/mainwindow.h"

#include "client/shell/skin.h"
#include "plugfix/plugfixresources.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

#include <cstring>

int main(int argc, char *argv[])
{
    // The quiet run is made by installers and scripts, often where no
    // display is at hand: it builds no GUI application at all.
    if (argc == 2 && std::strcmp(argv[1], "/q") == 0) {
        QCoreApplication app(argc, argv);
        const QString programDir = QCoreApplication::applicationDirPath();
        QDir::setCurrent(programDir);
        Script script(programDir, Script::ManualList::Ignore);
        script.installAll();
        // The caller reads the outcome from standard output, one
        // installation a line; the exit code stays 0 either way.
        QTextStream out(stdout);
        out.setCodec("UTF-8");
        for (const MaxInstall &install : script.installations()) {
            out << install.name << '\t' << install.folder << '\t'
                << (install.installed ? QStringLiteral("安装成功") : QStringLiteral("安装失败")) << '\n';
        }
        out.flush();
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
