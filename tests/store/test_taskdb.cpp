// CTaskDB, the user syncid and the settings row against a real render.db.

#include "tests/support/storefixture.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/usersettings.h"
#include "client/store/ctaskdb.h"
#include "client/store/recordcolumns.h"
#include "client/store/settingsstore.h"
#include "client/store/usersync.h"
#include "platform/appdirs.h"

using namespace StoreFixture;

namespace {

// Minimal task record whose taskId is "T-" plus the order number, e.g. "A1" gives "T-A1". Later
// tests look up rows and jobs by that derived id.
CTask task(const QString &orderSn, int status, int isPre = 0, int delFlag = 0)
{
    CTask t;
    t.orderSn = orderSn;
    t.taskId = QStringLiteral("T-") + orderSn;
    t.status = status;
    t.isPre = isPre;
    t.DelFlag = delFlag;
    return t;
}

// Every stored field gets a distinctive value: non-ASCII text, quotes, fractions and a millisecond
// time. compareStoredFields can then catch a dropped or misread column.
CTask fullTask()
{
    CTask t;
    t.id = 999; // never written
    t.width = 1920;
    t.height = 1080;
    t.cameras = QStringList{QStringLiteral("Camera001"), QStringLiteral("相机 2")};
    t.format = QStringLiteral("png");
    t.useVrmap = QStringLiteral("1");
    t.vrHeight = QStringLiteral("600");
    t.vrWidth = QStringLiteral("800");
    t.vrMode = QStringLiteral("mode");
    t.vrMap = QStringLiteral("C:/maps/a.vrmap");
    t.vrlMap = QStringLiteral("C:/maps/a.vrlmap");
    t.maxVersion = QStringLiteral("2018");
    t.vrayVersion = QStringLiteral("3.6");
    t.taskName = QStringLiteral("客厅 'final'");
    t.maxFileName = QStringLiteral("D:/scenes/room.max");
    t.frames = QList<int>{1, 5, 9};
    t.speed = 3;
    t.allfile = QStringList{QStringLiteral("D:/scenes/room.max"), QStringLiteral("D:/tex/wood.jpg")};
    t.uid = QStringLiteral("someone-else"); // the store uses CUser's uid
    t.ossModelPath = QStringLiteral("http://bucket.example/models/u1/x.zip");
    t.fileSize = QStringLiteral("123456789");
    t.orderSn = QStringLiteral("201906010001");
    t.status = 2;
    t.progress = 77;
    t.statusText = QStringLiteral("渲染完成");
    t.showProgress = 1;
    t.totalTimes = 12.25;
    t.SavePath = QStringLiteral("/home/u/澜绘结果/room");
    t.totalPrice = 345.5;
    // The 123 ms check that milliseconds survive the stored date-time text.
    t.finishTime = QDateTime(QDate(2019, 6, 1), QTime(12, 30, 45, 123));
    t.jobNum = 6;
    t.submitTime = QDateTime(QDate(2019, 6, 1), QTime(10, 0, 1));
    t.orderTime = QStringLiteral("2019-06-01 09:59:58");
    t.taskId = QStringLiteral("TASK-1");
    t.preHeight = 300;
    t.preWidth = 400;
    t.isPre = 0;
    t.HasFinish = 0;
    t.DelFlag = 0;
    t.isRenderID = 1;
    t.isAO = 1;
    t.framesString = QStringLiteral("1,5,9");
    t.ShareOk = 1;
    t.DownOk = 0;
    t.ModelExist = 1;
    return t;
}

// Job carrying only its task id, job id and status. Other fields keep their defaults.
CJob job(const QString &taskId, const QString &jobId, int status)
{
    CJob j;
    j.TaskId = taskId;
    j.JobId = jobId;
    j.Status = status;
    return j;
}

// id, uid, IsAnim, jobs and jobsLoaded are left out because the store sets them itself. Tests
// check them on their own.
void compareStoredFields(const CTask &got, const CTask &want)
{
    QCOMPARE(got.width, want.width);
    QCOMPARE(got.height, want.height);
    QCOMPARE(got.cameras, want.cameras);
    QCOMPARE(got.format, want.format);
    QCOMPARE(got.useVrmap, want.useVrmap);
    QCOMPARE(got.vrHeight, want.vrHeight);
    QCOMPARE(got.vrWidth, want.vrWidth);
    QCOMPARE(got.vrMode, want.vrMode);
    QCOMPARE(got.vrMap, want.vrMap);
    QCOMPARE(got.vrlMap, want.vrlMap);
    QCOMPARE(got.maxVersion, want.maxVersion);
    QCOMPARE(got.vrayVersion, want.vrayVersion);
    QCOMPARE(got.taskName, want.taskName);
    QCOMPARE(got.maxFileName, want.maxFileName);
    QCOMPARE(got.frames, want.frames);
    QCOMPARE(got.speed, want.speed);
    QCOMPARE(got.allfile, want.allfile);
    QCOMPARE(got.ossModelPath, want.ossModelPath);
    QCOMPARE(got.fileSize, want.fileSize);
    QCOMPARE(got.orderSn, want.orderSn);
    QCOMPARE(got.status, want.status);
    QCOMPARE(got.progress, want.progress);
    QCOMPARE(got.statusText, want.statusText);
    QCOMPARE(got.showProgress, want.showProgress);
    QCOMPARE(got.totalTimes, want.totalTimes);
    QCOMPARE(got.SavePath, want.SavePath);
    QCOMPARE(got.totalPrice, want.totalPrice);
    QCOMPARE(got.finishTime, want.finishTime);
    QCOMPARE(got.jobNum, want.jobNum);
    QCOMPARE(got.submitTime, want.submitTime);
    QCOMPARE(got.orderTime, want.orderTime);
    QCOMPARE(got.taskId, want.taskId);
    QCOMPARE(got.preHeight, want.preHeight);
    QCOMPARE(got.preWidth, want.preWidth);
    QCOMPARE(got.isPre, want.isPre);
    QCOMPARE(got.HasFinish, want.HasFinish);
    QCOMPARE(got.DelFlag, want.DelFlag);
    QCOMPARE(got.isRenderID, want.isRenderID);
    QCOMPARE(got.isAO, want.isAO);
    QCOMPARE(got.framesString, want.framesString);
    QCOMPARE(got.ShareOk, want.ShareOk);
    QCOMPARE(got.DownOk, want.DownOk);
    QCOMPARE(got.ModelExist, want.ModelExist);
}

// Order numbers in list order, so a QCOMPARE also checks the ordering.
QStringList orderSns(const QList<CTask> &tasks)
{
    QStringList out;
    for (const CTask &t : tasks)
        out << t.orderSn;
    return out;
}

// Three-digit zero-padded names, counting down when from > to. range("A", 35, 16) gives A035 down
// to A016, 20 names. from == to gives one name.
QStringList range(const QString &prefix, int from, int to)
{
    QStringList out;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
        out << prefix + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    return out;
}

} // namespace

