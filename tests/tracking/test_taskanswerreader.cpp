// The streamed reading of a task answer: the records it hands on are the
// ones a parsed answer gives (same mapping, same order, whatever the order
// of the members or the types of the values); anything malformed or cut
// off is refused; and the full load writes nothing unless the whole answer
// was read and says errcode 0 (against a small HTTP server and a real
// render.db).

#include "tests/support/storefixture.h"
#include "tests/support/testserver.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/ctaskloop.h"
#include "client/tracking/ctasksyncresult.h"
#include "client/tracking/taskanswerreader.h"

using namespace StoreFixture;

// Declared before the answers below: moc reads no raw string literals.
class TestTaskAnswerReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sameRecordsAsAParsedAnswer_data();
    void sameRecordsAsAParsedAnswer();
    void headMembers_data();
    void headMembers();
    void refused_data();
    void refused();
    void everyCutIsRefused();
    void sinkStopsTheReading();
    void fullLoadWritesOnlyAWholeAnswer_data();
    void fullLoadWritesOnlyAWholeAnswer();
    void fullLoadKeepsTheMergeRules();

private:
    TestServer m_server;
    // The body served for every request, whatever its path; each test sets it before loadAll.
    QByteArray m_body;
};

namespace {

// Returns the first column of every row that run yields, in query order.
QVariantList column(const QString &sql)
{
    QVariantList out;
    QSqlQuery q = run(sql);
    while (q.next())
        out << q.value(0);
    return out;
}

QString describe(const CJob &j)
{
    // The first arg() fills %1 to %4 with strings; each later single arg() fills the lowest
    // remaining placeholder, so Status goes to %5 and StartTime to %8.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(j.JobId, j.TaskId, j.Camera, j.Frame)
        .arg(j.Status)
        .arg(j.Price)
        .arg(j.Cores)
        .arg(j.StartTime.toString(Qt::ISODate));
}

QString describe(const CTask &t)
{
    // Nine placeholders are filled in order; HasFinish and DownOk are then appended from a second
    // format string. The first field is orderSn, so task lines begin "task O1".
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(t.orderSn, t.taskId, t.taskName)
        .arg(t.status)
        .arg(t.width)
        .arg(listText(t.cameras), listText(t.frames))
        .arg(t.totalPrice)
        .arg(t.submitTime.toString(Qt::ISODate))
        + QStringLiteral("|%1|%2").arg(t.HasFinish).arg(t.DownOk);
}

// What a sink was handed, one line per record.
class Collect : public TaskAnswerReader::Sink
{
public:
    bool group(const QString &taskId, const QList<CJob> &jobs) override
    {
        QStringList line{QStringLiteral("group ") + taskId};
        for (const CJob &j : jobs)
            line << describe(j);
        lines << line.join(QStringLiteral(" / "));
        // records counts every call, including the one that stops. With stopAfter 2, the second
        // record returns false; with -1 none ever does, because records starts at 0 and only
        // grows.
        return ++records != stopAfter;
    }
    bool task(const CTask &t) override
    {
        lines << QStringLiteral("task ") + describe(t);
        return ++records != stopAfter;
    }
    QStringList lines;
    int records = 0;
    int stopAfter = -1;
};

// The same lines from the parsed answer, groups first as the merge writes.
QStringList parsedLines(const QByteArray &answer)
{
    // The reference path: parse the whole answer, map it with CTaskSyncResult, and feed the same
    // sink, so both paths share describe().
    const CTaskSyncResult result = CTaskSyncResult::fromJson(JsonValues::parseObject(QString::fromUtf8(answer)));
    Collect collect;
    for (const auto &g : result.groups)
        collect.group(g.first, g.second);
    for (const CTask &t : result.tasks)
        collect.task(t);
    return collect.lines;
}

// Streamed lines, groups first (the stream hands them in text order).
QStringList groupsFirst(const QStringList &lines)
{
    // A stable split: groups and tasks each keep their own stream order, so only the interleaving
    // is normalised.
    QStringList groups, tasks;
    for (const QString &l : lines)
        (l.startsWith(QLatin1String("group ")) ? groups : tasks) << l;
    return groups + tasks;
}

// Four records. It covers a job without TaskId, an escaped character, numbers sent as text, quotes
// escaped in a name, and a syncid; the member order is errcode, syncid, jobsgrp, tasks.
const QByteArray kAnswer = R"({"errcode":0,"syncid":"s-9","jobsgrp":[
 {"_id":"T1","jobs":[{"JobId":"J1","Camera":"Cam01","Frame":"1","Status":2,"Price":1.5,"Cores":16,"StartTime":"2026-12-01T10:00:00"},
                     {"JobId":"J2","TaskId":"T1","Camera":"Cam02","Frame":"2","Status":1}]},
 {"_id":"T2","jobs":[{"JobId":"J3","Camera":"Cam\u0031","Frame":"7","Status":"3","Price":"2.25"}]}],
 "tasks":[{"TaskId":"T1","OrderSn":"O1","TaskName":"客厅 \"夜景\"","Status":2,"Width":1920,"Cameras":["Cam01","Cam02"],
           "Frames":[1,2],"TotalPrice":3.75,"SubmitTime":"2026-12-01T09:00:00"},
          {"TaskId":"T2","OrderSn":"O2","TaskName":"卧室","Status":"1","Width":"800","HasFinish":0,"DownOk":0}]})";

} // namespace

