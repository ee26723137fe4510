// The bulk-transfer engine against tiny servers on 127.0.0.1: the TLS rules
// (extra CA, API host name for the resolved address), redirects, the stall
// and body limits, cancelling, progress pacing, and a file range sent as a
// PUT body from a worker thread. The resume table is exercised through
// DownLoadManager (test_downloadmanager).

#include "client/core/cconfig.h"
#include "client/net/transferengine.h"
#include "tests/support/testserver.h"

#include <memory>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// Upper bound for every QTRY wait. Each wait ends as soon as its condition holds.
constexpr int Wait = 30000;

// done is set only by the finish callback, so a cancelled transfer leaves it false.
struct Outcome
{
    bool done = false;
    TransferResult result;
    QList<TransferProgress> progress;
};

// Starts a transfer with callbacks into `outcome` on this thread.
quint64 startInto(const TransferRequest &request, QObject *context, Outcome *outcome)
{
    // The callbacks write through a raw pointer, so outcome and context must outlive the transfer.
    // The returned id is what cancel() takes.
    return TransferEngine::instance().start(
        request, context, [outcome](const TransferProgress &p) { outcome->progress.append(p); },
        [outcome](const TransferResult &r) {
            outcome->result = r;
            outcome->done = true;
        });
}

// A missing file and an empty file both read as an empty array.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The certificates live under m_dir, which removes its files when the test object is destroyed.
class TestTransferEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tlsRules_data();
    void tlsRules();
    void redirects_data();
    void redirects();
    void neverFromHttpsToHttp();
    void limits_data();
    void limits();
    void cancelKeepsWhatArrived();
    void progressAtMostEvery100ms();
    void putsFileRangeFromWorker();
    void stopFlagEndsBlockingRun();

private:
    std::unique_ptr<TlsRuleTable> m_tls;
    QTemporaryDir m_dir;
};

void TestTransferEngine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tls = std::make_unique<TlsRuleTable>(m_dir.filePath(QStringLiteral("certs")));
    QVERIFY(m_tls->ok());
}

void TestTransferEngine::tlsRules_data()
{
    TlsRuleTable::addRows();
}

void TestTransferEngine::tlsRules()
{
    TestServer server;
    bool started = false;
    // The row table is shared with the HttpAccess TLS test. accepted tells whether this row's
    // certificate setup should pass the handshake.
    const bool accepted = m_tls->startRow(server, &started);
    QVERIFY(started);
    server.setHandler([](const TestRequest &) { return TestResponse {200, "package", {}}; });

    const QString file = m_dir.filePath(QStringLiteral("tls.zip"));
    // Removing the file first means readFile() sees only this row's download.
    QFile::remove(file);
    TransferRequest request;
    request.url = QUrl(server.base() + QStringLiteral("/p.zip"));
    request.downloadPath = file;
    Outcome outcome;
    QObject context;
    startInto(request, &context, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done, Wait);
    QCOMPARE(outcome.result.ok(), accepted);
    // A refused handshake never gets as far as the request.
    QCOMPARE(server.requests().size(), accepted ? 1 : 0);
    if (accepted) {
        QCOMPARE(readFile(file), QByteArray("package"));
        // The Host header names what the URL named, as Qt's requests do.
        QCOMPARE(server.requests().constFirst().header("host"), QUrl(server.base()).authority().toUtf8());
    } else {
        QCOMPARE(outcome.result.error, TransferResult::Error::Tls);
        QCOMPARE(outcome.result.errorName, QByteArray("SslHandshakeFailedError"));
    }
}

