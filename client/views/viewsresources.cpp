/*
 * Builds the style sheets of the views classes: initViewsResources registers this library's
 * resource bundle and readies the skin once, and viewsStyleSheet appends rules naming this
 * library's TaskList pictures after the skin's own sheet for the class.
 */
#include "client/views/viewsresources.h"

#include "client/shell/skin.h"

#include <QtGlobal>

void initViewsResources()
{
    // A function-local static is initialized on the first call only, so the registration runs once
    // and later calls just read the flag.
    static const bool done = [] {
        Q_INIT_RESOURCE(views);
        Skin::ensureReady();
        return true;
    }();
    Q_UNUSED(done);
}

QString viewsStyleSheet(const QString &className)
{
    initViewsResources();
    const auto url = [](const char *file) {
        return QStringLiteral("url(%1)").arg(Skin::picture(QStringLiteral("TaskList/") + QLatin1String(file)));
    };
    QString own;
    // Only TaskName_Column and TaskList get extra rules; any other class gets the skin's sheet
    // followed by a bare newline.
    if (className == QLatin1String("TaskName_Column")) {
        own = QStringLiteral("#lblico_time{border-image: %1;}\n"
                             "#btndown{border-image: %2; border: none;}\n"
                             "#btndown:hover{border-image: %3;}\n"
                             "#btnfolder{border-image: %4; border: none;}\n"
                             "#btnfolder:hover{border-image: %5;}\n")
                  .arg(url("time.svg"), url("download.svg"), url("download_2.svg"), url("folder.svg"),
                       url("folder_2.svg"));
    } else if (className == QLatin1String("TaskList")) {
        own = QStringLiteral("#lblnotask{border-image: %1;}\n").arg(url("notask.svg"));
    }
    return Skin::styleSheet(className) + QLatin1Char('\n') + own;
}