void TestTaskAnswerReader::initTestCase()
{
    registerCoreMetaTypes();
    QVERIFY(m_server.start());
    m_server.setHandler([this](const TestRequest &) {
        TestResponse r;
        r.body = m_body;
        return r;
    });
    CConfig::instance()->setApiBase(m_server.base());
}

void TestTaskAnswerReader::init()
{
    QVERIFY(freshStore());
    CUser::instance()->setUid(QStringLiteral("u1"));
}

void TestTaskAnswerReader::sameRecordsAsAParsedAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("firstFields"); // the first field of each line, in stream order

    // Stream order follows the text: both groups come before both tasks because jobsgrp precedes
    // tasks here.
    QTest::newRow("typical") << kAnswer
                             << QStringList{"group T1", "group T2", "task O1", "task O2"};
    QTest::newRow("tasks first, jobs before _id")
        << QByteArray(R"({"tasks":[{"OrderSn":"O1","TaskId":"T1"}],"jobsgrp":[{"jobs":[{"JobId":"J1"}],"_id":"T1"}],"errcode":0})")
        << QStringList{"task O1", "group T1"};
    // Non-text ids still yield records: _id 7 gives "group 7" and OrderSn 99 gives "task 99".
    QTest::newRow("wrong types are read leniently")
        << QByteArray(R"({"errcode":0,"jobsgrp":[{"_id":7,"jobs":[{"JobId":12,"Status":"x","Price":true,"Cores":2.5}]}],)"
                      R"("tasks":[{"OrderSn":99,"Status":[1],"Width":{"a":1},"Cameras":"Cam","Frames":[1,"2",null]}]})")
        << QStringList{"group 7", "task 99"};
    // Elements that are not objects are skipped at both levels, and a "tasks" nested inside a task
    // object is not read as records.
    QTest::newRow("elements that are not objects are skipped")
        << QByteArray(R"({"errcode":0,"jobsgrp":[3,null,[{"JobId":"JX"}],{"_id":"T1","jobs":[1,{"JobId":"J1"},"J2",[]]}],)"
                      R"("tasks":[null,"O9",[{"OrderSn":"OX"}],{"OrderSn":"O1","Nested":{"tasks":[{"OrderSn":"ON"}]}}]})")
        << QStringList{"group T1", "task O1"};
    QTest::newRow("arrays that are not arrays give none")
        << QByteArray(R"({"errcode":0,"jobsgrp":{"_id":"T1"},"tasks":"O1"})") << QStringList{};
    QTest::newRow("jobs that are not an array give none")
        << QByteArray(R"({"errcode":0,"jobsgrp":[{"_id":"T1","jobs":{"JobId":"J1"}}],"tasks":[]})")
        << QStringList{"group T1"};
    QTest::newRow("missing keys") << QByteArray(R"({"errcode":0,"jobsgrp":[{}],"tasks":[{}]})")
                                  << QStringList{"group ", "task "};
    QTest::newRow("no arrays at all") << QByteArray(R"({"errcode":0})") << QStringList{};
    // Surrounding white space is accepted, and a missing errcode does not make read fail.
    QTest::newRow("white space around") << QByteArray(" \r\n\t{\"tasks\":[{\"OrderSn\":\"O1\"}]}\n ")
                                        << QStringList{"task O1"};
}

