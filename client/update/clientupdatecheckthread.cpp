/*
 * Runs the periodic release check on its own thread: run() calls checkOnce() whenever a period has
 * passed since the last check ended, and emits checked() after each one, until stop() sets the
 * shared m_stop flag. checkOnce() either only reports an offer, or downloads the package and then
 * notes its version in the registry.
 */
#include "client/update/clientupdatecheckthread.h"

#include "client/core/cconfig.h"
#include "client/net/httpaccess.h"
#include "client/update/clientupdate.h"
#include "client/update/releasepackage.h"
#include "platform/registry.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

ClientUpdateCheckThread::ClientUpdateCheckThread(const QString &folder, QObject *parent)
    : QThread(parent)
    , m_folder(folder)
{ }

QString ClientUpdateCheckThread::lastVersionKey()
{
    return QStringLiteral("Software/Morvex/ZuravaDedede/LastVersion");
}

void ClientUpdateCheckThread::stop()
{
    m_stop = true;
    requestInterruption();
    // Ends the blocking request's local event loop in this thread (and any
    // that would start later), so a download in progress is abandoned; its
    // temporary file is discarded and Update.rar stays as it was.
    quit();
}

void ClientUpdateCheckThread::run()
{
    QElapsedTimer clock;
    clock.start();
    bool checkedBefore = false;
    qint64 lastEnd = 0;
    while (!m_stop) {
        if (checkedBefore && clock.elapsed() - lastEnd < m_periodMs) {
            // Sleeps the remaining time in slices of at most one second, so stop() is noticed
            // within about a second.
            msleep(qMin<qint64>(1000, qMax<qint64>(1, m_periodMs - (clock.elapsed() - lastEnd))));
            continue;
        }
        checkOnce();
        checkedBefore = true;
        lastEnd = clock.elapsed();
        if (!m_stop)
            emit checked();
    }
}

void ClientUpdateCheckThread::checkOnce()
{
    ClientUpdate update;
    if (!update.check() || m_stop)
        return;
    const QString folder = m_folder.isEmpty() ? QDir::currentPath() : m_folder;
    const bool inPlace = m_inPlace < 0 ? ReleasePackage::installsInPlace(folder) : m_inPlace == 1;
    if (!inPlace) {
        emit offered(update.version());
        return;
    }
    const QString package = QDir(folder).filePath(ReleasePackage::packageFileName());
    // With no note stored, the running version is the default, and an offered version always
    // differs from it, so a download follows.
    const QString noted = Registry::value(lastVersionKey(), CConfig::instance()->appVersion()).toString();
    if (noted == update.version() && QFileInfo(package).isFile())
        return;
    HttpAccess access;
    if (!access.download(update.app(), package))
        return;
    // The version is noted only after a successful download, so a failed download is retried next
    // period.
    if (!Registry::setValue(lastVersionKey(), update.version()))
        qCritical().noquote() << QStringLiteral("记录升级包版本失败：") + Registry::path();
    emit downloaded(update.version());
}
