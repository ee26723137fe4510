// The board's write side against a real render.db: what arrives in one turn
// of the event loop is written together and repaints each touched row once;
// a worker's write waits for the board and gets the stored rows back, and
// gives up when the board closes; a journal write lands after what the board
// held pending; a finished job download completes its task only when every
// stored job has ended, and leaves a deleted task alone.

#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/taskboard.h"
#include "client/tracking/taskchange.h"
#include "tests/support/storefixture.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

using StoreFixture::scalar;

namespace {

CTask makeTask(int i, int status)
{
    CTask t;
    t.orderSn = QStringLiteral("O%1").arg(i, 3, 10, QLatin1Char('0'));
    t.taskId = QStringLiteral("T%1").arg(i);
    t.taskName = QStringLiteral("场景 %1").arg(i);
    t.status = status;
    t.uid = QStringLiteral("u1");
    return t;
}

CJob makeJob(const QString &taskId, const QString &jobId, int status)
{
    CJob job;
    job.TaskId = taskId;
    job.JobId = jobId;
    job.Status = status;
    return job;
}

QList<int> changedRows(const QSignalSpy &spy)
{
    QList<int> rows;
    for (const QList<QVariant> &args : spy) {
        for (int row = args.at(0).toModelIndex().row(); row <= args.at(1).toModelIndex().row(); ++row)
            rows << row;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

class TestBoardWrites : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(StoreFixture::freshStore());
        CUser::instance()->setUid(QStringLiteral("u1"));
        QList<CTask> tasks;
        for (int i = 1; i <= 3; ++i)
            tasks << makeTask(i, CTask::Rendering);
        QVERIFY(CTaskDB().insertTasks(tasks));
    }

    void oneTurnIsOneBatch();
    void workerWaitsForTheBoard();
    void closedBoardReleasesAWaitingWorker();
    void journalWriteLandsAfterPending();
    void jobDownloaded_data();
    void jobDownloaded();
};

void TestBoardWrites::oneTurnIsOneBatch()
{
    TaskBoard board;
    TaskTab tab(&board);
    tab.switchType(3);
    QCOMPARE(board.rowCount(), 3);
    QSignalSpy rows(&board, &TaskBoard::dataChanged);
    QSignalSpy written(&board, &TaskBoard::written);

    CTask first = makeTask(1, CTask::Rendering);
    first.progress = 10;
    board.post(TaskChange::status(first));
    first.progress = 20;
    board.post(TaskChange::status(first));
    CTask third = makeTask(3, CTask::Finished);
    board.post(TaskChange::status(third));
    // Nothing is written or shown before the board's turn comes.
    QCOMPARE(scalar("select progress from task where orderSn='O001'").toInt(), 0);
    QCOMPARE(board.task(QStringLiteral("O001")).progress, 0);

    QVERIFY(written.wait(5000));
    QCOMPARE(written.count(), 1);
    // Rows are newest first: O003 is row 0, O001 row 2; each repaints once.
    QCOMPARE(changedRows(rows), (QList<int>{0, 2}));
    QCOMPARE(scalar("select progress from task where orderSn='O001'").toInt(), 20);
    QCOMPARE(scalar("select status from task where orderSn='O003'").toInt(), int(CTask::Finished));
    QCOMPARE(board.task(QStringLiteral("O001")).progress, 20);
    QCOMPARE(board.task(QStringLiteral("O003")).status, int(CTask::Finished));
}

void TestBoardWrites::workerWaitsForTheBoard()
{
    TaskBoard board;
    CTaskSyncResult answer;
    CTask finished = makeTask(2, CTask::Finished);
    finished.taskName = QStringLiteral("改过名");
    answer.tasks << finished;
    answer.groups << qMakePair(finished.taskId, QList<CJob>{makeJob(finished.taskId, QStringLiteral("J2"), CJob::Rendered)});

    TaskBoard::Result result;
    QThread *boardThread = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = board.write(TaskChange::merge(answer));
        boardThread = board.thread();
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);