class TestTaskDb : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Each test gets an empty render.db and the same logged-in user, u1.
        QVERIFY(freshStore());
        CUser::instance()->setUid(QStringLiteral("u1"));
    }
    // Closes the shared connection once, after the last test.
    void cleanupTestCase() { closeDatabase(); }

    // The store's own date-time text is the text Qt's driver writes, for
    // every kind of date-time.
    void dateTimeTextIsQtsText_data()
    {
        QTest::addColumn<QDateTime>("value");
        const QDate day(2024, 2, 29);
        const QTime time(7, 5, 9, 42);
        QTest::newRow("local") << QDateTime(day, time);
        QTest::newRow("local, midnight") << QDateTime(QDate(2000, 1, 1), QTime(0, 0));
        QTest::newRow("local, last millisecond") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999));
        QTest::newRow("local, year 1") << QDateTime(QDate(1, 1, 1), QTime(1, 2, 3, 4));
        QTest::newRow("local, year 9999") << QDateTime(QDate(9999, 12, 31), QTime(12, 0));
        // Years outside four digits, before year 1, and non-local time specs test that the store
        // follows Qt's own text even at the edges.
        QTest::newRow("local, year 10000") << QDateTime(QDate(10000, 1, 1), QTime(12, 0));
        QTest::newRow("local, before year 1") << QDateTime(QDate(-5, 3, 1), QTime(12, 0));
        QTest::newRow("from seconds") << QDateTime::fromSecsSinceEpoch(1700000000);
        QTest::newRow("UTC") << QDateTime(day, time, Qt::UTC);
        QTest::newRow("offset") << QDateTime(day, time, Qt::OffsetFromUTC, 8 * 3600);
        QTest::newRow("invalid") << QDateTime();
    }
    void dateTimeTextIsQtsText()
    {
        QFETCH(QDateTime, value);
        // Compared as UTF-8 bytes, so the store's text must match Qt's ISO-with-milliseconds form
        // exactly, the invalid value included.
        QCOMPARE(dateTimeText(value), value.toString(Qt::ISODateWithMs).toUtf8());
    }

    void taskRoundTrip()
    {
        CTaskDB db;
        const CTask want = fullTask();
        QVERIFY(db.insertTask(want));
        // The row belongs to the logged-in user, not to the record's uid.
        QCOMPARE(scalar(QStringLiteral("select uid from task")).toString(), QStringLiteral("u1"));
        // The cameras column holds the list as this exact text. A change in how the list is
        // serialised breaks this check.
        QCOMPARE(scalar(QStringLiteral("select cameras from task")).toString(),
                 QStringLiteral("[    \"Camera001\",    \"相机 2\"]"));

        CTask got = db.getTask(QStringLiteral("TASK-1"));
        compareStoredFields(got, want);
        // The id comes from the database, not from the 999 in the record.
        QVERIFY(got.id > 0);
        QCOMPARE(got.uid, QStringLiteral("u1"));
        // fullTask never sets IsAnim, yet it reads 1 with three frames. After the update to one
        // frame it reads 0.
        QCOMPARE(got.IsAnim, 1);
        // getTask leaves jobs unloaded. loadJobs fills them separately.
        QVERIFY(!got.jobsLoaded);
        QVERIFY(got.jobs.isEmpty());

        // A full update by order number rewrites every column.
        CTask changed = fullTask();
        changed.width = 640;
        changed.cameras = QStringList{QStringLiteral("Cam9")};
        changed.frames = QList<int>{7};
        changed.status = 3;
        changed.finishTime = QDateTime();
        changed.DownOk = 1;
        changed.ModelExist = 0;
        changed.framesString = QStringLiteral("7");
        QVERIFY(db.updateTask(changed));
        got = db.getTask(QStringLiteral("TASK-1"));
        CTask expected = changed;
        expected.finishTime = changed.submitTime; // no finish time reads as the submit time
        compareStoredFields(got, expected);
        QCOMPARE(got.IsAnim, 0);
        // The update changed the existing row in place and added none.
        QCOMPARE(scalar(QStringLiteral("select count(*) from task")).toInt(), 1);

        // Status, progress and task id alone.
        CTask status;
        status.orderSn = QStringLiteral("201906010001");
        status.status = 4;
        status.progress = 12;
        status.taskId = QStringLiteral("TASK-2");
        // updateTaskStatus also moves the task id, so the row is found as TASK-2 afterwards. Width
        // 640 from the full update stays.
        QVERIFY(db.updateTaskStatus(status));
        got = db.getTask(QStringLiteral("TASK-2"));
        QCOMPARE(got.status, 4);
        QCOMPARE(got.progress, 12);
        QCOMPARE(got.width, 640);

        // Another user's session sees nothing and changes nothing.
        CUser::instance()->setUid(QStringLiteral("u2"));
        // An empty order number is how a missing task reads back.
        QCOMPARE(db.getTask(QStringLiteral("TASK-2")).orderSn, QString());
        // Touching no row still counts as success.
        QVERIFY(db.updateTaskStatus(status));
        // Existence checks are not limited by user: u1's row is still found from u2's session.
        QVERIFY(db.taskExistsById(QStringLiteral("TASK-2")));
        QVERIFY(db.taskExistsByOrder(status));
    }

    void finishTimeFallsBackToSubmitTime_data()
    {
        QTest::addColumn<QString>("stored");
        // Three stored forms that are not a date-time: empty text, SQL NULL and unparseable text.
        QTest::newRow("empty") << QString();
        QTest::newRow("null") << QStringLiteral("NULL");
        QTest::newRow("not a date") << QStringLiteral("yesterday");
    }
    void finishTimeFallsBackToSubmitTime()
    {
        QFETCH(QString, stored);
        CTask t = task(QStringLiteral("S1"), 2);
        t.submitTime = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
        t.finishTime = QDateTime(QDate(2021, 1, 1), QTime(0, 0));
        QVERIFY(CTaskDB().insertTask(t));
        // NULL is written literally. The other forms are bound as text.
        if (stored == QLatin1String("NULL"))
            run(QStringLiteral("update task set finishTime=NULL"));
        else
            run(QStringLiteral("update task set finishTime=?"), {stored});
        // The 2021 finish time was overwritten, so the value read back is the submit time.
        QCOMPARE(CTaskDB().getTask(t.taskId).finishTime, t.submitTime);
    }

    void jobRoundTripAndLoad()
    {
        CTaskDB db;
        CJob j;
        j.TaskId = QStringLiteral("TASK-1");
        j.Camera = QStringLiteral("Camera001");
        j.Cores = 32;
        j.ElapsedMinutes = 3.75;
        j.FinishTime = QDateTime(QDate(2019, 6, 1), QTime(11, 0, 0));
        j.Frame = QStringLiteral("5");
        j.Height = 1080;
        j.JobId = QStringLiteral("JOB-1");
        j.OssOutput = QStringLiteral("results/JOB-1.zip");
        j.Price = 12.5;
        j.StartTime = QDateTime(QDate(2019, 6, 1), QTime(10, 30, 0));
        j.Status = 2;
        j.Width = 1920;
        j.Path = QStringLiteral("/home/u/澜绘结果/room/Camera001_5.png");
        j.ShareOk = 1;
        QVERIFY(db.insertJob(j));
        QVERIFY(db.insertJob(job(QStringLiteral("TASK-1"), QStringLiteral("JOB-2"), 0)));
        // JOB-3 belongs to another task and must not appear in TASK-1's list.
        QVERIFY(db.insertJob(job(QStringLiteral("OTHER"), QStringLiteral("JOB-3"), 0)));

        const QList<CJob> jobs = db.getJobs(QStringLiteral("TASK-1"));
        QCOMPARE(jobs.size(), 2);
        // The order of getJobs is not relied on. JOB-1 is taken from whichever end holds it.
        const CJob &got = jobs.first().JobId == QLatin1String("JOB-1") ? jobs.first() : jobs.last();
        QCOMPARE(got.TaskId, j.TaskId);
        QCOMPARE(got.Camera, j.Camera);
        QCOMPARE(got.Cores, j.Cores);
        QCOMPARE(got.ElapsedMinutes, j.ElapsedMinutes);
        QCOMPARE(got.FinishTime, j.FinishTime);
        QCOMPARE(got.Frame, j.Frame);
        QCOMPARE(got.Height, j.Height);
        QCOMPARE(got.JobId, j.JobId);
        QCOMPARE(got.OssOutput, j.OssOutput);
        QCOMPARE(got.Price, j.Price);
        QCOMPARE(got.StartTime, j.StartTime);
        QCOMPARE(got.Status, j.Status);
        QCOMPARE(got.Width, j.Width);
        QCOMPARE(got.Path, j.Path);
        QCOMPARE(got.ShareOk, j.ShareOk);
        QVERIFY(db.jobExists(j));
        // jobExists finds JOB-1 by job id. JOB-9 was never inserted.
        QVERIFY(!db.jobExists(job(QString(), QStringLiteral("JOB-9"), 0)));

        CTask t = task(QStringLiteral("S1"), 1);
        t.taskId = QStringLiteral("TASK-1");
        // Jobs are loaded by the task id TASK-1. The order number S1 plays no part.
        db.loadJobs(t);
        QVERIFY(t.jobsLoaded);
        QCOMPARE(t.jobs.size(), 2);
        // Loaded once: a second call keeps what is there.
        t.jobs.removeFirst();
        db.loadJobs(t);
        QCOMPARE(t.jobs.size(), 1);
        // Without a task id nothing is loaded.
        CTask noId;
        db.loadJobs(noId);
        QVERIFY(!noId.jobsLoaded);
    }

    void downloadedJobIsNotOverwritten_data()
    {
        QTest::addColumn<int>("storedStatus");
        QTest::addColumn<bool>("updated");
        // A stored status of 5 or 6 protects the whole row from the service's update. Statuses 1
        // and 3 are replaced.
        QTest::newRow("rendering") << 1 << true;
        QTest::newRow("failed") << 3 << true;
        QTest::newRow("downloaded") << 5 << false;
        QTest::newRow("downloading") << 6 << false;
    }
    void downloadedJobIsNotOverwritten()
    {
        QFETCH(int, storedStatus);
        QFETCH(bool, updated);
        CTaskDB db;
        CJob stored = job(QStringLiteral("T1"), QStringLiteral("J1"), storedStatus);
        stored.Path = QStringLiteral("/results/a.png");
        stored.Camera = QStringLiteral("old");
        QVERIFY(db.insertJob(stored));

        CJob fromService = job(QStringLiteral("T1"), QStringLiteral("J1"), 2);
        fromService.Camera = QStringLiteral("new");
        fromService.Path = QString();
        // The service's copy has an empty path, so a replaced row loses its path, while a
        // protected one keeps /results/a.png.
        QVERIFY(db.updateJobs({fromService}));
        CJob got = db.getJobs(QStringLiteral("T1")).value(0);
        QCOMPARE(got.Status, updated ? 2 : storedStatus);
        QCOMPARE(got.Camera, updated ? QStringLiteral("new") : QStringLiteral("old"));
        QCOMPARE(got.Path, updated ? QString() : QStringLiteral("/results/a.png"));

        // The client's own status change always lands.
        CJob downloaded = job(QStringLiteral("T1"), QStringLiteral("J1"), 5);
        downloaded.Path = QStringLiteral("/results/b.png");
        // updateJobStatusPath writes even over a stored 5 or 6.
        QVERIFY(db.updateJobStatusPath(downloaded));
        got = db.getJobs(QStringLiteral("T1")).value(0);
        QCOMPARE(got.Status, 5);
        QCOMPARE(got.Path, QStringLiteral("/results/b.png"));
    }

    void pagesAndCounts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<int>("count");

        // The B tasks listed newest first: B004 was inserted last, so it comes first.
        const QStringList inProgress = QStringList{QStringLiteral("B004"), QStringLiteral("B003"),
                                                   QStringLiteral("B002"), QStringLiteral("B001"),
                                                   QStringLiteral("B000")};
        QTest::newRow("in progress") << 1 << 0 << inProgress << 5;
        // The first page holds 20 rows and later ones 10. Offset 0 gives A035–A016, offset 20
        // gives A015–A006, offset 30 the last five, and offset 40 none. The count stays 35.
        QTest::newRow("finished, first page") << 2 << 0 << range(QStringLiteral("A"), 35, 16) << 35;
        QTest::newRow("finished, second page") << 2 << 20 << range(QStringLiteral("A"), 15, 6) << 35;
        QTest::newRow("finished, last page") << 2 << 30 << range(QStringLiteral("A"), 5, 1) << 35;
        QTest::newRow("finished, past the end") << 2 << 40 << QStringList() << 35;
        // Type 3 is in-progress plus finished, newest first: the five B tasks, then A035 down to
        // A021, to fill 20 rows. 40 in all.
        QTest::newRow("all ordinary") << 3 << 0 << (inProgress + range(QStringLiteral("A"), 35, 21)) << 40;
        const QStringList tests = {QStringLiteral("P002"), QStringLiteral("P001")};
        // Types 4, 0 and -7 all select the test renders (isPre 1).
        QTest::newRow("test renders (4)") << 4 << 0 << tests << 2;
        QTest::newRow("test renders (0)") << 0 << 0 << tests << 2;
        QTest::newRow("test renders (-7)") << -7 << 0 << tests << 2;
    }
    void pagesAndCounts()
    {
        QFETCH(int, type);
        QFETCH(int, offset);
        QFETCH(QStringList, page);
        QFETCH(int, count);

        CTaskDB db;
        QList<CTask> mine;
        // Statuses 2 + i % 3 cycle through 2, 3 and 4, and all 35 count as finished.
        for (int i = 1; i <= 35; ++i)
            mine << task(QStringLiteral("A%1").arg(i, 3, 10, QLatin1Char('0')), 2 + i % 3);
        // Statuses -2 to 1 all count as in progress.
        mine << task(QStringLiteral("B000"), -2) << task(QStringLiteral("B001"), -1) << task(QStringLiteral("B002"), 0)
             << task(QStringLiteral("B003"), 1) << task(QStringLiteral("B004"), 0);
        // Deleted tasks (DelFlag 1) appear in no list and no count, D003 included even though it
        // is also a test render.
        mine << task(QStringLiteral("D001"), 2, 0, 1) << task(QStringLiteral("D002"), 1, 0, 1)
             << task(QStringLiteral("D003"), 1, 1, 1);
        mine << task(QStringLiteral("P001"), 2, 1) << task(QStringLiteral("P002"), 0, 1);
        QVERIFY(db.insertTasks(mine));
        CUser::instance()->setUid(QStringLiteral("u2"));
        // u2's rows include A999, which would head the finished page if the user filter failed.
        QVERIFY(db.insertTasks({task(QStringLiteral("Z001"), 2), task(QStringLiteral("Z002"), 0),
                                task(QStringLiteral("Z003"), 1, 1), task(QStringLiteral("A999"), 2)}));
        CUser::instance()->setUid(QStringLiteral("u1"));

        QCOMPARE(orderSns(db.getTaskPage(type, offset)), page);
        QCOMPARE(db.countTasks(type), count);
    }

    void deletedAndRunningTasks()
    {
        CTaskDB db;
        // Statuses 0–4 and -2, two deleted rows (A2, A6) and one test render (A7), all for u1.
        QVERIFY(db.insertTasks({task(QStringLiteral("A1"), 0), task(QStringLiteral("A2"), 1, 0, 1),
                                task(QStringLiteral("A3"), 2), task(QStringLiteral("A4"), 3),
                                task(QStringLiteral("A5"), -2), task(QStringLiteral("A6"), 4, 0, 1),
                                task(QStringLiteral("A7"), 1, 1)}));
        CUser::instance()->setUid(QStringLiteral("u2"));
        // B3 is still packing: it has no task id yet (stored as NULL), which
        // must not stop the removal of orphaned jobs.
        CTask packing = task(QStringLiteral("B3"), -1);
        packing.taskId = QString();
        QVERIFY(db.insertTasks({task(QStringLiteral("B1"), 0), task(QStringLiteral("B2"), 3, 0, 1), packing}));
        CUser::instance()->setUid(QStringLiteral("u1"));
        // Jobs for u1's A1, A2, A3, A5 and for u2's B2.
        for (const QString &t : {QStringLiteral("T-A1"), QStringLiteral("T-A2"), QStringLiteral("T-A3"),
                                 QStringLiteral("T-A5"), QStringLiteral("T-B2")})
            QVERIFY(db.insertJob(job(t, QStringLiteral("J-") + t, 2)));

        // A deleted task is still running for the poll and reported for deletion.
        QCOMPARE(orderSns(db.getRunningTasks()),
                 (QStringList{QStringLiteral("A7"), QStringLiteral("A2"), QStringLiteral("A1")}));
        // The running list above is u1's statuses 0 and 1, newest first, with deleted A2 and test
        // render A7 included. getTask still hides deleted A2.
        QCOMPARE(db.getTask(QStringLiteral("T-A2")).orderSn, QString());
        // Only u1's deleted rows: B2 belongs to u2. Sorted because the order is not relied on.
        QStringList deleted = db.getDeletedTaskIds();
        deleted.sort();
        QCOMPARE(deleted, (QStringList{QStringLiteral("T-A2"), QStringLiteral("T-A6")}));

        // markTaskDeleted flags A1 by order number. markFinishedDeleted then flags A3 (status 2)
        // and A4 (status 3) but not A5, A7 or u2's rows.
        QVERIFY(db.markTaskDeleted(task(QStringLiteral("A1"), 0)));
        QVERIFY(db.markFinishedDeleted());
        deleted = db.getDeletedTaskIds();
        deleted.sort();
        QCOMPARE(deleted, (QStringList{QStringLiteral("T-A1"), QStringLiteral("T-A2"), QStringLiteral("T-A3"),
                                       QStringLiteral("T-A4"), QStringLiteral("T-A6")}));
        // A7 is left out of the count as a test render.
        QCOMPARE(db.countTasks(3), 1); // A5, packing

        // Together the two purges remove A1–A6 and keep u1's A7 and every u2 row, B2 despite its
        // delete flag.
        QVERIFY(db.purgeDeletedTasks());
        QVERIFY(db.purgeInterruptedTasks());
        QCOMPARE(scalar(QStringLiteral("select group_concat(orderSn) from (select orderSn from task order by orderSn)"))
                     .toString(),
                 QStringLiteral("A7,B1,B2,B3"));
        // Jobs of removed tasks go; those of other users' remaining tasks stay.
        QCOMPARE(scalar(QStringLiteral("select group_concat(taskId) from (select taskId from task_detail order by taskId)"))
                     .toString(),
                 QStringLiteral("T-B2"));

        // deleteTask removes the row and the jobs of its task id.
        QVERIFY(db.insertJob(job(QStringLiteral("T-A7"), QStringLiteral("J7"), 1)));
        QVERIFY(db.deleteTask(task(QStringLiteral("A7"), 1)));
        QVERIFY(!db.taskExistsByOrder(task(QStringLiteral("A7"), 1)));
        QVERIFY(db.getJobs(QStringLiteral("T-A7")).isEmpty());
    }

    void hostileValuesAreMatchedExactly_data()
    {
        QTest::addColumn<QString>("value");
        // Quotes, a statement terminator, a comment marker and a named placeholder. Spliced into
        // SQL, each would widen the match, break the statement or bind wrongly.
        QTest::newRow("single quotes") << QStringLiteral("x' OR '1'='1");
        QTest::newRow("double quotes") << QStringLiteral("x\" OR \"1\"=\"1");
        QTest::newRow("drop table") << QStringLiteral("1'; DROP TABLE task; --");
        QTest::newRow("comment") << QStringLiteral("1' --");
        QTest::newRow("placeholder") << QStringLiteral(":uid");
    }
    void hostileValuesAreMatchedExactly()
    {
        QFETCH(QString, value);
        CTaskDB db;
        CTask hostile = task(value, 1);
        // The value serves as order number and task id here, and as task id and job id for the job
        // below.
        hostile.taskId = value;
        QVERIFY(db.insertTasks({task(QStringLiteral("plain"), 1), hostile}));
        QVERIFY(db.insertJob(job(value, value, 1)));
        QVERIFY(db.insertJob(job(QStringLiteral("T-plain"), QStringLiteral("J-plain"), 1)));

        QVERIFY(db.taskExistsByOrder(hostile));
        QVERIFY(db.taskExistsById(value));
        QVERIFY(db.jobExists(job(QString(), value, 0)));
        QCOMPARE(db.getTask(value).orderSn, value);
        QCOMPARE(db.getJobs(value).size(), 1);
        // Near misses find nothing.
        QVERIFY(!db.taskExistsByOrder(task(value + QLatin1Char('x'), 1)));
        // Spliced, this text would match every row.
        QVERIFY(!db.taskExistsById(QStringLiteral("' OR ''='")));
        QVERIFY(!db.jobExists(job(QString(), QStringLiteral("' OR ''='"), 0)));

        CTask change = hostile;
        change.status = 2;
        QVERIFY(db.updateTaskStatus(change));
        // Only the hostile row changes status. The plain row keeps 1.
        QCOMPARE(db.getTask(QStringLiteral("T-plain")).status, 1);
        QCOMPARE(db.getTask(value).status, 2);

        // The value serves as both user id and sync id.
        QVERIFY(saveSyncId(value, value));
        QCOMPARE(getSyncId(value), value);
        QCOMPARE(getSyncId(QStringLiteral("' OR ''='")), QString());

        QVERIFY(db.deleteTask(hostile));
        QVERIFY(!db.taskExistsById(value));
        // The schema and the other rows survive.
        QVERIFY(db.taskExistsById(QStringLiteral("T-plain")));
        QVERIFY(db.jobExists(job(QString(), QStringLiteral("J-plain"), 0)));
        // All six tables are still in sqlite_master after the hostile statements.
        QCOMPARE(scalar(QStringLiteral("select count(*) from sqlite_master where type='table' and name in"
                                       " ('task','task_detail','user','settings','login','ModelDownTask')"))
                     .toInt(),
                 6);
    }

    void syncIdKeepsOneRowPerUser()
    {
        // A user with no row reads as an empty sync id.
        QCOMPARE(getSyncId(QStringLiteral("u1")), QString());
        QVERIFY(saveSyncId(QStringLiteral("u1"), QStringLiteral("100")));
        QVERIFY(saveSyncId(QStringLiteral("u2"), QStringLiteral("7")));
        // Saving u1 again replaces its sync id instead of adding a row.
        QVERIFY(saveSyncId(QStringLiteral("u1"), QStringLiteral("101")));
        QCOMPARE(getSyncId(QStringLiteral("u1")), QStringLiteral("101"));
        QCOMPARE(getSyncId(QStringLiteral("u2")), QStringLiteral("7"));
        QCOMPARE(scalar(QStringLiteral("select count(*) from user where uid='u1'")).toInt(), 1);
        QCOMPARE(scalar(QStringLiteral("select count(*) from user")).toInt(), 2);
    }

    void settingsSaveAndLoad()
    {
        UserSettings *settings = UserSettings::instance();
        settings->setResultPath(QStringLiteral("/data/渲染结果"));
        settings->setAutoStart(false);
        settings->setNotWarn(true);
        settings->setSkin(QStringLiteral("dark"));
        QVERIFY(saveSettings());
        QSqlQuery row = run(QStringLiteral("select path, autostart, version, notwarn, skin, syncid from settings"));
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toString(), QStringLiteral("/data/渲染结果"));
        QCOMPARE(row.value(1).toInt(), 0);
        // The version column is written from the running app's version.
        QCOMPARE(row.value(2).toString(), CConfig::instance()->appVersion());
        QCOMPARE(row.value(3).toInt(), 1);
        QCOMPARE(row.value(4).toString(), QStringLiteral("dark"));
        // saveSettings leaves the syncid column NULL.
        QVERIFY(row.value(5).isNull());
        // Exactly one settings row.
        QVERIFY(!row.next());

        // The row as another run of the client left it reads back as it is,
        // and reading it writes nothing.
        run(QStringLiteral("update settings set path=?, autostart=1, notwarn=0, skin=?"),
            {QStringLiteral("/srv/其他结果"), QStringLiteral("blue")});
        // The id is kept to show that loading does not replace the row.
        const QVariant id = scalar(QStringLiteral("select id from settings"));
        QVERIFY(loadSettings());
        QCOMPARE(settings->resultPath(), QStringLiteral("/srv/其他结果"));
        QCOMPARE(settings->autoStart(), true);
        QCOMPARE(settings->notWarn(), false);
        QCOMPARE(settings->skin(), QStringLiteral("blue"));
        QCOMPARE(scalar(QStringLiteral("select id from settings")), id);

        // No row: the values stay as they are.
        run(QStringLiteral("delete from settings"));
        // With no row, loadSettings returns false and leaves the in-memory values alone.
        QVERIFY(!loadSettings());
        QCOMPARE(settings->skin(), QStringLiteral("blue"));
    }

    void changedSettingIsSavedAtOnce_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("path") << int(UserSettings::Key::ResultPath) << QVariant(QStringLiteral("/data/新结果")) << "path"
                              << QVariant(QStringLiteral("/data/新结果"));
        // Booleans are stored as 0 and 1.
        QTest::newRow("autostart") << int(UserSettings::Key::AutoStart) << QVariant(false) << "autostart" << QVariant(0);
        QTest::newRow("notwarn") << int(UserSettings::Key::NotWarn) << QVariant(true) << "notwarn" << QVariant(1);
        QTest::newRow("skin") << int(UserSettings::Key::Skin) << QVariant(QStringLiteral("dark")) << "skin"
                              << QVariant(QStringLiteral("dark"));
    }
    void changedSettingIsSavedAtOnce()
    {
        QFETCH(int, key);
        QFETCH(QVariant, value);
        QFETCH(QString, column);
        QFETCH(QVariant, stored);
        UserSettings *settings = UserSettings::instance();
        // Resetting and saving first leaves one row of defaults for the change to land on.
        settings->resetToDefaults();
        QVERIFY(saveSettings());
        QSignalSpy changed(settings, &UserSettings::changed);
        // setValue saves at once and emits changed once, carrying the key.
        QVERIFY(settings->setValue(UserSettings::Key(key), value));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<UserSettings::Key>(), UserSettings::Key(key));
        QCOMPARE(scalar(QStringLiteral("select count(*) from settings")).toInt(), 1);
        // Compared as text, so an integer 0 and a stored "0" match.
        QCOMPARE(scalar(QStringLiteral("select %1 from settings").arg(column)).toString(), stored.toString());
        // The same value again is no change: nothing heard, nothing written.
        const QVariant id = scalar(QStringLiteral("select id from settings"));
        QVERIFY(settings->setValue(UserSettings::Key(key), value));
        QCOMPARE(changed.size(), 1);
        // An unchanged id shows the row was not written again.
        QCOMPARE(scalar(QStringLiteral("select id from settings")), id);
        // UserSettings is one shared instance, so later tests start from defaults.
        settings->resetToDefaults();
    }

    void settingsKeyTable()
    {
        // Every key once, in its enum's order, named by its settings column,
        // and a value of another type converted or refused.
        UserSettings::instance()->resetToDefaults();
        const QList<UserSettings::KeyInfo> &keys = UserSettings::keys();
        QCOMPARE(keys.size(), 4);
        QStringList names;
        for (int i = 0; i < keys.size(); ++i) {
            // Each key's enum value equals its position in the table.
            QCOMPARE(int(keys.at(i).key), i);
            names << QLatin1String(keys.at(i).name);
            // Each key name must be a column of the settings table.
            QVERIFY(columns(QStringLiteral("settings")).contains(names.last()));
        }
        QCOMPARE(names, (QStringList{"path", "autostart", "notwarn", "skin"}));
        UserSettings *settings = UserSettings::instance();
        // An int 0 is converted to false and accepted.
        QVERIFY(settings->setValue(UserSettings::Key::AutoStart, 0));
        QCOMPARE(settings->value(UserSettings::Key::AutoStart), QVariant(false));
        // A QPoint cannot become a skin name: refused, and the skin stays "default".
        QVERIFY(!settings->setValue(UserSettings::Key::Skin, QVariant::fromValue(QPoint(1, 2))));
        QCOMPARE(settings->skin(), QStringLiteral("default"));
        settings->resetToDefaults();
    }

    void failedSettingsSaveKeepsTheRow()
    {
        UserSettings *settings = UserSettings::instance();
        settings->setResultPath(QStringLiteral("/keep/me"));
        settings->setSkin(QStringLiteral("dark"));
        QVERIFY(saveSettings());
        // From here any insert into settings aborts with "refused". Every later save fails while
        // the old row survives.
        run(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END"));

        // Collects critical log messages emitted while it lives.
        CriticalCapture criticals;
        // The change's own save fails, and so does a save asked for again.
        settings->setResultPath(QStringLiteral("/new/path"));
        QVERIFY(criticals.count() > 0);
        QVERIFY(!saveSettings());
        QVERIFY(criticals.count() > 0);
        QVERIFY(criticals.messages().join(QLatin1Char('\n')).contains(QStringLiteral("refused")));
        QCOMPARE(scalar(QStringLiteral("select count(*) from settings")).toInt(), 1);
        QCOMPARE(scalar(QStringLiteral("select path from settings")).toString(), QStringLiteral("/keep/me"));
        QCOMPARE(scalar(QStringLiteral("select skin from settings")).toString(), QStringLiteral("dark"));
        // No transaction is left open behind it.
        QVERIFY(saveSyncId(QStringLiteral("u1"), QStringLiteral("5")));
    }

    void damagedDatabaseIsReportedAndLogged()
    {
        CTaskDB db;
        QVERIFY(db.insertTask(task(QStringLiteral("A1"), 2)));
        // With the task table gone, every task statement fails.
        run(QStringLiteral("DROP TABLE task"));
        CriticalCapture criticals;
        // A failed count reads -1. The page, task and existence reads fall back to empty, empty
        // and false.
        QCOMPARE(db.countTasks(2), -1);
        QVERIFY(db.getTaskPage(2, 0).isEmpty());
        QCOMPARE(db.getTask(QStringLiteral("T-A1")).orderSn, QString());
        QVERIFY(!db.taskExistsById(QStringLiteral("T-A1")));
        QVERIFY(!db.insertTask(task(QStringLiteral("A2"), 2)));
        // The second statement of a two-statement operation still runs.
        QVERIFY(db.insertJob(job(QStringLiteral("T-A1"), QStringLiteral("J1"), 2)));
        // The task statement fails but the job delete after it still runs, so T-A1's jobs are
        // gone.
        QVERIFY(!db.deleteTask(task(QStringLiteral("A1"), 2)));
        QVERIFY(db.getJobs(QStringLiteral("T-A1")).isEmpty());
        // Six failures logged: count, page, getTask, taskExistsById, insertTask and deleteTask's
        // task statement.
        QCOMPARE(criticals.count(), 6);
        // The first message carries SQLite's "no such table" text.
        QVERIFY(criticals.messages().first().contains(QStringLiteral("no such table")));
    }
};

QTEST_GUILESS_MAIN(TestTaskDb)
#include "test_taskdb.moc"
