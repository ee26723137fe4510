#pragma once

#include "client/pipeline/czip.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

struct CTask;

// Decides what goes into a scene package: walks the task's needed files in
// order and turns them into archive entries read straight from where they
// are. Only light profiles (".ies", any case) are rewritten, into the work
// folder: Chinese characters dropped, "?" made "=", Latin-1 encoded.
//
// Skipped: paths that do not exist (silently), relative paths, anything
// that is not a regular file (links, folders, devices, FIFOs), files inside
// the client's own folders, and a file whose name (by the file-name
// component rule, compared without regard to case as Windows does) was
// already taken by an earlier file. Used by ZipTaskThread in its thread;
// a failed rewrite is a failure, a set cancel flag ends it early.
class SceneGatherer
{
public:
    enum class Outcome { Done, Failed, Cancelled };

    SceneGatherer(const QString &workDir, const std::atomic_bool *cancel);

    // Folders no needed file may come from (render.db, the key file, ...).
    void setExcludedDirs(const QStringList &dirs);

    Outcome gather(const CTask &task);

    const QVector<CZip::Entry> &entries() const { return m_entries; }
    // Whether the task's scene file itself became an entry.
    bool sceneIncluded() const { return m_sceneIncluded; }

private:
    bool isExcluded(const QString &path) const;
    bool rewriteProfile(const QString &source, const QString &target);
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    QString m_workDir;
    const std::atomic_bool *m_cancel;
    QStringList m_excluded;
    QVector<CZip::Entry> m_entries;
    bool m_sceneIncluded = false;
};
