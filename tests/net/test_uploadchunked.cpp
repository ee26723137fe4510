// HttpAccess::uploadChunked on the wire: the chunk requests byte for byte,
// progress, which answers count as accepted, the 100 attempts, no redirects,
// and the stop flag during a long pause between attempts.
#include "client/core/cuser.h"
#include "client/core/loghandler.h"
#include "client/net/httpaccess.h"
#include "tests/support/testserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <atomic>

namespace {

// Chunk sizes below are multiples of this; the expectations in chunksOnTheWire show a 5 MiB file
// split into chunks of 2, 2 and 1 MiB.
const qint64 MiB = 1048576;

// Fills size bytes so that a shifted or swapped chunk no longer matches. i * 131 alone would
// repeat every 256 bytes. Xoring in i >> 9 changes it every 512 bytes, so the whole pattern
// repeats only every 128 KiB (256 * 512).
QByteArray content(qint64 size)
{
    // Left uninitialized because the loop writes every byte. The int cast holds for the 5 MiB used
    // here.
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 9));
    return data;
}

// Returns the whole log the LogHandler writes, or an empty string if it cannot be opened, so a
// contains() check then fails.
QString readLog()
{
    QFile f(LogHandler::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The form exactly as the upload server expects it, built independently of
// the client's code.
QByteArray expectedBody(const QByteArray &boundary, const QByteArray &name, const QByteArray &chunk, int chunks, int index)
{
    QByteArray b;
    // One plain field: the boundary line, a disposition header with no space after the semicolon,
    // an empty line, then the value and CRLF.
    auto part = [&](const char *field, const QByteArray &value) {
        b += "--" + boundary + "\r\n";
        b += QByteArray("Content-Disposition: form-data;name=\"") + field + "\"\r\n\r\n";
        b += value + "\r\n";
    };
    // The order is fixed and id and name both carry the file name. size is the chunk's own length,
    // not the file's: 1048576 for the last chunk of a 5 MiB file.
    part("id", name);
    part("name", name);
    part("type", "application/octet-stream");
    part("size", QByteArray::number(chunk.size()));
    part("chunks", QByteArray::number(chunks));
    part("chunk", QByteArray::number(index));
    // The file part alone carries a filename and its own Content-Type, and holds the raw chunk
    // bytes.
    b += "--" + boundary + "\r\n";
    b += "Content-Disposition: form-data;name=\"file\";filename=\"" + name + "\"\r\n";
    b += "Content-Type: application/octet-stream\r\n\r\n";
    b += chunk + "\r\n";
    // The closing delimiter adds the trailing "--" to the same boundary.
    b += "--" + boundary + "--\r\n";
    return b;
}

// Status defaults to 200 and no headers are set. The body goes out as given, even when it is not
// JSON.
TestResponse json(const QByteArray &body, int status = 200)
{
    TestResponse r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

class TestUploadChunked : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The package files are written into this directory, so the whole class stops here if the
        // variable is unset.
        m_dir = qEnvironmentVariable("SKYREND_TEST_TMP");
        QVERIFY(!m_dir.isEmpty());
        // Installed before any upload so the log lines checked later are written.
        LogHandler::install();
        QVERIFY(m_server.start());
        // The uid holds a space, & and =, so chunksOnTheWire can check that it reaches the query
        // as one percent-encoded value.
        CUser::instance()->setUid(QStringLiteral("u 7&x=1"));
    }
    void init()
    {
        // The server lives for the whole class. Clearing its requests and restoring a handler that
        // accepts every chunk with code 1 makes each test count only its own requests.
        m_server.clearRequests();
        m_server.setHandler([](const TestRequest &) { return json("{\"code\":1}"); });
    }

    void chunksOnTheWire()
    {
        // 5 MiB: chunks of 2, 2 and 1 MiB, progress 0, 40, 80.
        const QByteArray data = content(5 * MiB);
        const QString path = writePackage(QStringLiteral("pkg_5.zip"), data);
        HttpAccess http;
        QList<int> progress;
        // OnProgress gives the share of the file sent before a chunk: 0/5, 2/5 and 4/5 of 5 MiB
        // give 0, 40 and 80. No 100 follows the last chunk.
        connect(&http, &HttpAccess::OnProgress, this, [&](int percent, bool *) { progress << percent; });
        QVERIFY(http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        QCOMPARE(progress, (QList<int>{0, 40, 80}));

        const QList<TestRequest> requests = m_server.requests();
        QCOMPARE(requests.size(), 3);
        // The boundary is read from the first request and then required, unchanged, on every later
        // one.
        const QByteArray type = requests.first().header("content-type");
        QVERIFY2(type.startsWith("multipart/form-data;boundary={"), type.constData());
        const QByteArray boundary = type.mid(int(strlen("multipart/form-data;boundary=")));
        // A braced 36-character run of lowercase hex digits and hyphens.
        QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}$")).match(QString::fromLatin1(boundary)).hasMatch());
        const qint64 sizes[] = {2 * MiB, 2 * MiB, 1 * MiB};
        qint64 offset = 0;
        for (int i = 0; i < 3; ++i) {
            const TestRequest &r = requests.at(i);
            QCOMPARE(r.method, QByteArray("POST"));
            // The uid is percent-encoded, chunks is the total count and chunk is the index from 0.
            QCOMPARE(r.target, QByteArray("/file_upload?uid=u%207%26x%3D1&chunks=3&chunk=") + QByteArray::number(i));
            QCOMPARE(r.header("content-type"), type); // one boundary for the whole upload
            QCOMPARE(r.header("connection").toLower(), QByteArray("keep-alive"));
            // Neither authorization nor appver headers go out with chunk uploads.
            QVERIFY(!r.hasHeader("authorization"));
            QVERIFY(!r.hasHeader("appver"));
            // offset walks 0, 2 MiB, 4 MiB, so each body is compared with exactly the bytes of its
            // own chunk.
            const QByteArray chunk = data.mid(int(offset), int(sizes[i]));
            QVERIFY2(r.body == expectedBody(boundary, "pkg_5.zip", chunk, 3, i), qPrintable(QStringLiteral("chunk %1").arg(i)));
            offset += sizes[i];
        }
    }

    // Each row is an answer that counts as refused. The only accepted answer here is the one init
    // installs: status 200 with code the number 1. The text "1" or a 500 status with code 1 both
    // fail.
    void answersThatAreNotAccepted_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("code 0") << 200 << QByteArray("{\"code\":0}");
        QTest::newRow("no code") << 200 << QByteArray("{\"msg\":\"ok\"}");
        QTest::newRow("code as text") << 200 << QByteArray("{\"code\":\"1\"}");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>");
        QTest::newRow("empty") << 200 << QByteArray();
        QTest::newRow("empty object") << 200 << QByteArray("{}");
        QTest::newRow("status 500") << 500 << QByteArray("{\"code\":1}");
    }
    void answersThatAreNotAccepted()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, refusal);
        // Chunk 1 of 2 is refused twice, then accepted: three POSTs of
        // chunk 1, logged with the attempt number.
        const QString path = writePackage(QStringLiteral("pkg_r.zip"), content(3 * MiB));
        int chunk1 = 0;
        m_server.setHandler([&](const TestRequest &r) {
            // A 3 MiB file makes two chunks, and the target of the second ends with chunk=1. Its
            // first two attempts are refused, so the server sees chunk 0 once and chunk 1 three
            // times, four requests in all.
            if (r.target.endsWith("chunk=1") && ++chunk1 <= 2)
                return json(refusal, status);
            return json("{\"code\":1}");
        });
        HttpAccess http;
        // Short pauses, so that the two retries do not slow the test.
        http.setRetryPause(1, 5);
        QVERIFY(http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        QCOMPARE(chunk1, 3);
        QCOMPARE(m_server.requests().size(), 4);
        const QString log = readLog();
        // The marker carries the chunk counted from 1 (index 1 appears as 2) and the attempt count
        // after two refusals.
        QVERIFY2(log.contains(QStringLiteral("[分片:2,重试次数：2]")), qPrintable(log.right(600)));
    }

    void alwaysRefusedEndsAfterHundredAttempts()
    {
        const QString path = writePackage(QStringLiteral("pkg_a.zip"), content(3 * MiB));
        m_server.setHandler([](const TestRequest &r) {
            // The refusal carries %2%3 and 600 x characters, to check that the log line neither
            // fills in placeholders nor keeps the whole answer.
            return r.target.endsWith("chunk=0") ? json("{\"code\":0,\"msg\":\"%2%3" + QByteArray(600, 'x') + "\"}")
                                                : json("{\"code\":1}");
        });
        HttpAccess http;
        // No pause, so the 100 attempts run back to back.
        http.setRetryPause(0, 0);
        QList<int> progress;
        connect(&http, &HttpAccess::OnProgress, this, [&](int percent, bool *) { progress << percent; });
        QVERIFY(!http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        // All 100 attempts go to chunk 0; the upload gives up without ever reaching chunk 1.
        QCOMPARE(m_server.requests().size(), 100);
        for (const TestRequest &r : m_server.requests())
            QVERIFY(r.target.endsWith("chunk=0"));
        // Empty because OnProgress fires only after a chunk is accepted. receiverStopsAfterChunk
        // relies on the same order.
        QVERIFY(progress.isEmpty());
        // The server's answer is cut in the log line.
        const QString log = readLog();
        QVERIFY(log.contains(QStringLiteral("重试次数：100]")));
        // Placeholders in the answer stay as they came.
        QVERIFY(log.contains(QStringLiteral("上传临时服务器失败:{\"code\":0,\"msg\":\"%2%3xxx")));
        // No run of 300 x characters is left, so the logged answer is cut below that length.
        QVERIFY(!log.contains(QString(300, QLatin1Char('x'))));
    }

    void redirectIsNotFollowed()
    {
        const QString path = writePackage(QStringLiteral("pkg_d.zip"), content(1000));
        int redirected = 0;
        m_server.setHandler([&](const TestRequest &r) {
            if (r.target.startsWith("/elsewhere")) {
                ++redirected;
                return json("{\"code\":1}");
            }
            // Every request outside /elsewhere gets a 307 with a Location header. The code 1 in
            // its body does not make it accepted.
            TestResponse moved = json("{\"code\":1}", 307);
            moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
            return moved;
        });
        HttpAccess http;
        http.setRetryPause(0, 0);
        // The 1000 bytes make one chunk. With the redirect not followed, each 307 counts as a
        // refusal until the 100 attempts run out.
        QVERIFY(!http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        QCOMPARE(redirected, 0);
        QCOMPARE(m_server.requests().size(), 100);
    }

    void receiverStopsAfterChunk()
    {
        const QString path = writePackage(QStringLiteral("pkg_s.zip"), content(5 * MiB));
        HttpAccess http;
        // Setting the flag after chunk 0 is accepted ends the upload with false, so chunks 1 and 2
        // are never sent.
        connect(&http, &HttpAccess::OnProgress, this, [](int, bool *stop) { *stop = true; });
        QVERIFY(!http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        QCOMPARE(m_server.requests().size(), 1);
    }

    void stopFlagEndsThePause()
    {
        // Refused for ever with the production pause (0.5 s growing to 10 s):
        // the flag ends the wait, not the hundredth attempt.
        const QString path = writePackage(QStringLiteral("pkg_p.zip"), content(1000));
        m_server.setHandler([](const TestRequest &) { return json("{\"code\":0}"); });
        // A std::atomic_bool is passed to the client by pointer, so the client can read its value
        // when the timer sets it during the upload.
        std::atomic_bool stop{false};
        HttpAccess http;
        http.setStopFlag(&stop);
        // This timer can fire only if the test thread's event loop runs inside uploadChunked.
        QTimer::singleShot(2500, this, [&] { stop = true; });
        QElapsedTimer took;
        took.start();
        QVERIFY(!http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        // Allows 5 s after the flag is set for the current wait or request to end.
        QVERIFY2(took.elapsed() < 2500 + 5000, qPrintable(QString::number(took.elapsed())));
        // With pauses growing from 0.5 s, no more than four attempts fit before the flag is set at
        // 2.5 s.
        QVERIFY(m_server.requests().size() <= 4);
    }

    void stopFlagEndsAHangingRequest()
    {
        const QString path = writePackage(QStringLiteral("pkg_h.zip"), content(1000));
        // The server holds every request open without answering.
        m_server.setHandler([](const TestRequest &) {
            TestResponse r;
            r.hang = true;
            return r;
        });
        std::atomic_bool stop{false};
        HttpAccess http;
        http.setStopFlag(&stop);
        // The flag is set while the single request still hangs, so it must end that request, not a
        // pause.
        QTimer::singleShot(500, this, [&] { stop = true; });
        QElapsedTimer took;
        took.start();
        QVERIFY(!http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        QVERIFY(took.elapsed() < 20000); // far below the 60 s stall limit
        QCOMPARE(m_server.requests().size(), 1);
        // Lets the held connection go so it does not reach later tests.
        m_server.releaseHanging();
    }

    void stalledAttemptIsRetried()
    {
        const QString path = writePackage(QStringLiteral("pkg_t.zip"), content(1000));
        int seen = 0;
        m_server.setHandler([&](const TestRequest &) {
            TestResponse r = json("{\"code\":1}");
            // Only the first request hangs; the second is answered at once.
            r.hang = ++seen == 1;
            return r;
        });
        HttpAccess http;
        // A short stall limit turns the hanging first attempt into a failed one that is retried.
        // That gives two requests and true.
        http.setStallLimit(300);
        http.setRetryPause(0, 0);
        QVERIFY(http.uploadChunked(path, m_server.base() + QStringLiteral("/file_upload")));
        QCOMPARE(m_server.requests().size(), 2);
        m_server.releaseHanging();
    }

    void emptyAndMissingFiles()
    {
        HttpAccess http;
        const QString empty = writePackage(QStringLiteral("pkg_e.zip"), QByteArray());
        // An empty file counts as uploaded without sending any request.
        QVERIFY(http.uploadChunked(empty, m_server.base() + QStringLiteral("/file_upload")));
        // A missing file fails before any request and logs the open failure checked below.
        QVERIFY(!http.uploadChunked(m_dir + QStringLiteral("/missing.zip"), m_server.base() + QStringLiteral("/file_upload")));
        QCOMPARE(m_server.requests().size(), 0);
        QVERIFY(readLog().contains(QStringLiteral("文件打开失败:")));
    }

private:
    // Returns the path, or an empty string when the file cannot be created. WriteOnly truncates
    // any earlier file of that name.
    QString writePackage(const QString &name, const QByteArray &data)
    {
        const QString path = m_dir + QLatin1Char('/') + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(data);
        return path;
    }

    TestServer m_server;
    QString m_dir;
};

// A QCoreApplication without widgets still runs the event loop that the timers above need.
QTEST_GUILESS_MAIN(TestUploadChunked)
#include "test_uploadchunked.moc"
