// The session's task board under the views: a result download's progress
// tick changes exactly one row of the board, repaints exactly one row of the
// list, refills the open detail page, and reads nothing from the store; jobs are
// read once; the tabs keep their rule and paging over one board; deleting
// answers with its outcome.

#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/storereads.h"
#include "client/tracking/resultdownloads.h"
#include "client/tracking/taskboard.h"
#include "client/tracking/taskusecases.h"
#include "client/views/jobcard.h"
#include "client/views/taskdetail.h"
#include "client/views/tasklist.h"
#include "client/views/taskname_column.h"
#include "client/views/taskrowdelegate.h"
#include "tests/support/storefixture.h"

#include <QListView>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QtTest>

using StoreFixture::scalar;

// Reports what the test makes it report; starts nothing.
class TickDownloads : public ResultDownloads
{
    Q_OBJECT
public:
    bool start(const CTask &) override { return true; }
    QString taskFolder(const CTask &) const override { return QString(); }
    void report(const CTask &task, const CJob &job) { emit updateJobStatus(task, job); }
};

namespace {

const QString kUser = QStringLiteral("u1");

CTask makeTask(int i, int status)
{
    CTask t;
    t.orderSn = QStringLiteral("O%1").arg(i, 3, 10, QLatin1Char('0'));
    t.taskId = QStringLiteral("T%1").arg(i);
    t.taskName = QStringLiteral("场景 %1").arg(i);
    t.status = status;
    t.orderTime = QStringLiteral("2026-12-01 10:00:00");
    return t;
}

CJob makeJob(const CTask &task, const QString &jobId, int status)
{
    CJob job;
    job.TaskId = task.taskId;
    job.JobId = jobId;
    job.Camera = QStringLiteral("Camera001");
    job.Status = status;
    job.OssOutput = QStringLiteral("results/") + jobId;
    return job;
}

// 30 finished tasks O001..O030, each with two rendered jobs.
void fill()
{
    QList<CTask> tasks;
    QList<CJob> jobs;
    for (int i = 1; i <= 30; ++i) {
        tasks << makeTask(i, CTask::Finished);
        jobs << makeJob(tasks.last(), QStringLiteral("J%1a").arg(i), CJob::Rendered)
             << makeJob(tasks.last(), QStringLiteral("J%1b").arg(i), CJob::Rendered);
    }
    QVERIFY(CTaskDB().insertTasks(tasks));
    QVERIFY(CTaskDB().insertJobs(jobs));
}

// The regions a widget was asked to paint.
class PaintRecorder : public QObject
{
public:
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// Counts the row ranges a model reports changed.
QList<QPair<int, int>> changedRows(const QSignalSpy &spy)
{
    QList<QPair<int, int>> rows;
    for (const QList<QVariant> &args : spy)
        rows << qMakePair(args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row());
    return rows;
}

} // namespace

class TestTaskBoard : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(StoreFixture::freshStore());
        CUser::instance()->setUid(kUser);
    }

    void progressTickRefreshesOneRowAndReadsNothing();
    void jobsAreReadOnce();
    void tabsShareOneBoard();
    void deleteOutcome_data();
    void deleteOutcome();
};

void TestTaskBoard::progressTickRefreshesOneRowAndReadsNothing()
{
    fill();
    TaskBoard board;
    TickDownloads downloads;
    TaskList list(&board);
    list.setResultDownloads(&downloads);
    list.resize(940, 600);
    list.show();
    list.switchType(2);
    QCOMPARE(list.loadedCount(), 20);
    // The detail page of the third row is open beside the list.
    TaskDetail page(&board);
    page.setResultDownloads(&downloads);
    page.setTask(board.taskWithJobs(QStringLiteral("O028")));
    // Shown and with the focus: the view repaints nothing more for either.
    QVERIFY(QTest::qWaitForWindowActive(&list));

    CTask reported = board.task(QStringLiteral("O028"));
    reported.status = CTask::Downloading;
    reported.jobs.clear(); // the download thread's copy of the task alone
    CJob job = board.taskWithJobs(QStringLiteral("O028")).jobs.at(1);
    job.Status = CJob::Downloading;
    job.downloadPercent = 37;

    // The list has painted its rows and has nothing left to lay out or
    // paint (three passes of the event loop paint nothing); from here on
    // only what the tick asks.
    QWidget *viewport = list.listView()->viewport();
    QTRY_VERIFY(list.delegate()->paints() > 0);
    for (int quiet = 0; quiet < 3;) {
        const int before = list.delegate()->paints();
        QCoreApplication::processEvents();
        quiet = list.delegate()->paints() == before ? quiet + 1 : 0;
    }
    PaintRecorder painted;
    viewport->installEventFilter(&painted);

    QSignalSpy boardRows(&board, &TaskBoard::dataChanged);
    QSignalSpy tabRows(list.tab(), &QAbstractItemModel::dataChanged);
    const int paintsBefore = list.delegate()->paints();
    const quint64 readsBefore = StoreReads::countForTests();

    downloads.report(reported, job);
    QTRY_VERIFY(!painted.regions.isEmpty());

    QCOMPARE(StoreReads::countForTests() - readsBefore, quint64(0));
    QCOMPARE(changedRows(boardRows), (QList<QPair<int, int>>{{2, 2}}));
    QCOMPARE(changedRows(tabRows), (QList<QPair<int, int>>{{2, 2}}));
    // One paint of the third row's rect, one row painted.
    const QRect third = list.listView()->visualRect(list.tab()->index(2, 0));
    QCOMPARE(painted.regions, QList<QRegion>{QRegion(third)});
    QCOMPARE(list.delegate()->paints() - paintsBefore, 1);
    // What the row and the page show now.
    QCOMPARE(list.rowLook(2)->task().status, int(CTask::Downloading));
    QCOMPARE(page.header()->task().status, int(CTask::Downloading));
    QCOMPARE(page.cardOf(QStringLiteral("J28b"))->job().downloadPercent, 37);
    QCOMPARE(page.cardOf(QStringLiteral("J28a"))->job().Status, int(CJob::Rendered));
    // The board kept the jobs the report did not carry.
    QCOMPARE(board.task(QStringLiteral("O028")).jobs.size(), 2);
    // Nothing was written either.
    QCOMPARE(scalar("select status from task where orderSn='O028'").toInt(), int(CTask::Finished));
}