void TestTaskAnswerReader::sameRecordsAsAParsedAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, firstFields);
    TaskAnswerReader reader;
    Collect collect;
    QVERIFY2(reader.read(answer, collect), qPrintable(reader.error()));
    QStringList first;
    for (const QString &line : qAsConst(collect.lines))
        first << line.section(QLatin1Char('|'), 0, 0).section(QStringLiteral(" / "), 0, 0);
    QCOMPARE(first, firstFields);
    QCOMPARE(groupsFirst(collect.lines), parsedLines(answer));
}

void TestTaskAnswerReader::headMembers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("errcode");
    QTest::addColumn<bool>("hasSyncid");
    QTest::addColumn<QString>("syncid");
    QTest::addColumn<int>("members");

    // members counts the top-level members: kAnswer has errcode, syncid, jobsgrp and tasks, which
    // makes 4.
    QTest::newRow("errcode 0 and syncid") << kAnswer << 0 << true << "s-9" << 4;
    QTest::newRow("errcode after the arrays") << QByteArray(R"({"tasks":[{"OrderSn":"O1"}],"errcode":5})") << 5 << false << "" << 2;
    QTest::newRow("errcode missing") << QByteArray(R"({"tasks":[]})") << -1 << false << "" << 1;
    // Text "0" reads as 0, but 0.5, an object or a missing errcode read as -1.
    QTest::newRow("errcode as text") << QByteArray(R"({"errcode":"0"})") << 0 << false << "" << 1;
    QTest::newRow("errcode not an integer") << QByteArray(R"({"errcode":0.5})") << -1 << false << "" << 1;
    QTest::newRow("errcode an object") << QByteArray(R"({"errcode":{"a":0}})") << -1 << false << "" << 1;
    // A numeric syncid reads back as the text "42".
    QTest::newRow("syncid a number") << QByteArray(R"({"errcode":0,"syncid":42})") << 0 << true << "42" << 2;
    QTest::newRow("empty object") << QByteArray("{}") << -1 << false << "" << 0;
}

void TestTaskAnswerReader::headMembers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, errcode);
    QFETCH(bool, hasSyncid);
    QFETCH(QString, syncid);
    QFETCH(int, members);
    TaskAnswerReader reader;
    Collect collect;
    QVERIFY2(reader.read(answer, collect), qPrintable(reader.error()));
    // head() holds the top-level values, which must agree with the fully parsed object for errcode
    // and syncid.
    QCOMPARE(JsonValues::errcode(reader.head()), errcode);
    QCOMPARE(reader.head().contains(QLatin1String("syncid")), hasSyncid);
    QCOMPARE(JsonValues::text(reader.head(), "syncid"), syncid);
    QCOMPARE(reader.memberCount(), members);
    // The same as the parsed answer says.
    const QJsonObject parsed = JsonValues::parseObject(QString::fromUtf8(answer));
    QCOMPARE(JsonValues::errcode(reader.head()), JsonValues::errcode(parsed));
    QCOMPARE(JsonValues::text(reader.head(), "syncid"), JsonValues::text(parsed, "syncid"));
}

