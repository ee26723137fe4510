// The log upload: what one upload sends, which messages are uploaded, the
// bound on uploads in flight, and that a failing upload never logs.
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/loghandler.h"
#include "client/net/cloguploadthread.h"
#include "client/net/loguploadqueue.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QtTest>

namespace {

// Splits the log on CRLF and drops empty pieces, so the count equals the number of messages
// written; a missing file gives an empty list.
QStringList logLines()
{
    QFile f(LogHandler::logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace

class TestLogUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void uploadsMessage_data();
    void uploadsMessage();
    void threadSendsFormInOrder();
    void burstIsBounded();
    void failingUploadNeverLogs();

private:
    TestServer m_server;
};

void TestLogUpload::initTestCase()
{
    QDir::setCurrent(qEnvironmentVariable("SKYREND_TEST_TMP"));
    QVERIFY(m_server.start());
    // Reports go to the API base, here the test server. install() without arguments sets the
    // queue's default bounds.
    CConfig::instance()->setApiBase(m_server.base());
    LogHandler::install();
    LogUploadQueue::install();
}

void TestLogUpload::init()
{
    m_server.clearRequests();
    m_server.setHandler([](const TestRequest &) { return TestResponse{200, "{\"errcode\":0}", {}}; });
    // The base is set again because failingUploadNeverLogs points it at a closed server.
    CConfig::instance()->setApiBase(m_server.base());
    // With an empty uid, the form ends with "&uid=".
    CUser::instance()->setUid(QString());
    QFile::remove(LogHandler::logFilePath());
}

void TestLogUpload::cleanup()
{
    // Waits up to 10 seconds for running uploads to finish so none spills into the next test.
    QTRY_COMPARE_WITH_TIMEOUT(LogUploadQueue::running(), 0, 10000);
}

void TestLogUpload::uploadsMessage_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<QByteArray>("kind");
    // Critical messages upload as type 2 and info messages as type 1; debug messages are written
    // to the log but not uploaded.
    QTest::newRow("critical, before login: kind 2, empty uid") << int(QtCriticalMsg) << 1 << QByteArray("2");
    QTest::newRow("info: kind 1") << int(QtInfoMsg) << 1 << QByteArray("1");
    QTest::newRow("debug: written, not uploaded") << int(QtDebugMsg) << 0 << QByteArray();
}

void TestLogUpload::uploadsMessage()
{
    QFETCH(int, type);
    QFETCH(int, uploads);
    QFETCH(QByteArray, kind);

    const QString message = QStringLiteral("上传失败 a&b");
    if (type == QtCriticalMsg)
        qCritical("%s", qUtf8Printable(message));
    else if (type == QtInfoMsg)
        qInfo("%s", qUtf8Printable(message));
    else
        qDebug("%s", qUtf8Printable(message));
    QCOMPARE(logLines().size(), 1);

    if (uploads == 0) {
        // Uploads are asynchronous, so this waits before asserting that nothing arrived.
        QTest::qWait(500);
        QCOMPARE(m_server.requests().size(), 0);
        return;
    }
    QTRY_COMPARE(m_server.requests().size(), 1);
    const TestRequest r = m_server.requests()[0];
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/v2.0/feedback/report"));
    // report is the logged text: the message, a blank, the time stamp in brackets.
    const QString line = logLines().constFirst();
    // The report is the log line minus its first word, up to and including the first blank.
    const QString report = line.mid(line.indexOf(QLatin1Char(' ')) + 1);
    QVERIFY(report.startsWith(message + QStringLiteral(" (")));
    // Fields go out in the order report, type, uid, with the report percent-encoded, so the "&" in
    // "a&b" can't split the form.
    QCOMPARE(r.body, "report=" + QUrl::toPercentEncoding(report) + "&type=" + kind + "&uid=");
}

void TestLogUpload::threadSendsFormInOrder()
{
    CUser::instance()->setUid(QStringLiteral("1001"));
    // The thread gets the text and type 2 directly, and the uid 1001 comes from CUser. In the
    // expected body, blanks become %20 and brackets and colons are encoded, as are the UTF-8
    // bytes.
    auto *thread = new CLogUploadThread(QStringLiteral("x y (2024-01-01 00:00:00 周一)"), 2);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    QTRY_COMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests()[0].body,
             QByteArray("report=x%20y%20%282024-01-01%2000%3A00%3A00%20%E5%91%A8%E4%B8%80%29&type=2&uid=1001"));
}

void TestLogUpload::burstIsBounded()
{
    // Reinstalled with 4 and 8, which the asserts below show to be the running and queued bounds.
    LogUploadQueue::install(4, 8);
    bool hold = true;
    // hold is captured by reference, so requests after it is cleared are answered at once.
    m_server.setHandler([&hold](const TestRequest &) {
        TestResponse r{200, "{}", {}};
        r.hang = hold;
        return r;
    });
    for (int i = 0; i < 50; ++i)
        qCritical("burst %d", i);
    QCOMPARE(logLines().size(), 50);

    QTRY_COMPARE(m_server.requests().size(), 4);
    QTest::qWait(500);
    QCOMPARE(m_server.requests().size(), 4);
    QCOMPARE(LogUploadQueue::running(), 4);
    QCOMPARE(LogUploadQueue::queued(), 8);

    hold = false;
    m_server.releaseHanging();
    QTRY_COMPARE(LogUploadQueue::running(), 0);
    // Four running and eight waiting were sent; the rest was dropped.
    QCOMPARE(m_server.requests().size(), 12);
    QVERIFY(m_server.maxOpenConnections() <= 4);
    // Restores the default bounds for later tests.
    LogUploadQueue::install();
}

void TestLogUpload::failingUploadNeverLogs()
{
    TestServer closed;
    QVERIFY(closed.start());
    // Points uploads at an address where nothing listens, so the upload fails.
    CConfig::instance()->setApiBase(closed.base());
    closed.close();

    qCritical("only line");
    QTRY_COMPARE(LogUploadQueue::running(), 0);
    QTest::qWait(200);
    // Only the critical line is in the log; the failed upload added nothing to it.
    QCOMPARE(logLines().size(), 1);
    QVERIFY(logLines().constFirst().startsWith(QStringLiteral("异常信息: only line (")));
}

QTEST_GUILESS_MAIN(TestLogUpload)
#include "test_logupload.moc"
