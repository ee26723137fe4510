// The merge of a synchronisation answer into a real render.db: which
// columns the service's record may change, duplicates in one answer, the
// user's own rows, what is announced, and a failed merge.

#include "tests/support/storefixture.h"

#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/ctasksyncresult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace StoreFixture;

namespace {

// The uid under which the merge stores and looks up rows. knownAndUnknownOrders checks that new
// rows get it.
const QString me = QStringLiteral("u1");

// A task record in the service's own key spelling. It sends the name, size and job count as well
// as the keys.
QJsonObject serviceTask(const QString &taskId, const QString &orderSn, int status, const QString &name = "场景")
{
    return QJsonObject{{"TaskId", taskId}, {"OrderSn", orderSn}, {"Status", status}, {"TaskName", name},
                       {"JobNum", 1}, {"Width", 1920}, {"Height", 1080}};
}

QJsonObject serviceJob(const QString &jobId, const QString &taskId, int status)
{
    return QJsonObject{{"JobId", jobId}, {"TaskId", taskId}, {"Status", status}, {"Camera", "Camera1"},
                       {"Frame", "0"}, {"Price", 1.5}};
}

// Builds the answer the way CTaskSyncResult::fromJson reads it: errcode 0, the tasks array and the
// groups under "jobsgrp".
CTaskSyncResult answer(const QJsonArray &tasks, const QJsonArray &groups)
{
    return CTaskSyncResult::fromJson(QJsonObject{{"errcode", 0}, {"tasks", tasks}, {"jobsgrp", groups}});
}

// A job group names its task through "_id".
QJsonObject group(const QString &taskId, const QJsonArray &jobs)
{
    return QJsonObject{{"_id", taskId}, {"jobs", jobs}};
}

// A task as the client stores it while it owns local state for it.
CTask localTask(const QString &taskId, const QString &orderSn, int status)
{
    CTask t;
    t.taskId = taskId;
    t.orderSn = orderSn;
    t.status = status;
    // Besides the name, these are the columns the merge must keep from the local row (see
    // updateKeepsClientColumns).
    t.taskName = QStringLiteral("旧名");
    t.SavePath = QStringLiteral("/home/u/结果/a");
    t.progress = 40;
    t.statusText = QStringLiteral("正在下载");
    t.showProgress = 1;
    t.format = QStringLiteral("png");
    t.maxVersion = QStringLiteral("2018");
    t.ossModelPath = QStringLiteral("http://bucket/models/a.zip");
    t.allfile = QStringList{QStringLiteral("D:/a.max")};
    return t;
}

// Returns the first column of the first row as an int, so it also reads single status values, not
// only counts.
int count(const QString &sql, const QVariantList &values = {})
{
    return scalar(sql, values).toInt();
}

} // namespace

class TestMerge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void updateKeepsClientColumns_data();
    void updateKeepsClientColumns();
    void downloadedJobStays();
    void duplicatesWriteOneRow();
    void knownAndUnknownOrders();
    void otherUsersRowIsNotMine();
    void announcesStoredTasksOnly();
    void silentAnnouncesNothing();
    void failedStatementRollsBack();
    void batchedInsertsStoreLikeSingleOnes();
    void groupWithoutTaskStillWritten();
    void recordsWithoutKeysAreNotStored();
    void largeAnswerFollowsTheSameRules();
    void upgradeIndexesTheLookups_data();
    void upgradeIndexesTheLookups();
};

void TestMerge::init()
{
    QVERIFY(freshStore());
    CUser::instance()->setUid(me);
}

void TestMerge::updateKeepsClientColumns_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("expected");
    // Stored statuses 3 and 4 are not lowered to the service's 2. Statuses 0 and 1 take the
    // service's newer value.
    QTest::newRow("downloaded stays when service says finished") << 3 << 2 << 3;
    QTest::newRow("downloading stays when service says finished") << 4 << 2 << 4;
    QTest::newRow("waiting becomes rendering") << 0 << 1 << 1;
    QTest::newRow("rendering becomes finished") << 1 << 2 << 2;
}

