/*
 * Creates the single CConfig lazily and records it in an atomic, so existing() can report it
 * without creating it. The fields that several parties change are guarded by the object's own
 * mutex, so each check-and-change happens in one locked step.
 */
#include "client/core/cconfig.h"

#include "client/core/constants.h"
#include "platform/registry.h"

#include <atomic>

namespace {
std::atomic<CConfig *> g_created{nullptr};
}

CConfig *CConfig::instance()
{
    // A function-local static is initialised exactly once; concurrent first
    // callers wait until it is ready.
    static CConfig *config = [] {
        auto *made = new CConfig;
        // Stored before instance() returns, so existing() yields null until the first instance()
        // call and this object after it.
        g_created.store(made);
        return made;
    }();
    return config;
}

CConfig *CConfig::existing()
{
    return g_created.load();
}

CConfig::CConfig()
{
    m_appVersion = QStringLiteral(SKYREND_VERSION);
    m_activeUploads = 0;

    const QString key = QString::fromLatin1(SkyNames::registryUninstallKey);
    const QString installed = Registry::value(key + QStringLiteral("/DisplayVersion")).toString();
    // A registry version that differs from the running one, or none recorded at all, marks this
    // run as the first of a new version; the entry is then overwritten.
    m_newVersionFirstRun = installed != m_appVersion;
    // Write failures (no rights on the shared file) are ignored.
    Registry::setValue(key + QStringLiteral("/DisplayVersion"), m_appVersion);
    Registry::setValue(key + QStringLiteral("/DisplayName"), QStringLiteral("澜绘 ") + m_appVersion);
}

void CConfig::addActiveUploads(int delta)
{
    QMutexLocker locker(&m_lock);
    m_activeUploads += delta;
}

void CConfig::addCancelPending(const QString &taskId)
{
    QMutexLocker locker(&m_lock);
    if (!m_cancelPendingTasks.contains(taskId))
        m_cancelPendingTasks.append(taskId);
}

void CConfig::removeCancelPending(const QString &taskId)
{
    QMutexLocker locker(&m_lock);
    m_cancelPendingTasks.removeAll(taskId);
}

bool CConfig::isCancelPending(const QString &taskId) const
{
    QMutexLocker locker(&m_lock);
    return m_cancelPendingTasks.contains(taskId);
}

bool CConfig::replaceLocalSyncid(const QString &expected, const QString &value)
{
    QMutexLocker locker(&m_lock);
    // A compare-and-set: if another party changed localSyncid after the caller read it, nothing is
    // written.
    if (m_localSyncid != expected)
        return false;
    m_localSyncid = value;
    return true;
}
