#pragma once

#include "client/core/ctask.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// Packs one submission's scene into a package "<uuid>.zip" in the
// application-data folder: gathers the task's needed files (SceneGatherer)
// and hands them to CZip, which streams them straight from their folders;
// only rewritten light profiles pass through the work folder "<uuid>",
// which is removed at the end.
//
// One thread per submission, created without a parent by the submission
// step; whoever starts it connects finished() to deleteLater(). Reports by
// queued signals carrying copies of the task. A failure (nothing to pack,
// the scene file missing, a failed rewrite or write, an empty package) and
// a cancel both delete the package. cancel() may be called from any
// thread; it is seen between files and inside large files.
class ZipTaskThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ZipTaskThread)

public:
    explicit ZipTaskThread(const CTask &task, QObject *parent = nullptr);

    void cancel();

    // Folders whose files are never packed. Default: the application-data
    // folder (render.db, the key file, other packages).
    void setExcludedDirs(const QStringList &dirs) { m_excluded = dirs; }

    // Removes the packages, unfinished packages and work folders that a
    // client killed while packing left in the folder. Only names of the
    // exact UUID form are touched, and never a package in `kept` (one a
    // journaled submission goes on with). Returns how many were removed. Meant for
    // session start, before any packing runs.
    static int removeLeftovers(const QString &appDataDir, const QStringList &kept = QStringList());

    // The text shown when packing fails.
    static QString failureMessage();

signals:
    void OnZipProgress(CTask task);
    void OnZipFinish(CTask task, QString packagePath);
    void OnError(CTask task, QString message);
    void OnCancel(CTask task);

public slots:
    // Called directly in this thread by CZip's OnProgress.
    void zipProgressChanged(int percent, bool *stop);

protected:
    void run() override;

private:
    CTask m_task;
    std::atomic_bool m_cancel{false};
    QStringList m_excluded;
};
