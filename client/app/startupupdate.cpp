#include "client/app/startupupdate.h"

#include "client/update/clientupdate.h"

#include <QDebug>

namespace StartupUpdate {

void run(const QString &answer)
{
    ClientUpdate update;
    if (!update.applyAnswer(answer))
        return;
    // The hand-over to the updater and the patcher is not part of this
    // build yet, so an offered release is noted and start-up goes on, as
    // when the user declines the update.
    qInfo().noquote() << QStringLiteral("发现新版本%1，本次启动不进行更新").arg(update.version());
}

} // namespace StartupUpdate
