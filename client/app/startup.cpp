#include "client/app/startup.h"

#include "client/app/loginloop.h"
#include "client/app/sessionwindows.h"
#include "client/app/startupupdate.h"
#include "client/app/storeopening.h"
#include "client/core/cconfig.h"
#include "client/core/ctask.h"
#include "client/core/loghandler.h"
#include "client/core/loginreadiness.h"
#include "client/core/requestrunner.h"
#include "client/net/loguploadqueue.h"
#include "client/net/startuplookups.h"
#include "client/resources/resources.h"
#include "client/shell/messagedialog.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/update/clientupdate.h"
#include "platform/firstexpose.h"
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

std::optional<int> afterLookups(
    const StartupLookups::Answers &looked, LoginReadiness *readiness, const StartupUpdate::Context &context)
{
    // The store failed and its dialog is up: the program is ending.
    if (readiness->closing())
        return std::nullopt;
    if (const auto handedOver = StartupUpdate::run(looked.update, context)) {
        readiness->requestClose();
        return handedOver;
    }
    StartupLookups::applyRegion(looked.geo);
    readiness->setServicesKnown();
    return std::nullopt;
}

LoginLoopSteps loginSteps(LoginReadiness *readiness, StoreOpening *opening)
{
    LoginLoopSteps steps;
    steps.openDatabase = [](QString *error) { return openDatabase(error); };
    steps.upgradeDatabase = [] { DB_Upgrade::upgrade(); };
    if (opening) {
        steps.beginOpening = [opening] { opening->begin(); };
        steps.finishOpening = [opening](QString *error) { return opening->finish(error); };
    }
    steps.reportDatabaseFailure = [](const QString &error) {
        qCritical().noquote() << QStringLiteral("open error") + error;
        MessageDialog::showError(nullptr, QStringLiteral("系统提示"),
                                 QStringLiteral("数据库打开失败:<br>") + error,
                                 QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    };
    SessionWindows::fill(steps, readiness);
    steps.closeDatabase = [] { closeDatabase(); };
    return steps;
}

int run(int argc, char **argv)
{
    // The browser of the message panel and the sign-in window shares GL
    // contexts with the widgets; it has to be said before the application
    // object exists, since the browser module is loaded long after it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("skyrend"));
    // Closing the main window hides it to the tray; the session ends only
    // through the window's exit codes.
    QApplication::setQuitOnLastWindowClosed(false);
    FirstExpose::watch();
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

    for (const char *dir : {"./imageformats", "./platforms", "./sqldrivers"})
        QCoreApplication::addLibraryPath(QString::fromLatin1(dir));
    registerQueuedTypes();

    // Behind the login dialog: the store's opening (each pass of the login
    // loop) and the lookups, which run at once, so a slow service costs one
    // time-out. Their effects keep the documented order (hosts, update step,
    // region); a login waits for all of them.
    LoginReadiness readiness;
    StoreOpening opening(&readiness);
    RequestRunner lookups;
    std::optional<int> handedOver;
    StartupLookups::lookUpBehind(&lookups, &ClientUpdate::checkUrl, [&](const StartupLookups::Answers &looked) {
        StartupUpdate::Context context = StartupUpdate::defaultContext();
        context.dialogParent = QApplication::activeModalWidget();
        handedOver = afterLookups(looked, &readiness, context);
    });

    const int code = LoginLoop::run(loginSteps(&readiness, &opening));
    // A login dialog closed before the lookups answered: they end here.
    lookups.stop();
    LogHandler::setUploader(nullptr);
    return handedOver.value_or(code);
}

} // namespace Startup
