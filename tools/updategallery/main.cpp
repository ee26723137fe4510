// Shows the release notes dialog in the given skin for a few seconds, so a
// screenshot can be taken: updategallery <default|dark> [seconds].

#include "client/core/usersettings.h"
#include "client/update/updatedetailsdialog.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    UserSettings::instance()->setSkin(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("default"));
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    auto *dialog = new UpdateDetailsDialog;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
    dialog->show();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}
