// The package GET of DownLoadManager against a tiny server: how each answer
// to "Range: bytes=<temp size>-" ends (final file, temporary file, the
// signal), the request itself (no token, identity encoding), pause and
// resume, and the refusals that need no server.

#include "client/download/downloadmanager.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// This is the timeout in milliseconds for every QTRY wait in this file.
constexpr int Wait = 30000;

// The bytes come from a fixed-seed xorshift generator, so each call with the same size returns the
// same bytes. A resumed file built from a prefix and a served suffix therefore hashes like the
// whole, and a body taken from a wrong offset hashes differently.
QByteArray package(int size)
{
    QByteArray out;
    out.reserve(size);
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.append(char(x & 0xff));
    }
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // An unreadable or missing file yields an empty array, whose hash never equals that of the
    // 300000-byte package.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // The result is true only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray sha(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rangeAnswers_data();
    void rangeAnswers();
    void pauseKeepsTempAndResumes();
    void existingFileFinishesAtOnce();
    void onlyWebAddresses_data();
    void onlyWebAddresses();

private:
    // Runs one download to its end; true when it finished.
    bool runToEnd(DownLoadManager &manager, const QUrl &url, const QString &file);

    QByteArray m_body;
};

void TestDownloadManager::initTestCase()
{
    // The type is registered so that signals carrying a CModelDownTask can be queued and recorded
    // by QSignalSpy.
    qRegisterMetaType<CModelDownTask>("CModelDownTask");
    // The package is 300000 bytes, which matches the "/300000" total in every Content-Range of the
    // data rows.
    m_body = package(300000);
}

bool TestDownloadManager::runToEnd(DownLoadManager &manager, const QUrl &url, const QString &file)
{
    QSignalSpy done(&manager, &DownLoadManager::signalDownFinished);
    QSignalSpy failed(&manager, &DownLoadManager::signalDownloadError);
    CModelDownTask task;
    task.taskId = QStringLiteral("800001");
    manager.start(url, file, task);
    // start() may report its outcome synchronously, as the refusal and existing-file tests show,
    // so the spies are checked before waiting. QTRY macros return from the enclosing function on
    // failure, which is why the wait sits inside a void lambda instead of this bool function.
    if (done.isEmpty() && failed.isEmpty())
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), Wait); }();
    // Exactly one outcome.
    return done.size() == 1 && failed.isEmpty();
}

void TestDownloadManager::rangeAnswers_data()
{
    // Each row sets the temporary file's size, the answer's status, Content-Range, body offset and
    // cut point, and whether the download must finish.
    QTest::addColumn<int>("onDisk");         // bytes of the temporary file before the start
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("bodyFrom");       // the answer's body is m_body from here
    QTest::addColumn<int>("truncateAfter");
    QTest::addColumn<bool>("finishes");

    const QByteArray size = "/300000";
    // Here 120000 bytes are on disk, the Range asks for "bytes=120000-", and the 180000 served
    // bytes append to make exactly 300000.
    QTest::newRow("206 right range") << 120000 << 206 << ("bytes 120000-299999" + size) << 120000 << -1 << true;
    // The server claims to start one byte early at 119999, so appending would misplace every byte,
    // and the download must fail.
    QTest::newRow("206 wrong start") << 120000 << 206 << ("bytes 119999-299999" + size) << 119999 << -1 << false;
    QTest::newRow("206 cut short") << 120000 << 206 << ("bytes 120000-299999" + size) << 120000 << 5000 << false;
    QTest::newRow("206 without Content-Range") << 120000 << 206 << QByteArray() << 120000 << -1 << false;
    // A 200 carries the whole body from offset 0, so it must replace the 120000-byte part instead
    // of being appended to it.
    QTest::newRow("200 whole body over a part") << 120000 << 200 << QByteArray() << 0 << -1 << true;
    QTest::newRow("200 cut short") << 120000 << 200 << QByteArray() << 0 << 70000 << false;
    // The temporary file already holds all 300000 bytes, so the Range starts past the end, and a
    // 416 naming /300000 completes the download without a body.
    QTest::newRow("416 at the end") << 300000 << 416 << QByteArray("bytes */300000") << -1 << -1 << true;
    // The 416 names a total of 300000 while only 120000 bytes are on disk, so the sizes disagree
    // and the download fails.
    QTest::newRow("416 other size") << 120000 << 416 << QByteArray("bytes */300000") << -1 << -1 << false;
    QTest::newRow("503") << 120000 << 503 << QByteArray() << -1 << -1 << false;
    QTest::newRow("nothing on disk, 206 from 0") << 0 << 206 << ("bytes 0-299999" + size) << 0 << -1 << true;
}

