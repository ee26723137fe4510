// The store used from a worker thread and the GUI thread at once, as the
// synchronisation loop does while the user works in the task list.

#include "tests/support/storefixture.h"

#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/usersync.h"

#include <QThread>
#include <atomic>
#include <memory>

using namespace StoreFixture;

namespace {

// Drives the task store from a worker thread and from the test's own thread at the same time, then
// checks the rows that result. Worker threads build their own CTaskDB and CTaskDB::Transaction
// objects, and the main thread writes through a separate CTaskDB. Counters shared with the workers
// are atomics. Every check on them runs only after QThread::wait returns, so the values read are
// final. Row counts are read back through the fixture's scalar helper.
CTask task(const QString &orderSn, int status)
{
    CTask t;
    t.orderSn = orderSn;
    t.taskId = QStringLiteral("T-") + orderSn;
    t.status = status;
    return t;
}

// Builds a job linked to its task through TaskId. The merge gives each task exactly one job, whose
// id is the task id with -J appended.
CJob job(const QString &taskId, const QString &jobId, int status)
{
    CJob j;
    j.TaskId = taskId;
    j.JobId = jobId;
    j.Status = status;
    return j;
}

} // namespace

class TestTaskDbThreads : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before every test function, so no case sees rows left by another.
    void init()
    {
        QVERIFY(freshStore());
        CUser::instance()->setUid(QStringLiteral("u1"));
    }
    void cleanupTestCase() { closeDatabase(); }

    void mergeWhileGuiWrites()
    {
        // 30 rounds of 20 tasks. The checks below expect 600 W rows and 600 jobs at status 1.
        constexpr int rounds = 30;
        constexpr int batch = 20;
        CriticalCapture criticals;
        // Captured by reference and written by the worker while the main thread still runs, so
        // these are atomics; they are read only after wait().
        std::atomic_int committed{0};
        std::atomic_int failedWrites{0};

        std::unique_ptr<QThread> worker(QThread::create([&] {
            CTaskDB db;
            for (int r = 0; r < rounds; ++r) {
                CTaskDB::Transaction transaction;
                // A transaction that could not begin skips its round. That round then fails the
                // check that committed equals rounds, instead of writing outside a transaction.
                if (!transaction.isActive())
                    continue;
                QList<CTask> tasks;
                QList<CJob> jobs;
                for (int i = 0; i < batch; ++i) {
                    // Order numbers are W, the round and the index, each zero-padded to three
                    // digits. Round 4, index 7 gives W004-007 and task id T-W004-007, so all 600
                    // are distinct and match like 'W%'.
                    CTask t = task(QStringLiteral("W%1-%2").arg(r, 3, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0')), 0);
                    // A task already stored is left out of both lists, so insertTasks and
                    // insertJobs never get a duplicate.
                    if (db.taskExistsByOrder(t))
                        continue;
                    tasks << t;
                    jobs << job(t.taskId, t.taskId + QStringLiteral("-J"), 0);
                }
                bool ok = db.insertTasks(tasks) && db.insertJobs(jobs);
                for (CJob &j : jobs)
                    j.Status = 1;
                // Each call comes before && so it runs even when an earlier step failed; ok only
                // gathers the results.
                ok = db.updateJobs(jobs) && ok;
                ok = db.updateTasks(tasks) && ok;
                // Nested: a savepoint inside the merge.
                ok = saveSyncId(QStringLiteral("u1"), QString::number(r)) && ok;
                if (!ok)
                    failedWrites.fetch_add(1);
                // Commit is counted apart from ok. A round that commits after a failed step is
                // still caught by failedWrites.
                if (transaction.commit())
                    committed.fetch_add(1);
            }
        }));
        worker->start();

        // The GUI thread keeps writing until the worker is done (no early
        // return while the worker runs: failures are counted and checked after).
        CTaskDB db;
        int guiWrites = 0;
        int guiFailures = 0;
        // Loops while the worker runs and at least 50 times, so the GUI writes overlap the merge
        // even if the worker finishes first.
        while (!worker->isFinished() || guiWrites < 50) {
            CTask mine = task(QStringLiteral("G%1").arg(guiWrites, 5, 10, QLatin1Char('0')), 1);
            guiFailures += db.insertTask(mine) ? 0 : 1;
            mine.status = 2;
            mine.progress = guiWrites % 100;
            guiFailures += db.updateTaskStatus(mine) ? 0 : 1;
            // Reads through the same connection between writes; once tasks are stored, the count
            // must be positive.
            guiFailures += db.countTasks(CTaskDB::AllOrdinary) > 0 ? 0 : 1;
            guiFailures += saveSyncId(QStringLiteral("gui"), QString::number(guiWrites)) ? 0 : 1;
            ++guiWrites;
        }
        // Waits up to 60 s. After this the atomics and the worker's rows are final.
        QVERIFY(worker->wait(60000));
        QCOMPARE(guiFailures, 0);

        QCOMPARE(criticals.messages(), QStringList());
        QCOMPARE(failedWrites.load(), 0);
        QCOMPARE(committed.load(), rounds);
        QCOMPARE(scalar(QStringLiteral("select count(*) from task where orderSn like 'W%'")).toInt(), rounds * batch);
        QCOMPARE(scalar(QStringLiteral("select count(*) from task_detail where Status=1")).toInt(), rounds * batch);
        QCOMPARE(scalar(QStringLiteral("select count(*) from task where orderSn like 'G%' and status=2")).toInt(), guiWrites);
        // The worker saved r for rounds 0 to 29 in order, so the last value kept is 29.
        QCOMPARE(getSyncId(QStringLiteral("u1")), QString::number(rounds - 1));
        // One row for u1 and one for gui, so repeated saves for the same uid must not add rows.
        QCOMPARE(scalar(QStringLiteral("select count(*) from user")).toInt(), 2);
        // The worker's own connection went with its thread.
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList{QLatin1String(QSqlDatabase::defaultConnection)});
    }

    void rolledBackMergeLeavesNothing()
    {
        // A worker that captures nothing. Its outer transaction wraps two task inserts and an
        // inner transaction that saves a sync id and is rolled back.
        std::unique_ptr<QThread> worker(QThread::create([] {
            CTaskDB db;
            CTaskDB::Transaction transaction;
            db.insertTasks({task(QStringLiteral("R1"), 0), task(QStringLiteral("R2"), 0)});
            {
                CTaskDB::Transaction inner;
                saveSyncId(QStringLiteral("u1"), QStringLiteral("9"));
                // Rolls back only the inner scope; the outer transaction stays open after it.
                inner.rollback();
            }
            // Leaving the scope without commit() rolls back.
        }));
        worker->start();
        QVERIFY(worker->wait(30000));
        // Neither R1, R2 nor the sync id survive the outer rollback.
        QCOMPARE(scalar(QStringLiteral("select count(*) from task")).toInt(), 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from user")).toInt(), 0);
        // And the database is free for the next writer.
        QVERIFY(CTaskDB().insertTask(task(QStringLiteral("R3"), 0)));
    }

    void concurrentFirstSyncIdSaveKeepsOneRow()
    {
        CriticalCapture criticals;
        // Start gate: each thread spins until go is set, so all four begin nearly together and
        // race on the same new uids.
        std::atomic_bool go{false};
        std::atomic_int saved{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int n = 0; n < 4; ++n) {
            threads.emplace_back(QThread::create([&, n] {
                while (!go.load())
                    QThread::yieldCurrentThread();
                for (int i = 0; i < 20; ++i) {
                    // Every thread saves the same 20 uids, new-user-0 to new-user-19, each time
                    // with its own thread number as the value.
                    if (saveSyncId(QStringLiteral("new-user-%1").arg(i), QString::number(n)))
                        saved.fetch_add(1);
                }
            }));
            threads.back()->start();
        }
        go.store(true);
        for (auto &t : threads)
            QVERIFY(t->wait(60000));
        QCOMPARE(criticals.messages(), QStringList());
        // 4 threads times 20 saves, and every save must report success.
        QCOMPARE(saved.load(), 80);
        // One row per uid, although four threads saved each uid for the first time at once.
        QCOMPARE(scalar(QStringLiteral("select count(*) from user")).toInt(), 20);
        QCOMPARE(scalar(QStringLiteral("select count(distinct uid) from user")).toInt(), 20);
    }
};

QTEST_GUILESS_MAIN(TestTaskDbThreads)
#include "test_taskdb_threads.moc"