void TestMerge::updateKeepsClientColumns()
{
    QFETCH(int, stored);
    QFETCH(int, service);
    QFETCH(int, expected);
    CTask local = localTask("T1", "O1", stored);
    local.DelFlag = 0;
    QVERIFY(CTaskDB().insertTask(local));

    CTaskLoop loop;
    QVERIFY(loop.merge(answer({serviceTask("T1", "O1", service, "新名")}, {})));

    const CTask t = CTaskDB().getTask("T1");
    QCOMPARE(t.status, expected);
    // The name and size come from the service record. Every column checked after them must still
    // hold the local value.
    QCOMPARE(t.taskName, QStringLiteral("新名"));
    QCOMPARE(t.width, 1920);
    QCOMPARE(t.SavePath, local.SavePath);
    QCOMPARE(t.progress, 40);
    QCOMPARE(t.statusText, local.statusText);
    QCOMPARE(t.showProgress, 1);
    QCOMPARE(t.format, local.format);
    QCOMPARE(t.maxVersion, local.maxVersion);
    QCOMPARE(t.ossModelPath, local.ossModelPath);
    QCOMPARE(t.allfile, local.allfile);
}

void TestMerge::downloadedJobStays()
{
    CTaskDB db;
    QVERIFY(db.insertTask(localTask("T1", "O1", 3)));
    CJob job;
    job.JobId = "J1";
    job.TaskId = "T1";
    // The check expects 5 after the merge even though the service says 2. The downloaded status
    // and the job's Path survive.
    job.Status = CJob::Downloaded;
    job.Path = "/home/u/结果/a/1.png";
    QVERIFY(db.insertJob(job));
    // A deleted task keeps its mark through a merge.
    CTask hidden = localTask("T2", "O2", 2);
    hidden.DelFlag = 1;
    QVERIFY(db.insertTask(hidden));

    CTaskLoop loop;
    QVERIFY(loop.merge(answer({serviceTask("T1", "O1", 2), serviceTask("T2", "O2", 2)},
                              {group("T1", {serviceJob("J1", "T1", 2)})})));
    QCOMPARE(count("select Status from task_detail where JobId='J1'"), 5);
    QCOMPARE(scalar("select Path from task_detail where JobId='J1'").toString(), job.Path);
    // T2 was deleted locally, and the service's record does not clear its DelFlag.
    QCOMPARE(count("select DelFlag from task where orderSn='O2'"), 1);
}

void TestMerge::duplicatesWriteOneRow()
{
    CTaskLoop loop;
    // T1 comes twice and J1 three times across two groups. Each must end up as one row holding the
    // last mention: task status 1, job status 2.
    QVERIFY(loop.merge(answer({serviceTask("T1", "O1", 0), serviceTask("T1", "O1", 1)},
                              {group("T1", {serviceJob("J1", "T1", 0), serviceJob("J1", "T1", 1)}),
                               group("T1", {serviceJob("J1", "T1", 2)})})));
    QCOMPARE(count("select count(*) from task where orderSn='O1'"), 1);
    QCOMPARE(count("select count(*) from task_detail where JobId='J1'"), 1);
    // The last mention wins.
    QCOMPARE(count("select status from task where orderSn='O1'"), 1);
    QCOMPARE(count("select Status from task_detail where JobId='J1'"), 2);
}

void TestMerge::knownAndUnknownOrders()
{
    QVERIFY(CTaskDB().insertTask(localTask("T1", "O1", 0)));
    CTaskLoop loop;
    QVERIFY(loop.merge(answer({serviceTask("T1", "O1", 1), serviceTask("T2", "O2", 0)}, {})));
    QCOMPARE(count("select count(*) from task"), 2);
    // The known order O1 is updated in place. The unknown O2 is inserted with the service's name
    // and the current uid.
    QCOMPARE(count("select status from task where orderSn='O1'"), 1);
    QCOMPARE(scalar("select taskName from task where orderSn='O2'").toString(), QStringLiteral("场景"));
    QCOMPARE(scalar("select uid from task where orderSn='O2'").toString(), me);
}