void TestTaskAnswerReader::refused_data()
{
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("white space only") << QByteArray("  \n");
    QTest::newRow("an array") << QByteArray(R"([{"errcode":0}])");
    QTest::newRow("a number") << QByteArray("0");
    QTest::newRow("a text") << QByteArray(R"("{}")");
    QTest::newRow("garbage after the object") << QByteArray(R"({"errcode":0} x)");
    QTest::newRow("a second object") << QByteArray(R"({"errcode":0}{"errcode":0})");
    // The explicit length of 17 keeps the NUL and "xyz": 13 bytes of object, the NUL, then 3
    // letters. The char* constructor alone would stop at the NUL.
    QTest::newRow("NUL, then garbage") << QByteArray("{\"errcode\":0}\0xyz", 17);
    QTest::newRow("trailing comma") << QByteArray(R"({"errcode":0,"tasks":[{"OrderSn":"O1"},]})");
    QTest::newRow("single quotes") << QByteArray(R"({'errcode':0})");
    QTest::newRow("bare word") << QByteArray(R"({"errcode":zero})");
    QTest::newRow("comment") << QByteArray("{\"errcode\":0 /* ok */}");
    QTest::newRow("NaN") << QByteArray(R"({"errcode":0,"tasks":[{"Width":NaN}]})");
    QTest::newRow("invalid UTF-8") << QByteArray("{\"errcode\":0,\"tasks\":[{\"TaskName\":\"\xff\xfe\"}]}");
    QTest::newRow("control character in a text") << QByteArray("{\"errcode\":0,\"syncid\":\"a\x01\"}");
    QTest::newRow("unclosed text") << QByteArray(R"({"errcode":0,"syncid":"abc})");
    // Opens 200000 arrays with none closed; the row expects refusal with an error text, like the
    // others.
    QTest::newRow("deep nesting") << QByteArray("{\"tasks\":[{\"a\":") + QByteArray(200000, '[');
}

void TestTaskAnswerReader::refused()
{
    QFETCH(QByteArray, answer);
    TaskAnswerReader reader;
    Collect collect;
    QVERIFY(!reader.read(answer, collect));
    QVERIFY(!reader.error().isEmpty());
}

void TestTaskAnswerReader::everyCutIsRefused()
{
    // An answer cut off anywhere - in a key, a text, a number, between
    // records - is never taken as whole.
    const QByteArray answer = kAnswer.trimmed();
    // Every strictly shorter prefix, from 0 bytes up to one byte short, must fail; the whole
    // answer then gives 2 groups and 2 tasks.
    for (int length = 0; length < answer.size(); ++length) {
        TaskAnswerReader reader;
        Collect collect;
        if (reader.read(answer.left(length), collect))
            QFAIL(qPrintable(QStringLiteral("taken when cut after %1 bytes").arg(length)));
    }
    TaskAnswerReader reader;
    Collect collect;
    QVERIFY(reader.read(answer, collect));
    QCOMPARE(collect.records, 4);
}

void TestTaskAnswerReader::sinkStopsTheReading()
{
    TaskAnswerReader reader;
    Collect collect;
    collect.stopAfter = 2;
    // The sink's false on the second record makes read fail, and records 2 shows nothing was
    // handed on after it.
    QVERIFY(!reader.read(kAnswer, collect));
    QCOMPARE(collect.records, 2);
}

void TestTaskAnswerReader::fullLoadWritesOnlyAWholeAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("whole, errcode 0") << kAnswer << true;
    QTest::newRow("errcode 3 after the records")
        << QByteArray(R"({"jobsgrp":[{"_id":"T1","jobs":[{"JobId":"J1"}]}],"tasks":[{"OrderSn":"O1","TaskId":"T1"}],"errcode":3})") << false;
    QTest::newRow("errcode missing") << QByteArray(R"({"tasks":[{"OrderSn":"O1","TaskId":"T1"}]})") << false;
    QTest::newRow("errcode wrong type") << QByteArray(R"({"errcode":"no","tasks":[{"OrderSn":"O1","TaskId":"T1"}]})") << false;
    // Keeps both groups and task T1 and ends inside the tasks array.
    QTest::newRow("cut off after two records") << kAnswer.left(kAnswer.indexOf("{\"TaskId\":\"T2\"")) << false;
    // The final '}' becomes ']', so the object closes with the wrong bracket.
    QTest::newRow("malformed at the end") << QByteArray(kAnswer).replace(kAnswer.size() - 1, 1, "]") << false;
    QTest::newRow("empty answer") << QByteArray() << false;
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << false;
}