void TestTransferEngine::redirects_data()
{
    QTest::addColumn<bool>("follow");
    // "other" is a second TestServer on another port, so it is a different origin.
    QTest::addColumn<QString>("target"); // "same", "other" (another port) or an absolute URL
    QTest::addColumn<bool>("credentials"); // an Authorization header goes with the request
    QTest::addColumn<bool>("reached"); // the file comes from the redirect's target

    QTest::newRow("not followed unless asked") << false << "same" << false << false;
    QTest::newRow("same origin") << true << "same" << false << true;
    QTest::newRow("other origin, nothing to protect") << true << "other" << false << true;
    // A cross-origin redirect that would carry an Authorization header is refused, while a
    // same-origin one is followed.
    QTest::newRow("other origin, with credentials") << true << "other" << true << false;
    QTest::newRow("same origin, with credentials") << true << "same" << true << true;
    QTest::newRow("not a web address") << true << "file:///etc/passwd" << false << false;
}

void TestTransferEngine::redirects()
{
    QFETCH(bool, follow);
    QFETCH(QString, target);
    QFETCH(bool, credentials);
    QFETCH(bool, reached);

    TestServer first, other;
    QVERIFY(first.start());
    QVERIFY(other.start());
    // "same" gives a relative path on the first server, "other" an absolute URL on the second, and
    // anything else the row's own URL.
    const QByteArray location = target == QLatin1String("same") ? QByteArray("/moved.zip")
        : target == QLatin1String("other")                      ? other.base().toUtf8() + "/moved.zip"
                                                                : target.toUtf8();
    // Both servers share this handler: /moved.zip serves "moved", and every other path redirects.
    const auto handler = [location](const TestRequest &request) {
        if (request.target.startsWith("/moved.zip"))
            return TestResponse {200, "moved", {}};
        TestResponse r {302, "see elsewhere", {}};
        r.headers.append({"Location", location});
        return r;
    };
    first.setHandler(handler);
    other.setHandler(handler);

    const QString file = m_dir.filePath(QStringLiteral("redirect.zip"));
    QFile::remove(file);
    TransferRequest request;
    request.url = QUrl(first.base() + QStringLiteral("/p.zip"));
    request.downloadPath = file;
    request.followRedirects = follow;
    if (credentials)
        request.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer secret")));
    Outcome outcome;
    QObject context;
    startInto(request, &context, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done, Wait);
    QCOMPARE(outcome.result.ok(), reached);
    if (reached) {
        QCOMPARE(readFile(file), QByteArray("moved"));
    } else {
        QCOMPARE(outcome.result.error, TransferResult::Error::Refused);
        // The redirect's own body is never taken for the file.
        QVERIFY(readFile(file).isEmpty());
        // For the "same" rows the second server is never a target, so this holds there anyway. It
        // matters for the cross-origin refusal.
        QVERIFY(other.requests().isEmpty());
    }
}

void TestTransferEngine::neverFromHttpsToHttp()
{
    // The extra CA lets the "address only" certificate pass, so the refusal below can only come
    // from the downgrade to http, even though followRedirects is set.
    writeTestConfig({{QStringLiteral("security/extraCaFile"), m_tls->caFile()}});
    TestServer secure, plain;
    QVERIFY(
        secure.start(m_tls->cert(QStringLiteral("address only")).certificate, m_tls->cert(QStringLiteral("address only")).key));
    QVERIFY(plain.start());
    const QByteArray location = plain.base().toUtf8() + "/moved.zip";
    secure.setHandler([location](const TestRequest &) {
        TestResponse r {302, QByteArray(), {}};
        r.headers.append(qMakePair(QByteArray("Location"), location));
        return r;
    });
    plain.setHandler([](const TestRequest &) { return TestResponse {200, "moved", {}}; });

    TransferRequest request;
    request.url = QUrl(secure.base() + QStringLiteral("/p.zip"));
    request.downloadPath = m_dir.filePath(QStringLiteral("downgrade.zip"));
    request.followRedirects = true;
    Outcome outcome;
    QObject context;
    startInto(request, &context, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done, Wait);
    QCOMPARE(outcome.result.error, TransferResult::Error::Refused);
    QCOMPARE(secure.requests().size(), 1);
    QVERIFY(plain.requests().isEmpty());
}