    QVERIFY(result.ok);
    QCOMPARE(result.shown.size(), 1);
    QCOMPARE(result.shown.first().taskName, QStringLiteral("改过名"));
    QCOMPARE(result.shown.first().jobs.size(), 1);
    QCOMPARE(boardThread, QThread::currentThread());
    QCOMPARE(board.task(QStringLiteral("O002")).status, int(CTask::Finished));
    QCOMPARE(scalar("select taskName from task where orderSn='O002'").toString(), QStringLiteral("改过名"));
    QCOMPARE(scalar("select count(*) from task_detail where JobId='J2'").toInt(), 1);
}

void TestBoardWrites::closedBoardReleasesAWaitingWorker()
{
    TaskBoard board;
    TaskBoard::Result result;
    result.ok = true;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = board.write(TaskChange::status(makeTask(1, CTask::Finished)));
    }));
    worker->start();
    // This thread does not serve the board (as a session stopping its
    // workers): closing it lets the worker go.
    QThread::msleep(100);
    board.close();
    QVERIFY(worker->wait(5000));
    QVERIFY(!result.ok);
    // The change handed over before is dropped, not written late.
    QTest::qWait(50);
    QCOMPARE(scalar("select status from task where orderSn='O001'").toInt(), int(CTask::Rendering));
    QCOMPARE(board.write(TaskChange::status(makeTask(1, CTask::Finished))).ok, true); // its own thread still writes
}

void TestBoardWrites::journalWriteLandsAfterPending()
{
    TaskBoard board;
    CTask uploading = makeTask(1, CTask::Uploading);
    uploading.progress = 90;
    board.post(TaskChange::status(uploading));
    CTask submitted = makeTask(1, CTask::AtService);
    const bool ok = board.writeWith(submitted, [&] { return CTaskDB().updateTaskStatus(submitted); });
    QVERIFY(ok);
    QTest::qWait(50); // a late flush would land here
    QCOMPARE(scalar("select status from task where orderSn='O001'").toInt(), int(CTask::AtService));
    QCOMPARE(board.task(QStringLiteral("O001")).status, int(CTask::AtService));
}

void TestBoardWrites::jobDownloaded_data()
{
    QTest::addColumn<int>("otherJob");
    QTest::addColumn<int>("delFlag");
    QTest::addColumn<int>("taskStatus");
    QTest::addColumn<bool>("shown");
    QTest::newRow("last job") << int(CJob::Downloaded) << 0 << int(CTask::Downloaded) << true;
    QTest::newRow("other job failed") << int(CJob::Failed) << 0 << int(CTask::Downloaded) << true;
    QTest::newRow("other job still to fetch") << int(CJob::Rendered) << 0 << int(CTask::Finished) << true;
    QTest::newRow("task deleted meanwhile") << int(CJob::Downloaded) << 1 << int(CTask::Finished) << false;
}

void TestBoardWrites::jobDownloaded()
{
    QFETCH(int, otherJob);
    QFETCH(int, delFlag);
    QFETCH(int, taskStatus);
    QFETCH(bool, shown);
    StoreFixture::run("update task set status=?, DelFlag=? where orderSn='O001'", {int(CTask::Finished), delFlag});
    QVERIFY(CTaskDB().insertJobs({makeJob("T1", "J1", CJob::Downloading), makeJob("T1", "J2", otherJob)}));
    CJob done = makeJob("T1", "J1", CJob::Downloaded);
    done.Path = QStringLiteral("/results/J1");

    TaskBoard board;
    CTask copy = makeTask(1, CTask::Downloading);
    copy.jobs = {done, makeJob("T1", "J2", otherJob)};
    const TaskBoard::Result result = board.write(TaskChange::jobDownloaded(copy, done, QStringLiteral("/results")));

    QVERIFY(result.ok);
    QCOMPARE(!result.shown.isEmpty(), shown);
    QCOMPARE(scalar("select status from task where orderSn='O001'").toInt(), taskStatus);
    QCOMPARE(scalar("select Status from task_detail where JobId='J1'").toInt(),
             delFlag ? int(CJob::Downloading) : int(CJob::Downloaded));
    if (taskStatus == CTask::Downloaded)
        QCOMPARE(scalar("select SavePath from task where orderSn='O001'").toString(), QStringLiteral("/results"));
}

QTEST_GUILESS_MAIN(TestBoardWrites)
#include "test_boardwrites.moc"
