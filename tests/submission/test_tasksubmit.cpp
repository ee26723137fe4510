// The order number and job requests against a scripted HTTP server: the
// bytes on the wire and how each answer becomes the caller's result.
#include "client/core/cconfig.h"
#include "client/pipeline/tasksubmit.h"
#include "tests/support/testserver.h"

#include <QUrlQuery>
#include <QtTest>

class TestTaskSubmit : public QObject
{
    Q_OBJECT

private slots:
    // Starts the scripted server once for the whole run and hands it m_answers to serve in order.
    // It also points the configured API base at the server, so the requests made below reach it.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.serveInOrder(&m_answers);
        CConfig::instance()->setApiBase(m_server.base());
    }
    // Runs before each test function and each data row, so a row's request count and first request
    // never include those of another row.
    void init()
    {
        m_answers.clear();
        m_server.clearRequests();
    }

    // Each row gives the bodies the server hands out in order, whether getOrderId should succeed
    // and how many requests it should make. Per these rows, an empty or non-JSON body leads to
    // another attempt, up to five requests in all. Any JSON body ends the attempts at once, and
    // success needs both errcode 0 and an order number.
    void orderId_data()
    {
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("requests");
        // Both OrderSn and OrderTime are present because a successful call is later checked for
        // both values.
        const QByteArray good = R"({"errcode":0,"OrderSn":"R2024","OrderTime":"2024-03-10T01:02:03Z"})";
        QTest::newRow("first answer") << QList<QByteArray>{good} << true << 1;
        // Two unusable bodies, the second one empty, are followed by a good one, so the call
        // succeeds on the third request.
        QTest::newRow("not JSON twice, then an order") << QList<QByteArray>{"<html>", "", good} << true << 3;
        // One non-JSON body is scripted and five requests are expected, so five is the number of
        // attempts before getOrderId reports failure.
        QTest::newRow("never JSON: five attempts") << QList<QByteArray>{"<html>"} << false << 5;
        QTest::newRow("refused") << QList<QByteArray>{R"({"errcode":40300})"} << false << 1;
        QTest::newRow("no errcode") << QList<QByteArray>{R"({"OrderSn":"R1"})"} << false << 1;
        QTest::newRow("no order number") << QList<QByteArray>{R"({"errcode":0})"} << false << 1;
    }
    void orderId()
    {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(bool, ok);
        QFETCH(int, requests);
        // Each scripted answer differs only in its body, so the body alone decides each row's
        // outcome.
        for (const QByteArray &a : answers)
            m_answers << TestResponse{200, a, {}, false, false};
        TaskSubmit submit;
        QString sn, time;
        QCOMPARE(submit.getOrderId(&sn, &time), ok);
        QCOMPARE(m_server.requests().size(), requests);
        QCOMPARE(m_server.requests().first().target, QByteArray("/v2.0/task/OrderId"));
        // sn and time are compared only on success; what getOrderId leaves in them on failure is
        // not checked.
        if (ok) {
            QCOMPARE(sn, QStringLiteral("R2024"));
            QCOMPARE(time, QStringLiteral("2024-03-10T01:02:03Z"));
        }
    }

    void jobRequestOnTheWire()
    {
        m_answers << TestResponse{200, R"({"errcode":0,"taskid":"T9","syncid":"77","jobs":[{"JobId":"J1","Camera":"Cam 1","Frame":"1","Status":0},{"JobId":"J2","Camera":"Cam 1","Frame":"2","Status":0}]})", {}, false, false};
        // The local syncid is set to 5 before the submit, so the later check can tell whether the
        // answer's syncid 77 was stored.
        CConfig::instance()->setLocalSyncid(QStringLiteral("5"));
        CTask task;
        task.uid = QStringLiteral("10001");
        task.orderSn = QStringLiteral("R1");
        task.taskName = QStringLiteral("场景 & 1");
        task.cameras = QStringList{QStringLiteral("Cam 1")};
        task.frames = QList<int>{1, 2};
        task.ossModelPath = QStringLiteral("http://bucket.example/models/10001/x.zip");
        task.isRenderID = 1;
        task.gamma = 2.2;
        // The task starts as Uploading at progress 100. After success it is expected at status 0
        // and progress 0, with taskId T9 from the answer and each job stamped with that TaskId.
        task.status = CTask::Uploading;
        task.progress = 100;
        TaskSubmit submit;
        QVERIFY(submit.submitJob(task));
        QCOMPARE(submit.errcode(), 0);
        QCOMPARE(task.status, 0);
        QCOMPARE(task.progress, 0);
        QCOMPARE(task.taskId, QStringLiteral("T9"));
        QCOMPARE(task.jobs.size(), 2);
        QCOMPARE(task.jobs.at(1).JobId, QStringLiteral("J2"));
        QCOMPARE(task.jobs.at(1).TaskId, QStringLiteral("T9"));
        QVERIFY(task.submitTime.isValid());
        // The answer's syncid does not skip the changes since the last query.
        QCOMPARE(CConfig::instance()->localSyncid(), QStringLiteral("5"));

        // Only one answer is scripted and it is JSON, so exactly one request is expected, and it
        // is the one inspected.
        const TestRequest request = m_server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        const QUrl url(QString::fromLatin1(request.target));
        QCOMPARE(url.path(), QStringLiteral("/v2.0/job"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("appVer")), CConfig::instance()->appVersion());
        // With code 0 on this host, platForm is expected to carry the same name that platformName
        // gives 0 in the last platformNames row.
        QCOMPARE(query.queryItemValue(QStringLiteral("platForm"), QUrl::FullyDecoded), QStringLiteral("未知系统:0"));
        QCOMPARE(query.queryItemValue(QStringLiteral("cpuType"), QUrl::FullyDecoded), TaskSubmit::cpuType());
        QCOMPARE(query.queryItemValue(QStringLiteral("isRenderID")), QStringLiteral("1"));
        // Form fields in ascending order of their names, values encoded.
        const QList<QByteArray> pairs = request.body.split('&');
        // The name before each '=' is collected in body order. The list must equal its sorted copy
        // and hold 29 names.
        QStringList names;
        for (const QByteArray &pair : pairs)
            names << QString::fromLatin1(pair.left(pair.indexOf('=')));
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(names, sorted);
        QCOMPARE(names.size(), 29);
        // taskName's UTF-8 bytes, its spaces and its '&' are percent-escaped, so the '&' cannot
        // split the form. The frames list {1, 2} goes out as the text "[    1,    2]", with four
        // spaces before each number, and is escaped as a whole.
        QVERIFY(pairs.contains(QByteArray("taskName=%E5%9C%BA%E6%99%AF%20%26%201")));
        QVERIFY(pairs.contains(QByteArray("frames=%5B%20%20%20%201%2C%20%20%20%202%5D")));
        QVERIFY(pairs.contains(QByteArray("gamma=2.2")));
    }

    // For a failing submitJob, a JSON errcode is kept as given, e.g. 40010. A JSON answer without
    // errcode gives -1. Non-JSON bodies are asked again up to five requests and then also give -1,
    // while JSON on the third attempt stops there with its code 3.
    void jobRefusals_data()
    {
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<int>("errcode");
        QTest::addColumn<int>("requests");
        QTest::newRow("no balance") << QList<QByteArray>{R"({"errcode":40010})"} << 40010 << 1;
        QTest::newRow("no errcode") << QList<QByteArray>{R"({"taskid":"T"})"} << -1 << 1;
        QTest::newRow("never JSON") << QList<QByteArray>{"bad gateway"} << -1 << 5;
        QTest::newRow("JSON at the third") << QList<QByteArray>{"", "x", R"({"errcode":3})"} << 3 << 3;
    }
    // Whatever the refusal, the task is expected to keep its Uploading status and to get no
    // taskId.
    void jobRefusals()
    {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, errcode);
        QFETCH(int, requests);
        for (const QByteArray &a : answers)
            m_answers << TestResponse{200, a, {}, false, false};
        CTask task;
        task.status = CTask::Uploading;
        TaskSubmit submit;
        QVERIFY(!submit.submitJob(task));
        QCOMPARE(submit.errcode(), errcode);
        QCOMPARE(m_server.requests().size(), requests);
        QCOMPARE(task.status, int(CTask::Uploading));
        QVERIFY(task.taskId.isEmpty());
    }

    void platformNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        // Known codes map to a Windows name, e.g. 0x90 to "windows 7". Unlisted codes such as 208
        // and 0 give a fixed text followed by the decimal code.
        QTest::newRow("xp") << 0x30 << "windows xp";
        QTest::newRow("7") << 0x90 << "windows 7";
        QTest::newRow("8.1") << 0xb0 << "windows 8.1";
        QTest::newRow("10") << 0xc0 << "windows 10";
        QTest::newRow("208") << 208 << "未知系统:208";
        QTest::newRow("here") << 0 << "未知系统:0";
    }
    void platformNames()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(TaskSubmit::platformName(code), name);
    }

private:
    TestServer m_server;
    // Filled by each test before it creates a TaskSubmit and emptied by init before the next.
    QList<TestResponse> m_answers;
};

// QTEST_GUILESS_MAIN gives the tests a QCoreApplication, so the network code has an event loop
// without a GUI.
QTEST_GUILESS_MAIN(TestTaskSubmit)
#include "test_tasksubmit.moc"
