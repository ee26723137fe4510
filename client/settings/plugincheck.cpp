/*
 * Runs the installer's Script scan and install on a thread made by QThread::create, passing
 * results through a shared vector that both lambdas hold. The finished handler runs in this
 * object's GUI thread; it clears m_thread before emitting, so isRunning is false inside handlers.
 * The destructor waits for a thread still held, then deletes it.
 */
#include "client/settings/plugincheck.h"

#include "installer/script.h"

#include <QThread>

#include <memory>

PluginCheck::PluginCheck(const QString &programDir, QObject *parent)
    : QObject(parent)
    , m_programDir(programDir)
{ }

PluginCheck::~PluginCheck()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void PluginCheck::start()
{
    if (m_thread)
        return;
    auto found = std::make_shared<QVector<MaxInstall>>();
    const QString programDir = m_programDir;
    m_thread = QThread::create([programDir, found] {
        Script script(programDir, Script::ManualList::Read);
        script.installAll();
        *found = script.installations();
    });
    connect(m_thread, &QThread::finished, this, [this, found] {
        m_thread->deleteLater();
        m_thread = nullptr;
        emit finished(*found);
    });
    m_thread->start();
}
