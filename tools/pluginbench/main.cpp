// pluginbench [installations]: the plug-in installer over made-up 3ds Max
// folders (half from the registry, half from script.ini, 40 by default) with
// plug-in files of realistic sizes. Prints the time of a first run, of a run
// with nothing to do, of a run after a new plug-in version, and the longest
// the event loop waited while a plug-in check ran on its worker thread.

#include "client/settings/plugincheck.h"
#include "installer/maxversion.h"
#include "installer/script.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

bool writeSized(const QString &path, qint64 size, char fill)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray block(64 * 1024, fill);
    for (qint64 left = size; left > 0; left -= block.size())
        file.write(block.constData(), qMin<qint64>(left, block.size()));
    return true;
}

double timed(const QString &programDir, int *copiedRuns = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    Script script(programDir, Script::ManualList::Read);
    script.installAll();
    if (copiedRuns)
        *copiedRuns = script.changed() ? 1 : 0;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? qMax(2, atoi(argv[1])) : 40;
    QTemporaryDir tmp;
    qputenv("SKYREND_REGISTRY", QFile::encodeName(tmp.path() + "/registry.ini"));
    const QString programDir = tmp.path() + "/bin";

    // Sizes of the order of the real plug-in's files.
    const QString source = programDir + "/Morvex/Maxscript/";
    writeSized(source + "RenderMaxscript.txt", 64, 'v');
    for (const char *variant : {"MaxscriptD/", "MaxscriptU/"}) {
        writeSized(source + variant + "Morvex.mse", 180 * 1024, 'm');
        writeSized(source + variant + "Newtonsoft.Json.dll", 520 * 1024, 'n');
        writeSized(source + variant + "renderdll.dll", 260 * 1024, 'r');
        writeSized(source + variant + "MorvexMenu.ms", 12 * 1024, 's');
    }
    const int fromRegistry = qMin(count / 2, MaxVersion::table().size());
    for (int i = 0; i < fromRegistry; ++i) {
        Registry::setValue(
            MaxVersion::table().at(i).englishKey + "/Installdir", tmp.path() + QStringLiteral("/reg%1/").arg(i));
    }
    {
        QSettings ini(programDir + "/script.ini", QSettings::IniFormat);
        const int manual = count - fromRegistry;
        ini.setValue("/Manual/Num", manual);
        for (int i = 0; i < manual; ++i) {
            ini.setValue(
                QStringLiteral("/Manual/installdir%1").arg(i), tmp.path() + QStringLiteral("/manual%1/").arg(i));
            ini.setValue(QStringLiteral("/Manual/versionNum%1").arg(i), 2010 + i % 9);
            ini.setValue(QStringLiteral("/Manual/name%1").arg(i), QStringLiteral("Max %1").arg(2010 + i % 9));
        }
    }

    int changed = 0;
    const double first = timed(programDir, &changed);
    std::printf("installations: %d (%d registry, %d script.ini)\n", count, fromRegistry, count - fromRegistry);
    std::printf("first run (all copied):        %8.1f ms  changed=%d\n", first, changed);
    double second = 1e9;
    for (int i = 0; i < 5; ++i)
        second = qMin(second, timed(programDir, &changed));
    std::printf("run with nothing to do (best): %8.1f ms  changed=%d\n", second, changed);
    writeSized(source + "RenderMaxscript.txt", 64, 'w');
    const double update = timed(programDir, &changed);
    std::printf("run after a new version:       %8.1f ms  changed=%d\n", update, changed);

    // The settings page's check: the GUI thread keeps serving its events.
    writeSized(source + "RenderMaxscript.txt", 64, 'x');
    PluginCheck check(programDir);
    QEventLoop loop;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    QObject::connect(&check, &PluginCheck::finished, &loop, &QEventLoop::quit);
    QElapsedTimer whole;
    whole.start();
    sinceTick.start();
    ticker.start();
    check.start();
    loop.exec();
    std::printf("plug-in check on its worker:   %8.1f ms, longest event-loop gap %.1f ms\n", whole.nsecsElapsed() / 1e6,
        longestGap / 1e6);
    return 0;
}
