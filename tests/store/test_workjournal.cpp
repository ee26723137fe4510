// The work journal: each phase written with the task row, the parts of an
// upload, one user's rows invisible to another, the purge at session start
// leaving journaled rows, and the end of a submission removing row and
// journal together.
#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/workjournal.h"
#include "tests/support/storefixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace StoreFixture;

namespace {

// Checks the work journal that WorkJournal keeps beside the task table. Each phase call writes the
// journal entry together with the task row, and entries() and storedTask() read them back. Upload
// parts and result downloads have their own tables, which DB_Upgrade adds. Rows belong to the uid
// set on CUser, so switching uid hides them. CTaskDB::purgeInterruptedTasks drops a task row that
// has no journal entry and keeps one that has. init gives each test a fresh store with uid u1.
CTask task(const QString &orderSn, int status)
{
    CTask t;
    t.orderSn = orderSn;
    t.status = status;
    t.taskName = QStringLiteral("场景");
    t.allfile = QStringList{QStringLiteral("/s/a.max")};
    return t;
}

// Counts every row in the named table, whatever its user.
int rows(const QString &table)
{
    return scalar(QStringLiteral("select count(*) from ") + table).toInt();
}

} // namespace

class TestWorkJournal : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so each starts with an empty store as u1.
    void init()
    {
        QVERIFY(freshStore());
        CUser::instance()->setUid(QStringLiteral("u1"));
    }

    // The three journal tables exist after the fixture's upgrade. A second upgrade neither adds
    // nor fails, so exactly three sqlite_master names start with work_journal.
    void upgradeAddsTheTablesOnce()
    {
        QVERIFY(DB_Upgrade::hasTable(QStringLiteral("work_journal")));
        QVERIFY(DB_Upgrade::hasTable(QStringLiteral("work_journal_part")));
        QVERIFY(DB_Upgrade::hasTable(QStringLiteral("work_journal_download")));
        DB_Upgrade::upgrade(); // again: nothing changes, nothing fails
        QCOMPARE(scalar(QStringLiteral("select count(*) from sqlite_master where name like 'work_journal%'")).toInt(), 3);
    }

    void phasesFollowTheSubmission()
    {
        const WorkJournal journal;
        CTask t = task(QStringLiteral("O1"), CTask::Packing);
        // begin stores the task row and one entry at Packing that carries the message text
        // unchanged.
        QVERIFY(journal.begin(t, QStringLiteral("{\"maxFileName\":\"/s/a.max\"}")));
        QVERIFY(CTaskDB().taskExistsByOrder(t));
        QList<WorkJournal::Entry> entries = journal.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().phase, WorkJournal::Phase::Packing);
        QCOMPARE(entries.first().message, QStringLiteral("{\"maxFileName\":\"/s/a.max\"}"));

        QTemporaryDir dir;
        const QString package = dir.filePath(QStringLiteral("p.zip"));
        QFile f(package);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A 5000-byte package on disk. packed records 5000 as packageSize, and packageUnchanged
        // holds while the file stays as written.
        f.write(QByteArray(5000, 'z'));
        f.close();
        t.fileSize = QStringLiteral("5000");
        QVERIFY(journal.packed(t, package));
        entries = journal.entries();
        QCOMPARE(entries.first().phase, WorkJournal::Phase::Packed);
        QCOMPARE(entries.first().packageSize, 5000);
        QVERIFY(WorkJournal::packageUnchanged(entries.first()));
        // allPackages lists the one package path recorded so far.
        QCOMPARE(WorkJournal::allPackages(), QStringList{package});

        WorkJournal::Upload upload;
        upload.uploadId = QStringLiteral("UP1");
        upload.endpoint = QStringLiteral("localhost:1");
        upload.bucket = QStringLiteral("b");
        upload.bucketHost = QStringLiteral("http://b.localhost:1");
        upload.objectKey = QStringLiteral("models/u1/p.zip");
        // Part size of 1 MiB, stored and read back as 1048576.
        upload.partSize = 1048576;
        t.status = CTask::Uploading;
        QVERIFY(journal.uploading(t, upload));
        t.progress = 50;
        // Parts are stored out of order, 2 before 1. They read back with keys 1 then 2, each
        // keeping its own size and ETag.
        QVERIFY(journal.partStored(t, 2, {1000, "\"E2\""}));
        QVERIFY(journal.partStored(t, 1, {1048576, "\"E1\""}));
        entries = journal.entries();
        QCOMPARE(entries.first().phase, WorkJournal::Phase::Uploading);
        QCOMPARE(entries.first().upload.uploadId, QStringLiteral("UP1"));
        QCOMPARE(entries.first().upload.objectKey, upload.objectKey);
        QCOMPARE(entries.first().upload.partSize, 1048576);
        QCOMPARE(entries.first().parts.keys(), (QList<int>{1, 2}));
        QCOMPARE(entries.first().parts.value(2).etag, QByteArray("\"E2\""));
        QCOMPARE(entries.first().parts.value(2).size, 1000);
        // Written with the part: the row's status and progress.
        QCOMPARE(journal.storedTask(QStringLiteral("O1")).progress, 50);
        QCOMPARE(journal.storedTask(QStringLiteral("O1")).status, int(CTask::Uploading));

        // A new upload of the same package forgets the old upload's parts.
        upload.uploadId = QStringLiteral("UP2");
        QVERIFY(journal.uploading(t, upload));
        QVERIFY(journal.entries().first().parts.isEmpty());

        t.ossModelPath = QStringLiteral("http://b.localhost:1/models/u1/p.zip");
        // ordering moves the phase on and writes the task's ossModelPath into its stored row.
        QVERIFY(journal.ordering(t));
        QCOMPARE(journal.entries().first().phase, WorkJournal::Phase::Ordering);
        QCOMPARE(journal.storedTask(QStringLiteral("O1")).ossModelPath, t.ossModelPath);

        // Accepted: row at status 0 with its jobs, journal empty. A repeated
        // answer (the same jobs) adds none.
        t.status = CTask::AtService;
        t.taskId = QStringLiteral("T1");
        CJob j;
        j.TaskId = QStringLiteral("T1");
        j.JobId = QStringLiteral("J1");
        t.jobs = {j};
        QVERIFY(journal.submitted(t));
        QVERIFY(journal.submitted(t));
        // submitted clears the entry and its parts. The task row stays under its new task id T1 at
        // AtService.
        QVERIFY(journal.entries().isEmpty());
        QCOMPARE(rows(QStringLiteral("work_journal_part")), 0);
        QCOMPARE(rows(QStringLiteral("task_detail")), 1);
        QCOMPARE(CTaskDB().getTask(QStringLiteral("T1")).status, int(CTask::AtService));
    }

    void usersKeepTheirOwnRows()
    {
        // One entry written while u1 is the user.
        QVERIFY(WorkJournal().begin(task(QStringLiteral("A"), CTask::Packing), QStringLiteral("m")));
        CUser::instance()->setUid(QStringLiteral("u2"));
        // Under u2 the same database shows no entry, and contains() is false for A.
        QVERIFY(WorkJournal().entries().isEmpty());
        QVERIFY(!WorkJournal().contains(QStringLiteral("A")));
        // The start-up purge of another user touches neither row nor journal.
        QVERIFY(CTaskDB().purgeInterruptedTasks());
        CUser::instance()->setUid(QStringLiteral("u1"));
        QCOMPARE(WorkJournal().entries().size(), 1);
        // Back under u1, both the entry and the task row are still there.
        QVERIFY(CTaskDB().taskExistsByOrder(task(QStringLiteral("A"), 0)));
    }

    // A result download's row: written, advanced, read back by job, seen by
    // its own user only, gone when ended.
    void downloadRows()
    {
        const WorkJournal journal;
        WorkJournal::Download row;
        row.jobId = QStringLiteral("J1");
        row.taskId = QStringLiteral("T1");
        row.address = QStringLiteral("https://api.example/v2.0/download/realurl/J1");
        row.folder = QStringLiteral("/r/客厅_1");
        row.tempFile = QStringLiteral("/r/客厅_1/J1.tmp");
        // Two download rows, J1 and J2, from the same struct with only jobId changed.
        QVERIFY(journal.downloadStarted(row));
        // Progress for J1: 4096 bytes so far, ETag E1, total 9000, each read back below.
        QVERIFY(journal.downloadProgress(QStringLiteral("J1"), 4096, "\"E1\"", 9000));
        row.jobId = QStringLiteral("J2");
        QVERIFY(journal.downloadStarted(row));

        const QList<WorkJournal::Download> one = journal.downloads(QStringLiteral("J1"));
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.first().taskId, QStringLiteral("T1"));
        QCOMPARE(one.first().folder, QStringLiteral("/r/客厅_1"));
        QCOMPARE(one.first().tempFile, QStringLiteral("/r/客厅_1/J1.tmp"));
        QCOMPARE(one.first().bytes, 4096);
        QCOMPARE(one.first().etag, QByteArray("\"E1\""));
        QCOMPARE(one.first().total, 9000);
        QCOMPARE(journal.downloads().size(), 2);

        CUser::instance()->setUid(QStringLiteral("u2"));
        // Download rows belong to their uid, so u2 sees none.
        QVERIFY(WorkJournal().downloads().isEmpty());
        QVERIFY(WorkJournal().downloadEnded(QStringLiteral("J1"))); // not this user's: nothing goes
        CUser::instance()->setUid(QStringLiteral("u1"));
        QCOMPARE(journal.downloads().size(), 2);
        QVERIFY(journal.downloadEnded(QStringLiteral("J1")));
        // Under u1, ending J1 removes only its row and leaves J2.
        QCOMPARE(journal.downloads().size(), 1);
        QCOMPARE(journal.downloads().first().jobId, QStringLiteral("J2"));
    }

    void purgeKeepsJournaledRowsOnly()
    {
        QVERIFY(WorkJournal().begin(task(QStringLiteral("KEEP"), CTask::Packing), QStringLiteral("m")));
        // OLD has a task row at Uploading but no journal entry.
        QVERIFY(CTaskDB().insertTask(task(QStringLiteral("OLD"), CTask::Uploading)));
        QVERIFY(CTaskDB().purgeInterruptedTasks());
        QVERIFY(CTaskDB().taskExistsByOrder(task(QStringLiteral("KEEP"), 0)));
        // The purge removes only the task without a journal entry.
        QVERIFY(!CTaskDB().taskExistsByOrder(task(QStringLiteral("OLD"), 0)));
    }

    void failedAndDiscarded()
    {
        const CTask t = task(QStringLiteral("F"), CTask::Uploading);
        QVERIFY(WorkJournal().begin(t, QStringLiteral("m")));
        // failed sets the phase to Failed. The same text becomes the entry's failure and the row's
        // statusText.
        QVERIFY(WorkJournal().failed(t, QStringLiteral("任务提交失败:压缩包不存在")));
        QCOMPARE(WorkJournal().entries().first().phase, WorkJournal::Phase::Failed);
        QCOMPARE(WorkJournal().entries().first().failure, QStringLiteral("任务提交失败:压缩包不存在"));
        QCOMPARE(WorkJournal().storedTask(QStringLiteral("F")).statusText, QStringLiteral("任务提交失败:压缩包不存在"));
        // A part stored after the failure, so discard also has a part row to remove.
        QVERIFY(WorkJournal().partStored(t, 1, {1, "E"}));
        // discard removes the entry, its parts and the task row together.
        QVERIFY(WorkJournal().discard(t));
        QVERIFY(WorkJournal().entries().isEmpty());
        QCOMPARE(rows(QStringLiteral("work_journal_part")), 0);
        QVERIFY(!CTaskDB().taskExistsByOrder(t));
    }

    void aFailedWriteLeavesNoHalfRow()
    {
        // The task row cannot be stored (its table is gone): no journal row
        // without a task row.
        run(QStringLiteral("drop table task"));
        // begin returns false and the journal stays empty, so the two writes succeed or fail
        // together.
        QVERIFY(!WorkJournal().begin(task(QStringLiteral("X"), CTask::Packing), QStringLiteral("m")));
        QCOMPARE(rows(QStringLiteral("work_journal")), 0);
    }
};

QTEST_GUILESS_MAIN(TestWorkJournal)
#include "test_workjournal.moc"
