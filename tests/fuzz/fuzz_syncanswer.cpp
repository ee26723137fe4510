// The service's task answers that become records: the task query and change
// query answer (also the answer of a task's detail with its jobs), parsed by
// CTaskSyncResult and merged by CTaskLoop into a render.db of the user.
//
// The input is the answer text; its first byte picks whether the store
// already holds rows that the answer may name (the update path).
//
// Invariants: a merge either commits or leaves the store as it was; no task
// row without an order number and no job row without a job id; one row per
// order number of the user; the rows of another user are untouched; every
// announced task is stored, has a task id and an order number and belongs
// to the user.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/cuser.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/ctasksyncresult.h"

#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

const QString me = QStringLiteral("u1");

QSqlQuery run(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false));
    FUZZ_CHECK(query.exec(sql));
    return query;
}

QString snapshot()
{
    QString text;
    for (const char *table : {"task", "task_detail"}) {
        QSqlQuery query = run(QStringLiteral("select * from %1 order by 1").arg(QLatin1String(table)));
        while (query.next()) {
            for (int c = 0; c < query.record().count(); ++c)
                text += query.value(c).toString() + QLatin1Char('|');
            text += QLatin1Char('\n');
        }
    }
    return text;
}

int count(const QString &sql)
{
    QSqlQuery query = run(sql);
    FUZZ_CHECK(query.next());
    return query.value(0).toInt();
}

void openStore()
{
    QFile::remove(databaseFilePath());
    QString error;
    FUZZ_CHECK(openDatabase(&error));
    DB_Upgrade::upgrade();
    // The fuzz run needs no durability; a crash only loses this test store.
    run(QStringLiteral("PRAGMA synchronous=OFF"));
    run(QStringLiteral("PRAGMA journal_mode=MEMORY"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static bool opened = false;
    if (!opened) {
        opened = true;
        openStore();
        CUser::instance()->setUid(me);
    }
    Fuzz::Input input(data, size);
    const bool seeded = input.byte() & 1;
    run(QStringLiteral("delete from task"));
    run(QStringLiteral("delete from task_detail"));
    // Another user's order and, when seeded, the user's own rows an answer
    // may update.
    run(QStringLiteral("insert into task(uid,taskId,orderSn,status,DelFlag) values('u2','T9','O1',2,0)"));
    if (seeded) {
        run(QStringLiteral("insert into task(uid,taskId,orderSn,status,DelFlag,SavePath) values('u1','T1','O1',3,0,'/r')"));
        run(QStringLiteral("insert into task_detail(JobId,taskId,Status) values('J1','T1',3)"));
    }
    const QString otherBefore = QStringLiteral("%1").arg(count(QStringLiteral("select count(*) from task where uid='u2' and taskId='T9' and orderSn='O1'")));

    const QJsonObject json = QJsonDocument::fromJson(input.rest()).object();
    const CTaskSyncResult result = CTaskSyncResult::fromJson(json);
    const QString before = snapshot();

    CTaskLoop loop;
    QList<CTask> announced;
    QObject::connect(&loop, &CTaskLoop::refresh, [&announced](const CTask &task) { announced << task; });
    const bool merged = loop.merge(result);

    if (!merged) {
        FUZZ_CHECK(snapshot() == before);
        FUZZ_CHECK(announced.isEmpty());
    }
    FUZZ_CHECK(count(QStringLiteral("select count(*) from task where orderSn is null or orderSn=''")) == 0);
    FUZZ_CHECK(count(QStringLiteral("select count(*) from task_detail where JobId is null or JobId=''")) == 0);
    FUZZ_CHECK(count(QStringLiteral("select count(*) from (select orderSn from task where uid='u1' "
                                    "group by orderSn having count(*) > 1)")) == 0);
    FUZZ_CHECK(QString::number(count(QStringLiteral("select count(*) from task where uid='u2' and taskId='T9' and orderSn='O1'"))) == otherBefore);
    for (const CTask &task : qAsConst(announced)) {
        FUZZ_CHECK(!task.taskId.isEmpty() && !task.orderSn.isEmpty());
        FUZZ_CHECK(task.uid == me);
    }
    return 0;
}