void TestMerge::otherUsersRowIsNotMine()
{
    // A row under u2 with the same order number must not be treated as u1's row.
    CUser::instance()->setUid("u2");
    QVERIFY(CTaskDB().insertTask(localTask("T1", "O1", 3)));
    CUser::instance()->setUid(me);

    CTaskLoop loop;
    QVERIFY(loop.merge(answer({serviceTask("T1", "O1", 2, "新名")}, {})));
    // The merge adds a second O1 row for u1 and leaves u2's name and status 3 as they were.
    QCOMPARE(count("select count(*) from task where orderSn='O1'"), 2);
    QCOMPARE(scalar("select taskName from task where uid='u2'").toString(), QStringLiteral("旧名"));
    QCOMPARE(count("select status from task where uid='u2'"), 3);
    // getTask finds u1's row, which has the service's status.
    QCOMPARE(CTaskDB().getTask("T1").status, 2);
}

void TestMerge::announcesStoredTasksOnly()
{
    CTaskDB db;
    QVERIFY(db.insertTask(localTask("T1", "O1", 3)));
    CTask hidden = localTask("T2", "O2", 1);
    hidden.DelFlag = 1;
    QVERIFY(db.insertTask(hidden));
    CJob job;
    job.JobId = "J1";
    job.TaskId = "T1";
    job.Status = CJob::Downloaded;
    QVERIFY(db.insertJob(job));

    CTaskLoop loop;
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    QVERIFY(loop.merge(answer({serviceTask("T1", "O1", 2), serviceTask("T2", "O2", 2)},
                              {group("T1", {serviceJob("J1", "T1", 2), serviceJob("J2", "T1", 2)})})));
    // T2 is deleted, so only T1 is announced. The announcement carries the merged row, not the
    // service record: status 3 and the local SavePath.
    QCOMPARE(refresh.size(), 1);
    const CTask announced = refresh.at(0).at(0).value<CTask>();
    QCOMPARE(announced.taskId, QStringLiteral("T1"));
    QCOMPARE(announced.status, 3);
    QCOMPARE(announced.SavePath, QStringLiteral("/home/u/结果/a"));
    QVERIFY(announced.jobsLoaded);
    // The announced task has its jobs loaded: J1 keeps 5 and the new J2 has the service's 2.
    QCOMPARE(announced.jobs.size(), 2);
    for (const CJob &j : announced.jobs)
        QCOMPARE(j.Status, j.JobId == QLatin1String("J1") ? 5 : 2);
}

void TestMerge::silentAnnouncesNothing()
{
    CTaskLoop loop;
    // In silent mode all 50 rows are written but no refresh is emitted.
    loop.setSilent(true);
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    QJsonArray tasks;
    for (int i = 0; i < 50; ++i)
        tasks.append(serviceTask(QString::number(i), "O" + QString::number(i), 1));
    QVERIFY(loop.merge(answer(tasks, {})));
    QCOMPARE(count("select count(*) from task"), 50);
    QCOMPARE(refresh.size(), 0);
}

void TestMerge::failedStatementRollsBack()
{
    QVERIFY(CTaskDB().insertTask(localTask("T1", "O1", 0)));
    // The task statements fail after the jobs were written.
    run("alter table task rename to task_away");
    CTaskLoop loop;
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    {
        CriticalCapture capture;
        QVERIFY(!loop.merge(answer({serviceTask("T1", "O1", 1)}, {group("T1", {serviceJob("J1", "T1", 1)})})));
    }
    // The table is renamed back before checking. No job is left and O1 keeps status 0, so the
    // whole merge was undone and nothing was announced.
    run("alter table task_away rename to task");
    QCOMPARE(refresh.size(), 0);
    QCOMPARE(count("select count(*) from task_detail"), 0);
    QCOMPARE(count("select status from task where orderSn='O1'"), 0);
}