void TestTransferEngine::limits_data()
{
    QTest::addColumn<QString>("answer");
    // The error is stored as int because that is how the data column holds it.
    QTest::addColumn<int>("error");

    QTest::newRow("stalled after the headers") << "stall" << int(TransferResult::Error::Stalled);
    QTest::newRow("never answers") << "hang" << int(TransferResult::Error::Stalled);
    QTest::newRow("announced over the limit") << "large" << int(TransferResult::Error::TooLarge);
    QTest::newRow("endless body") << "endless" << int(TransferResult::Error::TooLarge);
    QTest::newRow("cut short") << "truncated" << int(TransferResult::Error::Network);
    QTest::newRow("error status") << "503" << int(TransferResult::Error::Refused);
}

void TestTransferEngine::limits()
{
    QFETCH(QString, answer);
    QFETCH(int, error);

    TestServer server;
    QVERIFY(server.start());
    server.setHandler([answer](const TestRequest &) {
        // The default 5000-byte body is under bodyLimit 10000. The large body of 20000 bytes is
        // over it, an endless body eventually passes it, and stall and hang outlast stallMs 500.
        TestResponse r {200, QByteArray(5000, 'x'), {}};
        r.stallAfterHeaders = answer == QLatin1String("stall");
        r.hang = answer == QLatin1String("hang");
        r.endless = answer == QLatin1String("endless");
        r.truncateAfter = answer == QLatin1String("truncated") ? 100 : -1;
        if (answer == QLatin1String("large"))
            r.body = QByteArray(20000, 'x');
        if (answer == QLatin1String("503"))
            r.status = 503;
        return r;
    });
    const QString file = m_dir.filePath(QStringLiteral("limits.zip"));
    TransferRequest request;
    request.url = QUrl(server.base() + QStringLiteral("/p.zip"));
    request.downloadPath = file;
    request.stallMs = 500;
    request.bodyLimit = 10000;
    Outcome outcome;
    QObject context;
    startInto(request, &context, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done, Wait);
    QCOMPARE(int(outcome.result.error), error);
    QVERIFY(!outcome.result.errorText.isEmpty());
    // Called on every row, after the outcome is in and before the server goes out of scope.
    server.releaseHanging();
}

void TestTransferEngine::cancelKeepsWhatArrived()
{
    TestServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestRequest &) {
        TestResponse r;
        r.trickleMs = 2;
        return r;
    });
    const QString file = m_dir.filePath(QStringLiteral("cancel.zip"));
    TransferRequest request;
    request.url = QUrl(server.base() + QStringLiteral("/p.zip"));
    request.downloadPath = file;
    Outcome outcome;
    QObject context;
    const quint64 id = startInto(request, &context, &outcome);
    // The test waits until at least 10 bytes have been reported, so some data is on disk before
    // cancelling.
    QTRY_VERIFY_WITH_TIMEOUT(!outcome.progress.isEmpty() && outcome.progress.last().received >= 10, Wait);
    TransferEngine::instance().cancel(id);
    // Everything received is on disk once cancel() returns, and it stays so.
    const qint64 kept = QFileInfo(file).size();
    QVERIFY(kept >= outcome.progress.last().received);
    QTest::qWait(200);
    QCOMPARE(QFileInfo(file).size(), kept);
    // cancel() never calls the finish callback, so done stays false.
    QVERIFY(!outcome.done);
}

void TestTransferEngine::progressAtMostEvery100ms()
{
    TestServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestRequest &) {
        TestResponse r;
        r.trickleMs = 1;
        return r;
    });
    TransferRequest request;
    request.url = QUrl(server.base() + QStringLiteral("/p.zip"));
    request.downloadPath = m_dir.filePath(QStringLiteral("progress.zip"));
    Outcome outcome;
    QObject context;
    QElapsedTimer clock;
    clock.start();
    const quint64 id = startInto(request, &context, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.progress.size() >= 5, Wait);
    TransferEngine::instance().cancel(id);
    const qint64 elapsed = clock.elapsed();
    // A report per byte would be hundreds; the pace allows one per 100 ms.
    QVERIFY2(outcome.progress.size() <= elapsed / TransferEngine::ProgressIntervalMs + 1,
        qPrintable(QStringLiteral("%1 reports in %2 ms").arg(outcome.progress.size()).arg(elapsed)));
    for (int i = 1; i < outcome.progress.size(); ++i)
        QVERIFY(outcome.progress.at(i).received >= outcome.progress.at(i - 1).received);
}

