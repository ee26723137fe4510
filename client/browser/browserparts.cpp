#include "client/browser/browserparts.h"

#include "client/shell/skin.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPluginLoader>
#include <QUrl>

namespace {

BrowserParts *s_parts = nullptr;
QString s_moduleFile;

} // namespace

MessagePanel::MessagePanel(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
}

BrowserParts *BrowserParts::get()
{
    if (s_parts)
        return s_parts;
    QPluginLoader loader(moduleFile());
    // Every symbol is resolved now: a module that does not fit the program
    // fails here, with a message, instead of later in the middle of a call.
    loader.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    QObject *instance = loader.instance();
    auto *parts = qobject_cast<BrowserParts *>(instance);
    if (!parts) {
        qWarning().noquote() << QStringLiteral("浏览器模块加载失败: %1")
                                    .arg(instance ? QStringLiteral("%1 不是浏览器模块").arg(loader.fileName())
                                                  : loader.errorString());
        return nullptr;
    }
    // The module stays loaded for the rest of the run (the browser engine
    // cannot be unloaded).
    s_parts = parts;
    return s_parts;
}

void BrowserParts::install(BrowserParts *parts)
{
    s_parts = parts;
}

QString BrowserParts::moduleFile()
{
    if (!s_moduleFile.isEmpty())
        return s_moduleFile;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/skyrend-browser.so");
}

void BrowserParts::setModuleFile(const QString &file)
{
    s_moduleFile = file;
}

QUrl BrowserParts::signInPage(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/Resource/%1/Wx/%2.html").arg(Skin::current(), name));
}