void TestDownloadManager::rangeAnswers()
{
    QFETCH(int, onDisk);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, bodyFrom);
    QFETCH(int, truncateAfter);
    QFETCH(bool, finishes);

    QTemporaryDir dir;
    // The final name has non-ASCII characters and sits in a subfolder, and the temporary file
    // beside it is that name plus "_tmp".
    const QString file = dir.filePath(QStringLiteral("sub/客厅_2024.zip"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
    if (onDisk > 0)
        QVERIFY(writeFile(file + QStringLiteral("_tmp"), m_body.left(onDisk)));

    TestServer server;
    QVERIFY(server.start());
    TestResponse answer;
    answer.status = status;
    // A negative bodyFrom marks the rows with no package body, which get a small error body
    // instead.
    answer.body = bodyFrom >= 0 ? m_body.mid(bodyFrom) : QByteArray("<Error/>");
    answer.truncateAfter = truncateAfter;
    if (!contentRange.isEmpty())
        answer.headers.append({"Content-Range", contentRange});
    // The handler copies answer by value, so it stays valid after this function's locals change.
    server.setHandler([answer](const TestRequest &) { return answer; });

    DownLoadManager manager;
    manager.setResume(true);
    QCOMPARE(runToEnd(manager, QUrl(server.base() + QStringLiteral("/models/800001.zip?token=secret")), file), finishes);

    // Exactly one request is allowed, so no outcome may be reached through a retry.
    QCOMPARE(server.requests().size(), 1);
    const TestRequest request = server.requests().constFirst();
    // The Range is built from the on-disk size, so the "nothing on disk" row must send "bytes=0-".
    QCOMPARE(request.header("range"), QByteArray("bytes=") + QByteArray::number(onDisk) + "-");
    QCOMPARE(request.header("accept-encoding"), QByteArray("identity"));
    QVERIFY(!request.hasHeader("authorization"));
    QVERIFY(!request.hasHeader("appver"));

    if (finishes) {
        QCOMPARE(sha(readFile(file)), sha(m_body));
    } else {
        QVERIFY(!QFile::exists(file));
        QVERIFY2(!manager.lastError().isEmpty(), "a failure says why");
    }
    // Gone either way: renamed, or removed so the next try starts at 0.
    QVERIFY(!QFile::exists(file + QStringLiteral("_tmp")));
    // The manager must be idle after either outcome, not merely have emitted a signal.
    QVERIFY(manager.isIdle());
}

void TestDownloadManager::pauseKeepsTempAndResumes()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.zip"));
    TestServer server;
    QVERIFY(server.start());
    // The first answer trickles (a byte at a time, no end); the second
    // serves the range that was asked for.
    int calls = 0;
    const QByteArray body = m_body;
    server.setHandler([&calls, body](const TestRequest &request) {
        TestResponse r;
        // The first answer is a 200 that trickles with no end, so the download is still running
        // when it is paused.
        if (calls++ == 0) {
            r.status = 200;
            r.trickleMs = 5;
            return r;
        }
        const QByteArray range = request.header("range");
        // This strips "bytes=" (6 characters) and the trailing "-". For example, "bytes=37-" has
        // size 9, so mid(6, 2) gives "37".
        const int from = range.mid(6, range.size() - 7).toInt();
        r.status = 206;
        r.body = body.mid(from);
        r.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + "-299999/300000"});
        return r;
    });
    DownLoadManager manager;
    manager.setResume(true);
    QSignalSpy failed(&manager, &DownLoadManager::signalDownloadError);
    QSignalSpy done(&manager, &DownLoadManager::signalDownFinished);
    manager.start(QUrl(server.base() + QStringLiteral("/p.zip")), file, CModelDownTask());
    const QString tmp = file + QStringLiteral("_tmp");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() >= 20, Wait);
    manager.pause();
    // pause() must leave the manager idle at once, without waiting on the event loop.
    QVERIFY(manager.isIdle());
    const qint64 kept = QFileInfo(tmp).size();
    // Trickled bytes are "e"/"x" filler, not the package: replace them with
    // the package's own first bytes so the resumed file can be compared.
    QVERIFY(writeFile(tmp, m_body.left(int(kept))));
    // After 100 ms the size must still equal kept, which shows that no write arrived after
    // pause().
    QTest::qWait(100);
    QCOMPARE(QFileInfo(tmp).size(), kept);
    QVERIFY(failed.isEmpty());

    // The resumed request must ask from kept, the size after the overwrite, and the served suffix
    // then completes the real package.
    manager.resume();
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), Wait);
    QCOMPARE(done.size(), 1);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().at(1).header("range"), "bytes=" + QByteArray::number(kept) + "-");
    QCOMPARE(sha(readFile(file)), sha(m_body));
}

void TestDownloadManager::existingFileFinishesAtOnce()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("done.zip"));
    // The final file already exists, so start() must report done at once (the spy is read without
    // waiting) and leave its "PK" content alone.
    QVERIFY(writeFile(file, "PK"));
    DownLoadManager manager;
    QSignalSpy done(&manager, &DownLoadManager::signalDownFinished);
    // No server: a request would fail.
    manager.start(QUrl(QStringLiteral("http://127.0.0.1:9/x.zip")), file, CModelDownTask());
    QCOMPARE(done.size(), 1);
    QVERIFY(manager.isIdle());
    QCOMPARE(readFile(file), QByteArray("PK"));
}

// Each row is refused before any request: a file scheme, an ftp scheme and an http address with no
// host.
void TestDownloadManager::onlyWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x.zip");
    QTest::newRow("no host") << QStringLiteral("http:///x.zip");
}

void TestDownloadManager::onlyWebAddresses()
{
    QFETCH(QString, url);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.zip"));
    DownLoadManager manager;
    QSignalSpy failed(&manager, &DownLoadManager::signalDownloadError);
    manager.start(QUrl(url), file, CModelDownTask());
    // The error is emitted synchronously, and no target file may be created.
    QCOMPARE(failed.size(), 1);
    QVERIFY(!QFile::exists(file));
    QVERIFY(manager.isIdle());
}

QTEST_GUILESS_MAIN(TestDownloadManager)
#include "test_downloadmanager.moc"
