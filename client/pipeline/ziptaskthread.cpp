/*
 * Packs one task on its own thread. It makes an owner-only work folder and a package path named
 * from a fresh UUID, gathers the task's files with SceneGatherer, and checks that the list is
 * non-empty and includes the scene before handing it to CZip. The work folder is removed on every
 * path; then the package size is checked and exactly one of OnError, OnCancel or OnZipFinish is
 * emitted. m_cancel is shared with the gatherer and CZip and rechecked after each stage.
 * removeLeftovers is a separate static cleanup of the same folder.
 */
#include "client/pipeline/ziptaskthread.h"

#include "client/pipeline/czip.h"
#include "client/pipeline/scenegatherer.h"
#include "platform/appdirs.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace {

// Each file is made owner-writable before removal, so a read-only copied file does not block it.
void removeWorkDir(const QString &dir)
{
    // Links are left to removeRecursively(), which removes them without
    // following; making one writable would change its target.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOwner);
        QFile::remove(file);
    }
    QDir(dir).removeRecursively();
}

} // namespace

ZipTaskThread::ZipTaskThread(const CTask &task, QObject *parent)
    : QThread(parent), m_task(task)
{
    // Registration lets CTask travel in the queued signals emitted from this thread.
    qRegisterMetaType<CTask>("CTask");
}

void ZipTaskThread::cancel()
{
    m_cancel.store(true);
}

QString ZipTaskThread::failureMessage()
{
    return QStringLiteral("<p>任务提交失败:文件压缩失败<br>请检查系统盘剩余空间是否足够</p>");
}

void ZipTaskThread::zipProgressChanged(int percent, bool *stop)
{
    // Once cancel is seen, reports stop through the pointer instead of progress.
    if (m_cancel.load()) {
        *stop = true;
        return;
    }
    m_task.progress = percent;
    m_task.status = CTask::Packing;
    emit OnZipProgress(m_task);
}

void ZipTaskThread::run()
{
    const QString appData = AppDirs::appDataDir();
    AppDirs::ensureAppDataDir();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString workDir = appData + QLatin1Char('/') + uuid;
    const QString package = workDir + QStringLiteral(".zip");
    QDir().mkpath(workDir);
    QFile::setPermissions(workDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    m_task.status = CTask::Packing;
    m_task.progress = 0;

    SceneGatherer gatherer(workDir, &m_cancel);
    // By default the application-data folder is excluded, so the package and work folder, which
    // live there, are never gathered into themselves.
    gatherer.setExcludedDirs(m_excluded.isEmpty() ? QStringList{appData} : m_excluded);
    const SceneGatherer::Outcome gathered = gatherer.gather(m_task);

    // Only Failed counts as failure; any other non-Done outcome leaves ok true and the cancel
    // check below decides.
    bool ok = gathered != SceneGatherer::Outcome::Failed;
    if (gathered == SceneGatherer::Outcome::Done && !m_cancel.load()) {
        // The service cannot render without the scene, so an upload
        // without it would only fail later and cost the user a wait.
        if (gatherer.entries().isEmpty()) {
            qCritical().noquote() << QStringLiteral("压缩文件失败(没有可打包的文件)：") + m_task.maxFileName;
            ok = false;
        } else if (!gatherer.sceneIncluded()) {
            qCritical().noquote() << QStringLiteral("压缩文件失败(场景文件缺失)：") + m_task.maxFileName;
            ok = false;
        } else {
            CZip zip;
            zip.setCancelFlag(&m_cancel);
            // A direct connection runs the slot inside compressFiles on this thread, which writing
            // through the stop pointer needs.
            connect(&zip, &CZip::OnProgress, this, &ZipTaskThread::zipProgressChanged, Qt::DirectConnection);
            ok = zip.compressFiles(gatherer.entries(), package);
        }
    }
    // Runs before any result is emitted, whatever the outcome.
    removeWorkDir(workDir);

    if (ok && !m_cancel.load()) {
        const qint64 size = QFileInfo(package).size();
        // A missing package reads as size 0 and is a failure too.
        if (size <= 0) {
            qCritical().noquote() << QStringLiteral("压缩文件失败(压缩包为空)：") + package;
            ok = false;
        } else {
            m_task.fileSize = QString::number(size);
        }
    }

    // Failure is checked before cancel, so a failed and cancelled run reports OnError.
    if (!ok) {
        QFile::remove(package);
        emit OnError(m_task, failureMessage());
    } else if (m_cancel.load()) {
        QFile::remove(package);
        emit OnCancel(m_task);
    } else {
        emit OnZipFinish(m_task, package);
    }
}

int ZipTaskThread::removeLeftovers(const QString &appDataDir, const QStringList &kept)
{
    QSet<QString> keep;
    for (const QString &path : kept)
        keep.insert(QFileInfo(path).absoluteFilePath());
    // Matches "<uuid>", "<uuid>.zip" and "<uuid>.zip.part" in the lowercase form QUuid prints;
    // group 1 is non-empty for the latter two.
    static const QRegularExpression leftover(QStringLiteral(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.zip(\\.part)?)?$"));
    int removed = 0;
    const QFileInfoList items = QDir(appDataDir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : items) {
        const QRegularExpressionMatch m = leftover.match(fi.fileName());
        if (!m.hasMatch() || keep.contains(fi.absoluteFilePath()))
            continue;
        const bool isPackage = !m.captured(1).isEmpty();
        bool done = false;
        // Symlinks are removed as links whatever they match, never followed. A match of the wrong
        // kind, such as a folder named like a package, is left alone.
        if (fi.isSymLink() || (isPackage && fi.isFile()))
            done = QFile::remove(fi.filePath());
        else if (!isPackage && fi.isDir()) {
            removeWorkDir(fi.filePath());
            // Counted only if the folder is really gone.
            done = !QFileInfo::exists(fi.filePath());
        }
        if (done)
            ++removed;
    }
    return removed;
}
