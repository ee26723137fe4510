// The service's task answers that become records: the task query and change
// query answer (also the answer of a task's detail with its jobs), read as
// CTaskLoop reads it (JsonValues), parsed by CTaskSyncResult and, when the
// client would merge it (a JSON object with errcode 0), merged by CTaskLoop
// into a render.db of the user. The store is opened once for the run, in
// memory (/dev/shm); its rows are reset per merged input.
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
#include "client/core/jsonvalues.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/ctasksyncresult.h"

#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

namespace {

const QString me = QStringLiteral("u1");

// One statement prepared once for the run (the store is opened once). The
// statements stay to the end of the process, reachable from here, so the
// leak check of the replay test does not count them.
QSqlQuery &statement(const char *sql)
{
    static auto *prepared = new QHash<const char *, QSqlQuery *>;
    QSqlQuery *&query = (*prepared)[sql];
    if (!query) {
        query = new QSqlQuery(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false));
        FUZZ_CHECK(query->prepare(QLatin1String(sql)));
    }
    return *query;
}

QSqlQuery &run(const char *sql)
{
    QSqlQuery &query = statement(sql);
    FUZZ_CHECK(query.exec());
    return query;
}

int count(const char *sql)
{
    QSqlQuery &query = run(sql);
    FUZZ_CHECK(query.next());
    const int n = query.value(0).toInt();
    query.finish();
    return n;
}

QString snapshot()
{
    QString text;
    for (const char *sql : {"select * from task order by 1", "select * from task_detail order by 1"}) {
        QSqlQuery &query = run(sql);
        const int columns = query.record().count();
        while (query.next()) {
            for (int c = 0; c < columns; ++c)
                text += query.value(c).toString() + QLatin1Char('|');
            text += QLatin1Char('\n');
        }
        query.finish();
    }
    return text;
}

void openStore()
{
    // The store lives in memory (/dev/shm) for the run, opened once.
    static QTemporaryDir data(Fuzz::scratchTemplate());
    FUZZ_CHECK(data.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QString error;
    FUZZ_CHECK(openDatabase(&error));
    DB_Upgrade::upgrade();
    // The fuzz run needs no durability; a crash only loses this test store.
    QSqlQuery pragma(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false));
    FUZZ_CHECK(pragma.exec(QStringLiteral("PRAGMA synchronous=OFF")));
    FUZZ_CHECK(pragma.exec(QStringLiteral("PRAGMA journal_mode=MEMORY")));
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
    bool isObject = false;
    const QJsonObject json = JsonValues::parseObject(QString::fromUtf8(input.rest()), &isObject);
    const CTaskSyncResult result = CTaskSyncResult::fromJson(json);
    // fetchTasks and sync merge an answer with errcode 0; pollRunning also
    // one without an errcode.
    if (!isObject || (JsonValues::errcode(json) != 0 && JsonValues::integer(json, "errcode", 0) != 0))
        return 0;

    run("delete from task");
    run("delete from task_detail");
    // Another user's order and, when seeded, the user's own rows an answer
    // may update.
    run("insert into task(uid,taskId,orderSn,status,DelFlag) values('u2','T9','O1',2,0)");
    if (seeded) {
        run("insert into task(uid,taskId,orderSn,status,DelFlag,SavePath) values('u1','T1','O1',3,0,'/r')");
        run("insert into task_detail(JobId,taskId,Status) values('J1','T1',3)");
    }
    const char *const others = "select count(*) from task where uid='u2' and taskId='T9' and orderSn='O1'";
    const int otherBefore = count(others);

    const QString before = snapshot();

    CTaskLoop loop;
    QList<CTask> announced;
    QObject::connect(&loop, &CTaskLoop::refresh, [&announced](const CTask &task) { announced << task; });
    const bool merged = loop.merge(result);

    if (!merged) {
        FUZZ_CHECK(snapshot() == before);
        FUZZ_CHECK(announced.isEmpty());
    }
    FUZZ_CHECK(count("select count(*) from task where orderSn is null or orderSn=''") == 0);
    FUZZ_CHECK(count("select count(*) from task_detail where JobId is null or JobId=''") == 0);
    FUZZ_CHECK(count("select count(*) from (select orderSn from task where uid='u1' "
                     "group by orderSn having count(*) > 1)") == 0);
    FUZZ_CHECK(count(others) == otherBefore);
    for (const CTask &task : qAsConst(announced)) {
        FUZZ_CHECK(!task.taskId.isEmpty() && !task.orderSn.isEmpty());
        FUZZ_CHECK(task.uid == me);
    }
    return 0;
}