void TestTaskAnswerReader::fullLoadWritesOnlyAWholeAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, loaded);
    // A task stored before: a refused answer leaves it as it was.
    CTask before;
    before.orderSn = QStringLiteral("O1");
    before.taskId = QStringLiteral("T1");
    before.taskName = QStringLiteral("旧名");
    QVERIFY(CTaskDB().insertTask(before));
    m_body = answer;
    CTaskLoop loop;
    // A refused load must leave the earlier row untouched and add no job rows; a loaded one
    // replaces the name and adds the jobs.
    loop.setSilent(true);
    QCOMPARE(loop.loadAll(), loaded);
    const QVariantList names = column("select taskName from task order by orderSn");
    const QVariantList jobs = column("select JobId || ':' || taskId from task_detail order by JobId");
    if (loaded) {
        // Ordered by orderSn, O1 then O2; the first name has kept its escaped quotes.
        QCOMPARE(names, (QVariantList{QStringLiteral("客厅 \"夜景\""), QStringLiteral("卧室")}));
        QCOMPARE(jobs, (QVariantList{QStringLiteral("J1:T1"), QStringLiteral("J2:T1"), QStringLiteral("J3:T2")}));
    } else {
        QCOMPARE(names, QVariantList{QStringLiteral("旧名")});
        QVERIFY(jobs.isEmpty());
    }
}

void TestTaskAnswerReader::fullLoadKeepsTheMergeRules()
{
    // Stored before: a downloaded job, a task whose results are on this
    // machine, with a save path of the client's own.
    CJob downloaded;
    downloaded.JobId = QStringLiteral("J1");
    downloaded.TaskId = QStringLiteral("T1");
    downloaded.Status = CJob::Downloaded;
    downloaded.Path = QStringLiteral("/results/J1");
    QVERIFY(CTaskDB().insertJob(downloaded));
    CTask local;
    local.orderSn = QStringLiteral("O1");
    local.taskId = QStringLiteral("T1");
    local.status = CTask::Downloaded;
    local.SavePath = QStringLiteral("/results");
    QVERIFY(CTaskDB().insertTask(local));

    // The same job and order twice in one answer: inserted once, then updated.
    m_body = R"({"errcode":0,"jobsgrp":[{"_id":"T1","jobs":[{"JobId":"J1","Status":2},{"JobId":"J2","Status":1}]},)"
             R"({"_id":"T1","jobs":[{"JobId":"J2","Status":2}]}],)"
             R"("tasks":[{"TaskId":"T1","OrderSn":"O1","Status":2,"TaskName":"a"},{"TaskId":"T3","OrderSn":"O3","Status":0},)"
             R"({"TaskId":"T3","OrderSn":"O3","Status":1}]})";
    CTaskLoop loop;
    QList<CTask> announced;
    connect(&loop, &CTaskLoop::refresh, this, [&](const CTask &t) { announced << t; });
    QVERIFY(loop.loadAll());
    // J1 reads 5 and keeps its path rather than taking the answer's 2; J2 has one row, at its
    // later status 2, with no path.
    QCOMPARE(column("select Status || ':' || ifnull(Path, '') from task_detail order by JobId"),
             (QVariantList{QStringLiteral("5:/results/J1"), QStringLiteral("2:")}));
    // O1 reads 3 rather than 2 and keeps its SavePath, but takes the name "a"; O3 has one row, at
    // its later status 1.
    QCOMPARE(column("select orderSn || ':' || status || ':' || ifnull(SavePath, '') || ':' || ifnull(taskName, '') from task order by orderSn"),
             (QVariantList{QStringLiteral("O1:3:/results:a"), QStringLiteral("O3:1::")}));
    // Not silent: each task of the answer once, as stored, with its jobs.
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced.at(0).taskId, QStringLiteral("T1"));
    // T1 is announced with both J1 and J2; O3 is announced once, at its later status.
    QCOMPARE(announced.at(0).jobs.size(), 2);
    QCOMPARE(announced.at(1).status, 1);
}

QTEST_GUILESS_MAIN(TestTaskAnswerReader)
#include "test_taskanswerreader.moc"