void TestMerge::batchedInsertsStoreLikeSingleOnes()
{
    // Every column of a row the merge inserts holds the same type and value
    // as the row of the ordinary insert of the same record: nulls, empty
    // texts, lists, reals, date-times, non-Latin text.
    CTask task = localTask("T1", "O1", 2);
    task.totalPrice = 12.375;
    task.submitTime = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 15, 250));
    task.frames = QList<int>{1, 2, 10};
    task.cameras = QStringList{QStringLiteral("Cam \"01\""), QStringLiteral("相机2")};
    task.vrMap = QString(""); // empty, not null
    CJob job;
    job.JobId = QStringLiteral("J1");
    job.TaskId = QStringLiteral("T1");
    job.ElapsedMinutes = 3.5;
    job.StartTime = QDateTime(QDate(2026, 12, 1), QTime(9, 31));
    job.Camera = QStringLiteral("相机2");
    QVERIFY(CTaskDB().insertTask(task));
    QVERIFY(CTaskDB().insertJob(job));
    // Only the keys change, so MergeWriter inserts a second copy of the same records next to the
    // rows of the ordinary insert.
    task.orderSn = QStringLiteral("O2");
    job.JobId = QStringLiteral("J2");
    {
        // The writer runs inside an explicit transaction. Its rows are committed before the block
        // ends and before they are read.
        CTaskDB::Transaction transaction;
        CTaskDB::MergeWriter writer;
        QVERIFY(writer.insertTask(task));
        QVERIFY(writer.insertJob(job));
        QVERIFY(transaction.commit());
    }
    // For each key this builds one string of "name=type:value" for every column except id and the
    // key. Two rows compare equal only if every column has the same SQLite storage type and value.
    // A missing row returns a single "no row" entry, so the comparison fails.
    const auto rows = [](const QString &table, const QString &key, const QStringList &keys) {
        QStringList names = columns(table);
        names.removeAll(QStringLiteral("id"));
        QStringList out;
        for (const QString &k : keys) {
            QStringList cells;
            for (const QString &n : qAsConst(names)) {
                if (n == key)
                    continue;
                // typeof shows the storage class, so a NULL and an empty text, or a real and its
                // text form, give different strings.
                QSqlQuery q = run(QStringLiteral("select typeof(%1), %1 from %2 where %3=?").arg(n, table, key), {k});
                if (!q.next())
                    return QStringList{QStringLiteral("no row ") + k};
                cells << n + QLatin1Char('=') + q.value(0).toString() + QLatin1Char(':') + q.value(1).toString();
            }
            out << cells.join(QLatin1Char(' '));
        }
        return out;
    };
    const QStringList tasks = rows(QStringLiteral("task"), QStringLiteral("orderSn"), {QStringLiteral("O1"), QStringLiteral("O2")});
    QCOMPARE(tasks.at(1), tasks.at(0));
    QVERIFY2(tasks.at(0).contains(QStringLiteral("taskName=text:旧名")), qPrintable(tasks.at(0)));
    // Date-times are stored as ISO text with milliseconds.
    QVERIFY2(tasks.at(0).contains(QStringLiteral("submitTime=text:2026-12-01T09:30:15.250")), qPrintable(tasks.at(0)));
    const QStringList jobs = rows(QStringLiteral("task_detail"), QStringLiteral("JobId"), {QStringLiteral("J1"), QStringLiteral("J2")});
    QCOMPARE(jobs.at(1), jobs.at(0));
    QVERIFY(jobs.at(0).contains(QStringLiteral("Camera=text:相机2")));
}

void TestMerge::groupWithoutTaskStillWritten()
{
    CTaskLoop loop;
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    // A group whose task is not in the answer still has its job stored. With no task there is
    // nothing to announce.
    QVERIFY(loop.merge(answer({}, {group("T9", {serviceJob("J9", "T9", 1)})})));
    QCOMPARE(count("select count(*) from task_detail where JobId='J9'"), 1);
    QCOMPARE(refresh.size(), 0);
}

// The store keys tasks by order number and jobs by job id: an answer's
// record without its key is left out (it would overwrite any other keyless
// row), and the rest of the answer is still written.
void TestMerge::recordsWithoutKeysAreNotStored()
{
    CTaskLoop loop;
    QSignalSpy refresh(&loop, &CTaskLoop::refresh);
    // There are four keyless records: an OrderSn that is missing, an OrderSn that is empty, an
    // empty JobId and a job with no JobId.
    QJsonObject keylessTask = serviceTask("T2", "", 1);
    keylessTask.remove("OrderSn");
    QVERIFY(loop.merge(answer({serviceTask("T1", "O1", 1), keylessTask, serviceTask("T3", "", 1)},
                              {group("T1", {serviceJob("J1", "T1", 1), serviceJob("", "T1", 1)}),
                               group("T2", {QJsonObject{{"TaskId", "T2"}, {"Status", 1}}})})));
    // Only O1 and J1 are stored, and only O1 is announced.
    QCOMPARE(count("select count(*) from task"), 1);
    QCOMPARE(count("select count(*) from task where orderSn='O1'"), 1);
    QCOMPARE(count("select count(*) from task_detail"), 1);
    QCOMPARE(count("select count(*) from task_detail where JobId='J1'"), 1);
    QCOMPARE(refresh.size(), 1);
    QCOMPARE(refresh.first().first().value<CTask>().orderSn, QStringLiteral("O1"));
}

