// The ModelDownTask statements of CTaskDB on a fresh render.db: a record
// round trips (the stored fields, paused, no byte counts), the list is newest
// first and only the logged-in user's, the percent update and the delete by
// task id touch only that user's row, and values are bound, not spliced.
#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "tests/support/storefixture.h"

#include <QtTest>

namespace {

// Builds a download record whose stored fields all differ from their defaults, so a field the
// store drops or misreads shows up. downId and orderSn come from taskId: "1" gives "down-1" and
// "20261215001".
CModelDownTask record(const QString &taskId, const QString &name)
{
    CModelDownTask t;
    t.downId = QStringLiteral("down-") + taskId;
    t.taskId = taskId;
    t.taskName = name;
    t.modelUrl = QStringLiteral("https://storage.test/models/%1.zip").arg(taskId);
    t.orderSn = QStringLiteral("2026121500") + taskId;
    t.savePath = QStringLiteral("/home/u/澜绘结果");
    t.uid = QStringLiteral("ignored"); // the store takes the logged-in user
    t.percent = 7;
    // Byte counts 123/456 and state Running are set so the round trip can show that neither is
    // stored: they read back as 0 and Paused.
    t.bytesReceived = 123;
    t.bytesTotal = 456;
    t.state = CModelDownTask::RunState::Running;
    return t;
}

} // namespace

class TestModelDownTaskDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTripNewestFirst();
    void otherUserInvisible();
    void updateAndDelete();
};

void TestModelDownTaskDb::init()
{
    QVERIFY(StoreFixture::freshStore());
    // init runs before each test, so every test starts on an empty store logged in as 10001.
    CUser::instance()->setUid(QStringLiteral("10001"));
}

void TestModelDownTaskDb::roundTripNewestFirst()
{
    const CTaskDB store;
    QVERIFY(store.insertModelTask(record("1", "客厅")));
    // The name carries quotes, a statement terminator and a comment marker. It only reads back
    // unchanged, and the task table only survives, if the value is bound.
    QVERIFY(store.insertModelTask(record("2", "书房's \"x\"; drop table task;--")));
    const QList<CModelDownTask> list = store.getModelTasks();
    QCOMPARE(list.size(), 2);
    // The record inserted last comes back first.
    QCOMPARE(list.at(0).taskId, QStringLiteral("2"));
    QCOMPARE(list.at(1).taskId, QStringLiteral("1"));
    const CModelDownTask expected = record("2", "书房's \"x\"; drop table task;--");
    const CModelDownTask &got = list.at(0);
    QCOMPARE(got.downId, expected.downId);
    QCOMPARE(got.taskName, expected.taskName);
    QCOMPARE(got.modelUrl, expected.modelUrl);
    QCOMPARE(got.orderSn, expected.orderSn);
    QCOMPARE(got.savePath, expected.savePath);
    QCOMPARE(got.uid, QStringLiteral("10001"));
    QCOMPARE(got.percent, 7);
    QCOMPARE(got.bytesReceived, qint64(0));
    QCOMPARE(got.bytesTotal, qint64(0));
    QVERIFY(got.state == CModelDownTask::RunState::Paused);
    // The query succeeds only while the task table still exists after the hostile name was stored.
    QVERIFY(StoreFixture::scalar("select count(*) from task").isValid());
}

void TestModelDownTaskDb::otherUserInvisible()
{
    const CTaskDB store;
    // Insert one row as 20002, then switch back, so 10001's list must leave that row out.
    CUser::instance()->setUid(QStringLiteral("20002"));
    QVERIFY(store.insertModelTask(record("9", "别人的")));
    CUser::instance()->setUid(QStringLiteral("10001"));
    QVERIFY(store.insertModelTask(record("1", "我的")));
    const QList<CModelDownTask> mine = store.getModelTasks();
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.first().taskId, QStringLiteral("1"));
    // Neither the update nor the delete reaches the other user's row.
    CModelDownTask foreign = record("9", "改");
    foreign.percent = 99;
    QVERIFY(store.updateModelTask(foreign));
    QVERIFY(store.deleteModelTask(foreign));
    // Same task id, yet the row of 20002 still holds the percent 7 it was inserted with.
    QCOMPARE(StoreFixture::scalar("select percent from ModelDownTask where uid='20002'").toInt(), 7);
}

void TestModelDownTaskDb::updateAndDelete()
{
    const CTaskDB store;
    QVERIFY(store.insertModelTask(record("1", "a")));
    QVERIFY(store.insertModelTask(record("2", "b")));
    CModelDownTask changed = record("1", "a");
    changed.percent = 55;
    QVERIFY(store.updateModelTask(changed));
    // Newest first puts task "1" at index 1. Each getModelTasks call reads the table again, so the
    // new percent shows.
    QCOMPARE(store.getModelTasks().at(1).percent, 55);
    QCOMPARE(store.getModelTasks().at(0).percent, 7);
    QVERIFY(store.deleteModelTask(changed));
    const QList<CModelDownTask> left = store.getModelTasks();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().taskId, QStringLiteral("2"));
}

QTEST_GUILESS_MAIN(TestModelDownTaskDb)
#include "test_modeldowntaskdb.moc"
