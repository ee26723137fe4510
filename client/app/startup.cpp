#include "client/app/startup.h"

#include "client/app/loginloop.h"
#include "client/core/cconfig.h"
#include "client/core/ctask.h"
#include "client/core/loghandler.h"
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

} // namespace Startup