// Above a few hundred rows the merge reads the known ids in one scan; the
// rules stay the same.
void TestMerge::largeAnswerFollowsTheSameRules()
{
    CTaskDB db;
    QVERIFY(db.insertTask(localTask("T0", "O0", 3)));
    CJob job;
    job.JobId = "J0";
    job.TaskId = "T0";
    job.Status = CJob::Downloaded;
    QVERIFY(db.insertJob(job));
    // X is stored under u2 with O1, which the answer also names for u1.
    CUser::instance()->setUid("u2");
    QVERIFY(db.insertTask(localTask("X", "O1", 0))); // another user's order number
    CUser::instance()->setUid(me);

    QJsonArray tasks, groups;
    // 400 tasks T0 to T399, each with one job. T5 and J5 then come again with status 1.
    for (int i = 0; i < 400; ++i) {
        const QString id = "T" + QString::number(i);
        tasks.append(serviceTask(id, "O" + QString::number(i), 2));
        groups.append(group(id, {serviceJob("J" + QString::number(i), id, 2)}));
    }
    tasks.append(serviceTask("T5", "O5", 1));                   // named twice
    groups.append(group("T5", {serviceJob("J5", "T5", 1)}));    // named twice
    CTaskLoop loop;
    QVERIFY(loop.merge(answer(tasks, groups)));
    // u1 has exactly 400 rows. T0 was updated in place and T5 was not added twice.
    QCOMPARE(count("select count(*) from task where uid=?", {me}), 400);
    QCOMPARE(count("select count(*) from task_detail"), 400);
    QCOMPARE(count("select Status from task_detail where JobId='J0'"), 5);
    // T0's local status 3 and SavePath survive, as they do in small answers.
    QCOMPARE(count("select status from task where orderSn='O0'"), 3);
    QCOMPARE(scalar("select SavePath from task where orderSn='O0'").toString(), QStringLiteral("/home/u/结果/a"));
    // The last mention of T5 and J5 wins: status 1.
    QCOMPARE(count("select status from task where orderSn='O5' and uid=?", {me}), 1);
    QCOMPARE(count("select Status from task_detail where JobId='J5'"), 1);
    // u2's row for O1 keeps status 0.
    QCOMPARE(count("select status from task where uid='u2'"), 0);
}

void TestMerge::upgradeIndexesTheLookups_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("lookup");
    QTest::newRow("job by id") << "task_detail_JobId" << "select JobId from task_detail where JobId='J1'";
    QTest::newRow("jobs of a task") << "task_detail_taskId" << "select * from task_detail where TaskId='T1'";
    QTest::newRow("task by id") << "task_taskId" << "select * from task where taskId='T1' and uid='u1'";
}

// A database from before the indexes gets them at the next start, once.
void TestMerge::upgradeIndexesTheLookups()
{
    QFETCH(QString, index);
    QFETCH(QString, lookup);
    // Dropping the index gives the layout of a database from before it existed.
    run("drop index " + index);
    QCOMPARE(count("select count(*) from sqlite_master where type='index' and name=?", {index}), 0);
    // The second run must leave exactly one index of that name.
    DB_Upgrade::upgrade();
    DB_Upgrade::upgrade();
    QCOMPARE(count("select count(*) from sqlite_master where type='index' and name=?", {index}), 1);
    QSqlQuery plan = run("explain query plan " + lookup);
    QString detail;
    // Column 3 of SQLite's query plan is the detail text, which names the index the lookup uses.
    while (plan.next())
        detail += plan.value(3).toString() + ";";
    QVERIFY2(detail.contains(index), qPrintable(detail));
}

QTEST_GUILESS_MAIN(TestMerge)
#include "test_merge.moc"
