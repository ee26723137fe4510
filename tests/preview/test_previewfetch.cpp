// The render progress fetch against a small HTTP server on 127.0.0.1: the
// record's reading and the `done` rules, the image file in the private
// temporary folder, the progress-line texts, and the poll set that never
// runs two fetches of one job at a time.

#include "client/core/cconfig.h"
#include "client/preview/getvrayprocess.h"
#include "client/preview/vraypollset.h"
#include "client/preview/vrayprogresstext.h"
#include "platform/appdirs.h"
#include "tests/support/testserver.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Encodes a solid image of the given size and colour as PNG bytes in memory; the same arguments
// produce the same bytes, which the comparison of the reused image relies on.
QByteArray png(int w, int h, Qt::GlobalColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestPreviewFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void progressText_data();
    void progressText();
    void record_data();
    void record();
    void imageFileIsPrivate();
    void slowRecordNeverFetchedTwice();

private:
    TestServer m_server;
    // The handler reads these three fields on every request; init resets them, so each row or test
    // sets only what it needs.
    QByteArray m_meta;
    QByteArray m_image;
    int m_metaDelayMs = 0;
};

void TestPreviewFetch::initTestCase()
{
    registerPreviewMetaTypes();
    QVERIFY(m_server.start());
    // Metadata requests get m_meta after m_metaDelayMs; image requests get m_image, or 404 when it
    // is empty; anything else gets 404.
    m_server.setHandler([this](const TestRequest &request) {
        TestResponse response;
        if (request.target.startsWith("/preview_meta?")) {
            response.body = m_meta;
            response.delayMs = m_metaDelayMs;
        } else if (request.target.startsWith("/preview/")) {
            response.body = m_image;
            if (m_image.isEmpty())
                response.status = 404;
        } else {
            response.status = 404;
        }
        return response;
    });
    CConfig::instance()->setPreviewBase(m_server.base());
    // A token is set, yet record checks that none is sent, because the base here is plain http.
    CConfig::instance()->setToken(QStringLiteral("secret-token"));
}

void TestPreviewFetch::init()
{
    m_server.clearRequests();
    m_meta.clear();
    m_image.clear();
    m_metaDelayMs = 0;
}

void TestPreviewFetch::progressText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("time");
    // The first bracketed time without "est" is the elapsed time and the one ending in "est" is
    // the total; tenths are dropped, so 00:01:02.3 becomes 00:01:02. Text before the first bracket
    // becomes the status, which is empty here.
    QTest::newRow("elapsed first, estimate later") << "[00:01:02.3] Rendering image...: done 10 % [00:10:00.0 est]"
                                                   << "当前任务:"
                                                   << "已消耗时间:00:01:02 / 总时间:00:10:00";
    QTest::newRow("text before elapsed") << "Rendering image [01:02:03.4] 45%"
                                         << "当前任务:Rendering image "
                                         << "已消耗时间:01:02:03 / 总时间:--:--:--";
    QTest::newRow("no bracketed time") << "Preparing scene"
                                       << "当前任务:Preparing scene"
                                       << "已消耗时间:--:--:-- / 总时间:--:--:--";
    // A bracket ending in "est" is not taken as elapsed time, so the whole line stays as status
    // and both times show dashes.
    QTest::newRow("estimate alone is no elapsed") << "x [00:10:00.0 est]"
                                                  << "当前任务:x [00:10:00.0 est]"
                                                  << "已消耗时间:--:--:-- / 总时间:--:--:--";
    QTest::newRow("empty") << ""
                           << "当前任务:"
                           << "已消耗时间:--:--:-- / 总时间:--:--:--";
}

void TestPreviewFetch::progressText()
{
    QFETCH(QString, line);
    QFETCH(QString, status);
    QFETCH(QString, time);
    const VrayProgressText text = VrayProgressText::parse(line);
    QCOMPARE(text.status, status);
    QCOMPARE(text.time, time);
}

void TestPreviewFetch::record_data()
{
    QTest::addColumn<QByteArray>("meta");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<int>("done");
    QTest::addColumn<bool>("hasImage");
    QTest::addColumn<int>("imageRequests");
    // "rendering" emits with an image after one image request; "done, empty line" emits done 1
    // with no image request; an empty line that isn't done, an empty object and non-JSON emit
    // nothing; a 404 image still emits, without image data.
    QTest::newRow("rendering") << QByteArray(
        R"({"processInfo":"[00:00:05.0] a","process":"12","done":"0","now":1700000000,"frame":"3"})")
                               << true << true << 0 << true << 1;
    QTest::newRow("done, empty line") << QByteArray(R"({"processInfo":"","process":"100","done":"1","now":1})") << true
                                      << true << 1 << false << 0;
    QTest::newRow("not done, empty line")
        << QByteArray(R"({"processInfo":"","done":"0"})") << true << false << 0 << false << 0;
    QTest::newRow("empty object") << QByteArray("{}") << true << false << 0 << false << 0;
    QTest::newRow("not json") << QByteArray("<html>") << true << false << 0 << false << 0;
    QTest::newRow("image missing") << QByteArray(R"({"processInfo":"x","done":"0"})") << false << true << 0 << false
                                   << 1;
}

