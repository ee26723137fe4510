#pragma once

#include "client/core/ctask.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The journal of work in flight: one row per submission of a user, from the
// moment its task row is stored until the service answered its job request,
// with what a later session needs to carry it on where it stopped - the
// plug-in's message (packing starts again from it), the package with its
// size and modification time, the storage upload (id, endpoint, bucket,
// object key, part size) and every part the storage confirmed with its ETag.
//
// Tables `work_journal`, `work_journal_part` and `work_journal_download` of render.db (created by
// DB_Upgrade). Stateless like CTaskDB: create one wherever needed. Every
// statement is limited to the logged-in user (uid from CUser); a phase change
// is written in one transaction with the task row's status, so the journal
// and the task list never disagree after a crash or a power cut.
class WorkJournal
{
public:
    enum class Phase { Packing, Packed, Uploading, Ordering, Failed };

    struct Part
    {
        qint64 size = 0;
        QByteArray etag;
    };

    // The storage side of an upload.
    struct Upload
    {
        QString uploadId;
        QString endpoint;
        QString bucket;
        QString bucketHost;
        QString objectKey;
        qint64 partSize = 0;
    };

    struct Entry
    {
        QString orderSn;
        Phase phase = Phase::Packing;
        QString message;       // the plug-in's message the task came from
        QString package;       // path of the packed scene
        qint64 packageSize = 0;
        qint64 packageMtime = 0; // ms since the epoch (UTC)
        Upload upload;
        QString ossModelPath;  // the uploaded object, from the ordering phase on
        QString failure;       // why it cannot go on (phase Failed)
        QMap<int, Part> parts; // confirmed by the storage, by part number
    };

    // A result download under way: the job, the address it is fetched
    // from (the job's own, the archive's signed address is asked again),
    // the task's result folder, the temporary file and how many of its
    // bytes are known to be on disk, with the archive's ETag and size.
    struct Download
    {
        QString jobId;
        QString taskId;
        QString address;
        QString folder;
        QString tempFile;
        qint64 bytes = 0;
        QByteArray etag;
        qint64 total = -1; // the archive's size once known
    };

    static QString phaseName(Phase phase);

    // The stored task (status -2) and its packing row, in one transaction.
    bool begin(const CTask &task, const QString &message) const;
    // Packing ended: the whole task row (its package size) and the package.
    bool packed(const CTask &task, const QString &package) const;
    // The storage upload was initiated (or initiated again): the task's
    // status and the upload; parts recorded for an earlier upload go.
    bool uploading(const CTask &task, const Upload &upload) const;
    // One part the storage confirmed, with the task's progress.
    bool partStored(const CTask &task, int partNumber, const Part &part) const;
    // The object is complete; the job request is about to be sent.
    bool ordering(const CTask &task) const;
    // The service accepted the jobs: the task row (status 0) with its jobs,
    // and the journal row gone.
    bool submitted(const CTask &task) const;
    // The submission cannot go on: the row stays with the reason, shown in
    // the task's status text.
    bool failed(const CTask &task, const QString &reason) const;
    // The submission ended without jobs (failure the user saw, or cancel):
    // the task row, its jobs and the journal row go together.
    bool discard(const CTask &task) const;

    bool contains(const QString &orderSn) const;
    // The user's task row of this order number; a default CTask when none.
    CTask storedTask(const QString &orderSn) const;
    QList<Entry> entries() const;
    // Packages named by any user's journal (never removed as leftovers).
    static QStringList allPackages();

    // Result downloads (table `work_journal_download`): a row from the
    // first byte until the files carry their final names.
    bool downloadStarted(const Download &download) const;
    bool downloadProgress(const QString &jobId, qint64 bytes, const QByteArray &etag, qint64 total) const;
    bool downloadEnded(const QString &jobId) const;
    // The job's files carry their final names: its stored status and path
    // and the row's removal in one transaction (a deleted task's job is
    // not written).
    bool downloadFinished(const CJob &job) const;
    // Tasks of the user stored as being downloaded (status 4).
    QStringList tasksLeftDownloading() const;
    // The user's rows, or the row of one job.
    QList<Download> downloads(const QString &jobId = QString()) const;

    // A package still as it was recorded (same size and modification time).
    static bool packageUnchanged(const Entry &entry);
};
