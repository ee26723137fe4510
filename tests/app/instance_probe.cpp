// A stand-in client for the single-instance test: it claims the instance
// exactly as the program does and reports what happened on stdout.
#include "client/app/startup.h"
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

static void say(const char *word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1);
    SingleInstance instance(QStringLiteral("skyrend"));
    const auto exitCode = Startup::claimSingleInstance(instance, [] { say("notice"); });
    if (exitCode)
        return *exitCode;
    if (mode == QLatin1String("once")) {
        say("first");
        return 3;
    }
    if (mode == QLatin1String("window")) {
        instance.setActivationHandler(&app, [] {
            say("activated");
            QCoreApplication::quit();
        });
    }
    say("ready");
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return app.exec();
}
