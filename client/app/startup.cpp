#include "client/app/startup.h"

#include "client/app/loginloop.h"
#include "client/app/sessionwindows.h"
#include "client/app/startupupdate.h"
#include "client/core/cconfig.h"
#include "client/core/ctask.h"
#include "client/core/loghandler.h"
#include "client/net/loguploadqueue.h"
#include "client/net/startuplookups.h"
#include "client/resources/resources.h"
#include "client/shell/messagedialog.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/update/clientupdate.h"
#include "platform/exposeprobe.h"
#include "platform/singleinstance.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QTextCodec>

namespace Startup {

std::optional<int> claimSingleInstance(SingleInstance &instance, const std::function<void()> &alreadyRunning)
{
    if (instance.tryAcquire()) {
        instance.listen();
        SingleInstance::setCurrent(&instance);
        return std::nullopt;
    }
    if (instance.activateRunning() == SingleInstance::Activation::Activated)
        return 0;
    if (alreadyRunning)
        alreadyRunning();
    // The log handler is not installed yet: this goes to the console only.
    qDebug("已经有一个客户端在运行了");
    return 0;
}

namespace {

void registerQueuedTypes()
{
    registerCoreMetaTypes();
    qRegisterMetaType<QClipboard::Mode>("QClipboard::Mode");
}

} // namespace

LoginLoopSteps loginSteps()
{
    LoginLoopSteps steps;
    steps.openDatabase = [](QString *error) { return openDatabase(error); };
    steps.upgradeDatabase = [] { DB_Upgrade::upgrade(); };
    steps.reportDatabaseFailure = [](const QString &error) {
        qCritical().noquote() << QStringLiteral("open error") + error;
        MessageDialog::showError(nullptr, QStringLiteral("系统提示"),
                                 QStringLiteral("数据库打开失败:<br>") + error,
                                 QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    };
    SessionWindows::fill(steps);
    steps.closeDatabase = [] { closeDatabase(); };
    return steps;
}

int run(int argc, char **argv)
{
    // The message panel's browser shares GL contexts with the widgets; it
    // has to be said before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("skyrend"));
    // Closing the main window hides it to the tray; the session ends only
    // through the window's exit codes.
    QApplication::setQuitOnLastWindowClosed(false);
    ExposeProbe::installFromEnvironment();
    initResources();

    SingleInstance instance(QStringLiteral("skyrend"));
    const auto secondStart = claimSingleInstance(instance, [] {
        MessageDialog::showError(nullptr, QString(), QStringLiteral("已经启动了一个客户端了"),
                                 QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    });
    if (secondStart)
        return *secondStart;

    QDir::setCurrent(QCoreApplication::applicationDirPath());
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    LogHandler::install();
    LogUploadQueue::install();

    // The lookups run at once, so a slow service costs one time-out; their
    // effects keep the documented order (hosts, update step, region).
    const StartupLookups::Answers looked = StartupLookups::lookUpConcurrently(&ClientUpdate::checkUrl);
    if (const auto handedOver = StartupUpdate::run(looked.update)) {
        LogHandler::setUploader(nullptr);
        return *handedOver;
    }
    StartupLookups::applyRegion(looked.geo);

    for (const char *dir : {"./imageformats", "./platforms", "./sqldrivers"})
        QCoreApplication::addLibraryPath(QString::fromLatin1(dir));
    registerQueuedTypes();

    const int code = LoginLoop::run(loginSteps());
    LogHandler::setUploader(nullptr);
    return code;
}

} // namespace Startup
