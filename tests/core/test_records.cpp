// The value records and their mappings to plug-in JSON, service JSON, the
// task detail answer and the job request form.
#include "client/core/ctask.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
// Parses JSON text into an object; text that is not valid JSON or not an object gives an empty
// object, so the records see every key as missing.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}
} // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    // listText writes "[" then each element after four spaces, elements joined by commas, then
    // "]"; an empty list gives "[]". Strings are quoted with JSON escapes.
    void listTextForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two integers") << ::listText(QList<int>{1, 2}) << QStringLiteral("[    1,    2]");
        QTest::newRow("one integer") << ::listText(QList<int>{7}) << QStringLiteral("[    7]");
        QTest::newRow("empty list") << ::listText(QList<int>{}) << QStringLiteral("[]");
        QTest::newRow("strings") << ::listText(QStringList{QStringLiteral("Cam01"), QStringLiteral("相机 2")})
                                 << QStringLiteral("[    \"Cam01\",    \"相机 2\"]");
        // The text D:\a"b becomes "D:\\a\"b": the backslash doubled and the quote escaped.
        QTest::newRow("quotes and backslash")
            << ::listText(QStringList{QStringLiteral("D:\\a\"b")}) << QStringLiteral("[    \"D:\\\\a\\\"b\"]");
    }
    void listTextForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // stringListFromText and intListFromText read listText output back in order; text that is not
    // JSON, a JSON object and an empty string all give an empty list instead of failing.
    void listTextRoundTrip()
    {
        const QStringList names{QStringLiteral("a"), QStringLiteral("中文"), QStringLiteral("x\"y")};
        QCOMPARE(stringListFromText(::listText(names)), names);
        QCOMPARE(intListFromText(::listText(QList<int>{3, 1, 2})), (QList<int>{3, 1, 2}));
        QVERIFY(intListFromText(QStringLiteral("not json")).isEmpty());
        QVERIFY(stringListFromText(QStringLiteral("{\"a\":1}")).isEmpty());
        QVERIFY(stringListFromText(QString()).isEmpty());
    }

    // fromPluginJson strips \r and \n from taskName, sets IsAnim to 1 only when "frames" has more
    // than one entry, appends "allarrfile" after "allfile", and takes ModelExist from
    // "isSaveModel".
    void pluginJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("taskName");
        QTest::addColumn<int>("isAnim");
        QTest::addColumn<QStringList>("allfile");
        QTest::addColumn<int>("modelExist");

        QTest::newRow("line breaks removed, one frame")
            << R"({"taskName":"my\r\nscene\n","frames":[1]})" << "myscene" << 0 << QStringList() << 0;
        QTest::newRow("two frames is an animation") << R"({"taskName":"s","frames":[1,2]})" << "s" << 1
                                                    << QStringList() << 0;
        QTest::newRow("allarrfile appended after allfile")
            << R"({"allfile":["a.max","b.jpg"],"allarrfile":["c.ies"],"isSaveModel":1})" << "" << 0
            << QStringList{"a.max", "b.jpg", "c.ies"} << 1;
        QTest::newRow("missing keys give defaults") << "{}" << "" << 0 << QStringList() << 0;
    }
    void pluginJson()
    {
        QFETCH(QString, json);
        const CTask t = CTask::fromPluginJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QTEST(t.taskName, "taskName");
        QTEST(t.IsAnim, "isAnim");
        QTEST(t.allfile, "allfile");
        QTEST(t.ModelExist, "modelExist");
        // These three hold for every row, whatever the JSON: a plugin task starts finished,
        // downloaded and with status 0.
        QCOMPARE(t.HasFinish, 1);
        QCOMPARE(t.DownOk, 1);
        QCOMPARE(t.status, 0);
    }

    // Keys copy across one for one; "useVrmap" given as the text "1" stays text, and "gamma" keeps
    // its fraction.
    void pluginJsonFields()
    {
        const CTask t = CTask::fromPluginJson(obj(R"({
            "width":1920,"height":1080,"cameras":["Cam01","Cam02"],"format":"jpg",
            "useVrmap":"1","vrHeight":"400","vrWidth":"600","vrMode":"m","vrMap":"a.vrmap",
            "vrlMap":"b.vrlmap","maxVersion":"2014","vrayVersion":"3.0","maxFileName":"D:/s.max",
            "frames":[0],"speed":2,"preHeight":300,"preWidth":400,"isPre":1,"isRenderID":1,
            "isAO":1,"gamma":2.2,"framesString":"0-10","isSaveModel":0})"));
        QCOMPARE(t.width, 1920);
        QCOMPARE(t.height, 1080);
        QCOMPARE(t.cameras, (QStringList{"Cam01", "Cam02"}));
        QCOMPARE(t.format, QStringLiteral("jpg"));
        QCOMPARE(t.useVrmap, QStringLiteral("1"));
        QCOMPARE(t.vrlMap, QStringLiteral("b.vrlmap"));
        QCOMPARE(t.maxVersion, QStringLiteral("2014"));
        QCOMPARE(t.maxFileName, QStringLiteral("D:/s.max"));
        QCOMPARE(t.frames, QList<int>{0});
        QCOMPARE(t.speed, 2);
        QCOMPARE(t.preWidth, 400);
        QCOMPARE(t.isPre, 1);
        QCOMPARE(t.isRenderID, 1);
        QCOMPARE(t.isAO, 1);
        QCOMPARE(t.gamma, 2.2);
        QCOMPARE(t.framesString, QStringLiteral("0-10"));
    }

    // Missing HasFinish and DownOk default to 1 while an explicit 0 is kept; a numeric UseVrmap
    // becomes its decimal text.
    void serviceJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("hasFinish");
        QTest::addColumn<int>("downOk");
        QTest::addColumn<QString>("useVrmap");
        QTest::newRow("HasFinish missing gives 1") << "{}" << 1 << 1 << "";
        QTest::newRow("HasFinish 0 kept") << R"({"HasFinish":0,"DownOk":0})" << 0 << 0 << "";
        QTest::newRow("UseVrmap integer kept as decimal text") << R"({"UseVrmap":1})" << 1 << 1 << "1";
    }
    void serviceJson()
    {
        QFETCH(QString, json);
        const CTask t = CTask::fromServiceJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QTEST(t.HasFinish, "hasFinish");
        QTEST(t.DownOk, "downOk");
        QTEST(t.useVrmap, "useVrmap");
    }

    // FinishTime carries no zone and is taken as local time as written, 10:30 staying 10:30;
    // OrderTime is not an ISO time and is kept as the service's text.
    void serviceJsonFieldsAndTimes()
    {
        // TZ is Asia/Shanghai in tests: "Z" times move eight hours on.
        const CTask t = CTask::fromServiceJson(obj(R"({
            "TaskId":"T1","OrderSn":"201612140001","TaskName":"客厅","Status":1,
            "TotalPrice":12.5,"TotalTimes":3.5,"JobNum":4,"FinishNum":2,"IsPre":0,
            "SubmitTime":"2016-12-14T02:00:00Z","FinishTime":"2016-12-14T10:30:00",
            "OrderTime":"2016-12-14 10:00:00","Cameras":["C1"],"Frames":[1,2,3],
            "Width":800,"Height":600,"ShareOk":1,"ModelExist":1,"IsAnim":1,"AppVer":"2.3.1"})"));
        QCOMPARE(t.taskId, QStringLiteral("T1"));
        QCOMPARE(t.orderSn, QStringLiteral("201612140001"));
        QCOMPARE(t.taskName, QStringLiteral("客厅"));
        QCOMPARE(t.status, 1);
        QCOMPARE(t.totalPrice, 12.5);
        QCOMPARE(t.totalTimes, 3.5);
        QCOMPARE(t.jobNum, 4);
        QCOMPARE(t.finishNum, 2);
        // QDateTime equality compares instants, so a UTC value for 02:00 would also match here;
        // the timeSpec check is what proves the time was converted to local.
        QCOMPARE(t.submitTime, QDateTime(QDate(2016, 12, 14), QTime(10, 0), Qt::LocalTime));
        QCOMPARE(t.submitTime.timeSpec(), Qt::LocalTime);
        QCOMPARE(t.finishTime, QDateTime(QDate(2016, 12, 14), QTime(10, 30), Qt::LocalTime));
        QCOMPARE(t.orderTime, QStringLiteral("2016-12-14 10:00:00"));
        QCOMPARE(t.cameras, QStringList{"C1"});
        QCOMPARE(t.frames, (QList<int>{1, 2, 3}));
        QCOMPARE(t.ShareOk, 1);
        QCOMPARE(t.ModelExist, 1);
        QCOMPARE(t.IsAnim, 1);
        QCOMPARE(t.AppVer, QStringLiteral("2.3.1"));
    }

    // applyTaskDetail sets jobsLoaded, takes taskId from "taskid" and builds one CJob per "jobs"
    // entry in order; the second entry shows that an entry with only two keys still yields a job.
    // StartTime 01:00Z reads as 09:00 local.
    void taskDetail()
    {
        CTask t;
        QVERIFY(!t.jobsLoaded);
        t.applyTaskDetail(obj(R"({"errcode":0,"taskid":"T9","jobs":[
            {"JobId":"J1","TaskId":"T9","Camera":"C1","Frame":"1","Status":2,"Price":1.5,
             "Cores":8,"ElapsedMinutes":2.25,"Width":640,"Height":480,"OssOutput":"o/1.zip",
             "StartTime":"2016-12-14T01:00:00Z","FinishTime":"2016-12-14T01:05:00Z","jPoints":3,"ShareOk":1},
            {"JobId":"J2","Status":1}]})"));
        QVERIFY(t.jobsLoaded);
        QCOMPARE(t.taskId, QStringLiteral("T9"));
        QCOMPARE(t.jobs.size(), 2);
        const CJob &j = t.jobs.at(0);
        QCOMPARE(j.JobId, QStringLiteral("J1"));
        QCOMPARE(j.TaskId, QStringLiteral("T9"));
        QCOMPARE(j.Camera, QStringLiteral("C1"));
        QCOMPARE(j.Frame, QStringLiteral("1"));
        QCOMPARE(j.Status, 2);
        QCOMPARE(j.Price, 1.5);
        QCOMPARE(j.Cores, 8);
        QCOMPARE(j.ElapsedMinutes, 2.25);
        QCOMPARE(j.OssOutput, QStringLiteral("o/1.zip"));
        QCOMPARE(j.StartTime, QDateTime(QDate(2016, 12, 14), QTime(9, 0), Qt::LocalTime));
        QCOMPARE(j.jPoints, 3);
        QCOMPARE(j.ShareOk, 1);
        QCOMPARE(t.jobs.at(1).Status, 1);

        // A copy carries its own copy of the jobs.
        CTask copy = t;
        // Writing through the copy must leave the original's job untouched, so the jobs list is
        // held by value.
        copy.jobs[0].Status = 5;
        QCOMPARE(t.jobs.at(0).Status, 2);
    }

    // Status codes 0 to 6 each have a text; any other code, here 9, gives an empty string.
    void jobStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "正在处理";
        QTest::newRow("1") << 1 << "渲染中";
        QTest::newRow("2") << 2 << "渲染完成";
        QTest::newRow("3") << 3 << "出错了";
        QTest::newRow("4") << 4 << "已取消";
        QTest::newRow("5") << 5 << "已下载";
        QTest::newRow("6") << 6 << "正在下载";
        QTest::newRow("unknown") << 9 << "";
    }
    void jobStatus()
    {
        QFETCH(int, status);
        QTEST(CJob::statusText(status), "text");
    }

    // markDownloaded moves a job from Downloading to status 5, whose text is the downloaded label,
    // and sets the progress to 100.
    void jobDownloaded()
    {
        CJob j;
        j.Status = CJob::Downloading;
        j.markDownloaded();
        QCOMPARE(j.Status, 5);
        QCOMPARE(j.downloadPercent, 100);
    }

    // requestFields gives key and value pairs; collecting them in a map makes the check
    // independent of their order. The lists use the listText form.
    void requestForm()
    {
        CTask t;
        t.cameras = QStringList{"C1", "C2"};
        t.frames = QList<int>{1, 2};
        t.taskName = QStringLiteral("scene");
        QMap<QString, QVariant> form;
        for (const auto &field : t.requestFields())
            form.insert(field.first, field.second);
        QCOMPARE(form.value("cameras").toString(), QStringLiteral("[    \"C1\",    \"C2\"]"));
        QCOMPARE(form.value("frames").toString(), QStringLiteral("[    1,    2]"));
        QCOMPARE(form.value("taskName").toString(), QStringLiteral("scene"));
        // Fields without a request key never reach the form.
        QVERIFY(!form.contains("status"));
        QVERIFY(!form.contains("allfile"));
        QVERIFY(!form.contains("taskId"));
    }

    void queuedSignalTypes()
    {
        // Registration makes the type names known to Qt's meta-type system, which queued signals
        // need; the QVariant round trip then keeps the nested jobs list.
        registerCoreMetaTypes();
        QVERIFY(QMetaType::type("CTask") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("CJob") != QMetaType::UnknownType);
        CTask t;
        t.orderSn = QStringLiteral("X");
        t.jobs.append(CJob());
        const QVariant v = QVariant::fromValue(t);
        QCOMPARE(v.value<CTask>().orderSn, QStringLiteral("X"));
        QCOMPARE(v.value<CTask>().jobs.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