void TestTaskBoard::jobsAreReadOnce()
{
    fill();
    TaskBoard board;
    TaskTab tab(&board);
    tab.switchType(2);
    quint64 before = StoreReads::countForTests();
    QCOMPARE(board.taskWithJobs(QStringLiteral("O030")).jobs.size(), 2);
    QCOMPARE(StoreReads::countForTests() - before, quint64(1));
    before = StoreReads::countForTests();
    QCOMPARE(board.taskWithJobs(QStringLiteral("O030")).jobs.size(), 2);
    QCOMPARE(board.withJobs(makeTask(30, CTask::Finished)).jobs.size(), 2);
    // A change of the task without jobs keeps them.
    CTask renamed = board.task(QStringLiteral("O030"));
    renamed.jobs.clear();
    renamed.taskName = QStringLiteral("改名");
    board.showTask(renamed);
    QCOMPARE(board.taskWithJobs(QStringLiteral("O030")).jobs.size(), 2);
    QCOMPARE(StoreReads::countForTests() - before, quint64(0));
}

void TestTaskBoard::tabsShareOneBoard()
{
    QList<CTask> tasks;
    for (int i = 1; i <= 40; ++i)
        tasks << makeTask(i, i % 2 == 0 ? CTask::Finished : CTask::Rendering);
    QVERIFY(CTaskDB().insertTasks(tasks));
    TaskBoard board;
    TaskTab finished(&board);
    TaskTab running(&board);
    finished.switchType(2);
    running.switchType(1);
    QCOMPARE(finished.rowCount(), 20);
    QCOMPARE(running.rowCount(), 20);
    // One copy per task: both tabs' first pages read O040..O001.
    QCOMPARE(board.rowCount(), 40);

    // A task that finished moves from one tab to the other.
    CTask done = running.taskAt(0);
    done.status = CTask::Finished;
    board.showTask(done);
    QCOMPARE(running.rowCount(), 19);
    QCOMPARE(finished.rowCount(), 21);
    QVERIFY(finished.rowOf(done.orderSn) >= 0);
    QCOMPARE(running.rowOf(done.orderSn), -1);

    // Paging a tab once more reads from after what it shows.
    TaskBoard fresh;
    TaskTab all(&fresh);
    all.switchType(3);
    QCOMPARE(all.rowCount(), 20);
    QVERIFY(all.canFetchMore(QModelIndex()));
    all.fetchMore(QModelIndex());
    QCOMPARE(all.rowCount(), 30);
    QCOMPARE(all.taskAt(29).orderSn, QStringLiteral("O011"));
    all.fetchMore(QModelIndex());
    all.fetchMore(QModelIndex());
    QCOMPARE(all.rowCount(), 40);
    QVERIFY(!all.canFetchMore(QModelIndex()));
}

void TestTaskBoard::deleteOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("orderSn");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("delFlag");
    QTest::newRow("finished") << int(CTask::Finished) << "O001" << int(DeleteOutcome::Deleted) << 1;
    QTest::newRow("downloaded") << int(CTask::Downloaded) << "O001" << int(DeleteOutcome::Deleted) << 1;
    QTest::newRow("rendering") << int(CTask::Rendering) << "O001" << int(DeleteOutcome::StillProcessing) << 0;
    QTest::newRow("not on the board") << int(CTask::Finished) << "O404" << int(DeleteOutcome::NotFound) << 0;
}

void TestTaskBoard::deleteOutcome()
{
    QFETCH(int, status);
    QFETCH(QString, orderSn);
    QFETCH(int, outcome);
    QFETCH(int, delFlag);
    QVERIFY(CTaskDB().insertTask(makeTask(1, status)));
    TaskBoard board;
    TaskTab tab(&board);
    tab.switchType(3);
    TaskUseCases actions(&board);
    QCOMPARE(int(actions.deleteTask(orderSn)), outcome);
    QCOMPARE(scalar("select DelFlag from task where orderSn='O001'").toInt(), delFlag);
    QCOMPARE(tab.rowCount(), delFlag == 1 ? 0 : 1);
}

QTEST_MAIN(TestTaskBoard)
#include "test_taskboard.moc"