void TestPreviewFetch::record()
{
    QFETCH(QByteArray, meta);
    QFETCH(bool, withImage);
    QFETCH(bool, emitted);
    QFETCH(int, done);
    QFETCH(bool, hasImage);
    QFETCH(int, imageRequests);
    const QString jobId
        = QStringLiteral("rec-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    // Removed so an image left by an earlier run can't stand in for a missing one.
    QFile::remove(GetVrayProcess::imagePath(jobId));
    m_meta = meta;
    if (withImage)
        m_image = png(40, 30, Qt::red);
    GetVrayProcess fetcher;
    QSignalSpy spy(&fetcher, &GetVrayProcess::getVaryImg);
    fetcher.fetch(jobId);
    QCOMPARE(spy.size(), emitted ? 1 : 0);
    int images = 0;
    for (const TestRequest &r : m_server.requests()) {
        if (r.target.startsWith("/preview/"))
            ++images;
        // The preview host is no service host here (plain http): no token.
        QVERIFY(!r.hasHeader("authorization"));
    }
    QCOMPARE(images, imageRequests);
    if (!emitted)
        return;
    const CVrayImgInfo info = spy.at(0).at(0).value<CVrayImgInfo>();
    QCOMPARE(spy.at(0).at(1).toString(), jobId);
    QCOMPARE(info.done, done);
    QCOMPARE(!info.imageData.isEmpty(), hasImage);
    // Only the rendering row checks the fields: the string "12" is read as the int 12, now as a
    // qint64, frame stays a string, and the image bytes are exactly those served.
    if (QTest::currentDataTag() == QByteArray("rendering")) {
        QCOMPARE(info.process, 12);
        QCOMPARE(info.now, qint64(1700000000));
        QCOMPARE(info.frame, QStringLiteral("3"));
        QCOMPARE(info.imageData, m_image);
        // The first request is for the metadata, with the job id as its jobid query.
        QCOMPARE(m_server.requests().at(0).target, QByteArray("/preview_meta?jobid=") + jobId.toUtf8());
    }
}

void TestPreviewFetch::imageFileIsPrivate()
{
    // The job id holds "../", a slash and a space, yet the file must stay in the private temporary
    // folder with a "vray_" name.
    const QString jobId = QStringLiteral("../evil/J 1");
    const QString path = GetVrayProcess::imagePath(jobId);
    QCOMPARE(QFileInfo(path).absolutePath(), AppDirs::privateTempDir());
    QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1String("vray_")));
    QVERIFY(!QFileInfo(path).fileName().contains(QLatin1Char('/')));

    m_meta = R"({"processInfo":"x","done":"0"})";
    m_image = png(20, 10, Qt::blue);
    GetVrayProcess fetcher;
    fetcher.fetch(jobId);
    QVERIFY(QFile::exists(path));
    // The 0x7077 mask keeps the owner, group and other bits of QFile::Permissions: 0x6000 is owner
    // read and write only, and 0x7000 for the folder adds owner execute.
    QCOMPARE(int(QFileInfo(path).permissions() & 0x7077), 0x6000); // owner rw, nothing for group and others
    QCOMPARE(int(QFile::permissions(AppDirs::privateTempDir()) & 0x7077), 0x7000);
    // Request 1 is the image; the job id is percent-encoded in its URL, so the slashes cannot
    // leave the /preview/ path.
    QCOMPARE(m_server.requests().at(1).target, QByteArray("/preview/..%2Fevil%2FJ%201.jpg"));

    // A failed image leaves the last one in place, shown again.
    m_image.clear();
    QSignalSpy spy(&fetcher, &GetVrayProcess::getVaryImg);
    fetcher.fetch(jobId);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<CVrayImgInfo>().imageData, png(20, 10, Qt::blue));
}

void TestPreviewFetch::slowRecordNeverFetchedTwice()
{
    m_meta = R"({"processInfo":"x","done":"0"})";
    m_image = png(8, 8, Qt::green);
    // The 600 ms delay keeps A's metadata request open while A is polled again and again.
    m_metaDelayMs = 600;
    VrayPollSet polls;
    QSignalSpy results(&polls, &VrayPollSet::getVaryImg);
    // A and B are both accepted since neither has a running fetch.
    QVERIFY(polls.poll(QStringLiteral("A")));
    QVERIFY(polls.poll(QStringLiteral("B")));
    // Polls far faster than the record comes.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(!polls.poll(QStringLiteral("A")));
        QTest::qWait(20);
    }
    // Exactly two results come: one for A and one for B, with none for the refused polls.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(polls.runningCount(), 0, 10000);
    int metaA = 0;
    for (const TestRequest &r : m_server.requests())
        metaA += r.target == "/preview_meta?jobid=A";
    // Twenty polls of A over at least 400 ms led to a single metadata request.
    QCOMPARE(metaA, 1);
    // At most two connections were open at once, one per job.
    QVERIFY(m_server.maxOpenConnections() <= 2);
    // Once it ended the job is fetched again.
    QVERIFY(polls.poll(QStringLiteral("A")));
    // Destroying the set waits for the running fetch.
}

QTEST_GUILESS_MAIN(TestPreviewFetch)
#include "test_previewfetch.moc"