void TestTransferEngine::putsFileRangeFromWorker()
{
    QByteArray content;
    // Byte i is 'a' + i % 23, so a range read from the wrong offset mismatches unless the shift is
    // a multiple of 23.
    for (int i = 0; i < 300000; ++i)
        content.append(char('a' + i % 23));
    const QString source = m_dir.filePath(QStringLiteral("package.zip"));
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();

    TestServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestRequest &) {
        TestResponse r {200, "<ok/>", {}};
        r.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"ABC\"")));
        return r;
    });
    TransferRequest request;
    request.url = QUrl(server.base() + QStringLiteral("/models/1/x.zip?partNumber=2&uploadId=U"));
    request.method = "PUT";
    request.headers = {{"Host", "bucket.storage.test"}, {"Content-Type", "application/octet-stream"}};
    request.uploadPath = source;
    // The body must be bytes 100000 to 249999 of the file, with content-length 150000.
    request.uploadOffset = 100000;
    request.uploadLength = 150000;

    // The blocking form waits; the server answers on this thread meanwhile.
    TransferResult result;
    bool finished = false;
    QList<TransferProgress> seen;
    // run() blocks on the worker while this thread spins in QTRY, which keeps the test server's
    // events processed.
    std::thread worker([&] {
        result = TransferEngine::instance().run(request, nullptr, [&seen](const TransferProgress &p) { seen << p; });
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished, Wait);
    worker.join();
    QVERIFY2(result.ok(), qPrintable(result.errorText));
    QCOMPARE(result.status, 200);
    // The lookup "etag" finds the server's "ETag", so header names are matched without regard to
    // case.
    QCOMPARE(result.header("etag"), QByteArray("\"ABC\""));
    QCOMPARE(result.body, QByteArray("<ok/>"));
    QCOMPARE(server.requests().size(), 1);
    const TestRequest sent = server.requests().constFirst();
    QCOMPARE(sent.method, QByteArray("PUT"));
    QCOMPARE(sent.target, QByteArray("/models/1/x.zip?partNumber=2&uploadId=U"));
    QCOMPARE(sent.header("host"), QByteArray("bucket.storage.test"));
    QCOMPARE(sent.header("content-length"), QByteArray("150000"));
    // The PUT goes out without an Expect header.
    QVERIFY(!sent.hasHeader("expect"));
    QVERIFY(sent.body == content.mid(100000, 150000));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().sent, qint64(150000));
}

void TestTransferEngine::stopFlagEndsBlockingRun()
{
    TestServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestRequest &) {
        TestResponse r;
        r.hang = true;
        return r;
    });
    TransferRequest request;
    request.url = QUrl(server.base() + QStringLiteral("/p.zip"));
    std::atomic_bool stop {false};
    TransferResult result;
    std::atomic_bool finished {false};
    std::thread worker([&] {
        // run() polls the stop flag. Setting it after the request has arrived ends the blocking
        // run as Cancelled, even though the server never answers.
        result = TransferEngine::instance().run(request, &stop);
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, Wait);
    stop = true;
    QTRY_VERIFY_WITH_TIMEOUT(finished, Wait);
    worker.join();
    QCOMPARE(result.error, TransferResult::Error::Cancelled);
    // Frees the server's hanging request before the server goes out of scope.
    server.releaseHanging();
}

QTEST_GUILESS_MAIN(TestTransferEngine)
#include "test_transferengine.moc"
