// The part arithmetic of the storage upload, the streamed file ranges the
// parts are read from, the date form every signature covers, what a failed
// storage request leaves in the log, and how the part listing's pages and
// the parts' own ETags decide what goes again before completing.
#include "client/pipeline/filerangedevice.h"
#include "client/pipeline/oss/ossanswers.h"
#include "client/pipeline/oss/ossupload.h"
#include "client/pipeline/oss/osssigner.h"
#include "tests/support/storefixture.h"
#include "tests/support/testserver.h"

#include <QLocale>
#include <QScopeGuard>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Unit-level checks that need no simulator, apart from failureLogSaysWhy, which dials either a
// local TLS server or a closed port.
class TestOssUpload : public QObject
{
    Q_OBJECT

private slots:
    void partSizes_data();
    void partSizes();
    void fileRanges_data();
    void fileRanges();
    void dateIsEnglishGmt();
    void failureLogSaysWhy_data();
    void failureLogSaysWhy();
    void partListing_data();
    void partListing();
    void partsToSendAgain_data();
    void partsToSendAgain();
};

namespace {

// Wraps a page body in a ListPartsResult with a fixed upload id, the form a part listing answer
// takes.
QByteArray listingPage(const QByteArray &inside)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListPartsResult><UploadId>UP1</UploadId>" + inside
           + "</ListPartsResult>";
}

// One listed part; its ETag is given with the quotes it should have, and its size is a fixed 10.
QByteArray part(int number, const QByteArray &etag)
{
    return "<Part><PartNumber>" + QByteArray::number(number) + "</PartNumber><ETag>" + etag + "</ETag><Size>10</Size></Part>";
}

// Marks a page as truncated and names the marker the next page must start after.
QByteArray truncatedAt(int next)
{
    return "<IsTruncated>true</IsTruncated><NextPartNumberMarker>" + QByteArray::number(next) + "</NextPartNumberMarker>";
}

} // namespace

// Worked rows: 2.5 MiB at 1 MiB parts is 3 parts with a 0.5 MiB tail. At 1000 MiB the part grows
// to 1049600 bytes, so 999 full parts leave 1048576000 − 1048550400 = 25600 bytes for part 1000.
// At 2000 MiB, 2098176-byte parts leave 2097152000 − 999 × 2098176 = 1074176 bytes.
void TestOssUpload::partSizes_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<int>("parts");
    QTest::addColumn<qint64>("lastPart");
    const qint64 MiB = 1048576;
    QTest::newRow("empty: no parts") << qint64(0) << MiB << 0 << qint64(0);
    QTest::newRow("1 byte") << qint64(1) << MiB << 1 << qint64(1);
    QTest::newRow("1 MiB: one part") << MiB << MiB << 1 << MiB;
    QTest::newRow("2.5 MiB: three parts, the last short") << MiB * 5 / 2 << MiB << 3 << MiB / 2;
    QTest::newRow("999 MiB: still 1 MiB parts") << 999 * MiB << MiB << 999 << MiB;
    QTest::newRow("1000 MiB: grows by 1 KiB") << 1000 * MiB << MiB + 1024 << 1000
                                              << 1000 * MiB - 999 * (MiB + 1024);
    QTest::newRow("2000 MiB: 2 MiB + 1 KiB, 1000 parts, the last short")
        << 2000 * MiB << 2 * MiB + 1024 << 1000 << 2000 * MiB - 999 * (2 * MiB + 1024);
}

void TestOssUpload::partSizes()
{
    QFETCH(qint64, fileSize);
    QFETCH(qint64, partSize);
    QFETCH(int, parts);
    QFETCH(qint64, lastPart);
    // The part size depends only on the file size; the count then follows from both.
    QCOMPARE(OSSUpload::partSizeFor(fileSize), partSize);
    QCOMPARE(OSSUpload::partCountFor(fileSize, partSize), parts);
    // Every row, the largest ones included, stays within MaxParts.
    QVERIFY(parts <= OSSUpload::MaxParts);
    if (parts > 0) {
        // The tail is what remains after parts − 1 full parts; it must lie in (0, partSize], so
        // there is neither an empty last part nor an extra one.
        QCOMPARE(fileSize - qint64(parts - 1) * partSize, lastPart);
        QVERIFY(lastPart > 0 && lastPart <= partSize);
    }
}

// The file is 200000 bytes. The middle row starts at an odd offset and runs 65539 bytes, three
// past 64 KiB. The last bytes run from 199983 to the end. A zero length still opens, and 199999 +
// 2 passes the end by one byte, so open() must fail.
void TestOssUpload::fileRanges_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the start") << qint64(0) << qint64(1000) << true;
    QTest::newRow("the middle") << qint64(70001) << qint64(65536 + 3) << true;
    QTest::newRow("up to the end") << qint64(200000 - 17) << qint64(17) << true;
    QTest::newRow("empty range") << qint64(500) << qint64(0) << true;
    QTest::newRow("beyond the end") << qint64(199999) << qint64(2) << false;
}

void TestOssUpload::fileRanges()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    QByteArray content(200000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    FileRangeDevice range(path, offset, length);
    QCOMPARE(range.open(QIODevice::ReadOnly), opens);
    if (!opens)
        return;
    QCOMPARE(range.size(), length);
    // The int casts are enough here because the file is only 200000 bytes.
    const QByteArray expected = content.mid(int(offset), int(length));
    // Read in odd pieces, then again after a rewind, as a resent request does.
    QByteArray got;
    while (!range.atEnd()) {
        // 4099 matches no natural block size, so reads cross the range's internal boundaries at
        // odd points; an empty piece before atEnd() would mean the device stalls.
        const QByteArray piece = range.read(4099);
        QVERIFY(!piece.isEmpty());
        got += piece;
    }
    QCOMPARE(got, expected);
    // After a rewind the whole range must come back again, as it does when a request resends its
    // body.
    QVERIFY(range.seek(0));
    QCOMPARE(range.readAll(), expected);
}

void TestOssUpload::dateIsEnglishGmt()
{
    // A Chinese default locale would give localised day and month names if the date went through
    // the default locale; the signature needs the English abbreviations.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QDateTime t(QDate(2026, 3, 5), QTime(8, 4, 9), Qt::UTC);
    QCOMPARE(OssSigner::httpDate(t), QByteArray("Thu, 05 Mar 2026 08:04:09 GMT"));
    // The same instant given at +8 hours must still come out as 08:04:09 GMT, so the offset is
    // turned to UTC before formatting.
    QCOMPARE(OssSigner::httpDate(t.toOffsetFromUtc(8 * 3600)), QByteArray("Thu, 05 Mar 2026 08:04:09 GMT"));
}

// Each row lists the fragments the critical log must hold when initiating the upload fails.
void TestOssUpload::failureLogSaysWhy_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("expected");
    // A certificate no one trusts: the handshake's reasons, with the
    // certificate's subject and issuer.
    QTest::newRow("untrusted certificate")
        << true
        << QStringList{QStringLiteral("error_code:SslHandshakeFailedError"), QStringLiteral("tls_errors:[subject:"),
                       QStringLiteral("issuer:"), QStringLiteral("storage.test"), QStringLiteral("reason:")};
    // Nothing listens: the reply's own text.
    QTest::newRow("connection refused") << false
                                        << QStringList{QStringLiteral("error_code:ConnectionRefusedError"),
                                                       QStringLiteral("refused")};
}

// Checks that the critical log for a failed initiation carries the error code and its reasons,
// never an empty error_msg, and none of the secret values.
void TestOssUpload::failureLogSaysWhy()
{
    QFETCH(bool, tls);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The upload blocks this thread while it waits, so the server answers
    // from a thread of its own.
    QThread serverThread;
    // Lambdas invoked on this object run in serverThread, so the TestServer is created, used and
    // destroyed there.
    QObject inServerThread;
    inServerThread.moveToThread(&serverThread);
    serverThread.start();
    std::unique_ptr<TestServer> server;
    // The guard runs on every exit, early QVERIFY returns included: it deletes the server on its
    // own thread, blocking until that is done, and only then stops the thread.
    const auto cleanup = qScopeGuard([&] {
        QMetaObject::invokeMethod(&inServerThread, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    });
    // Port 1 on the loopback address; the non-TLS row expects the connection to be refused there.
    QString endpoint = QStringLiteral("127.0.0.1:1");
    if (tls) {
        TestCerts certs(dir.path());
        QVERIFY(certs.ok());
        // A self-signed certificate whose alternative name matches localhost, so the handshake can
        // only fail because no one trusts it.
        const TestCert cert = certs.selfSigned(QStringLiteral("storage.test"), QStringLiteral("DNS:localhost"));
        bool started = false;
        QMetaObject::invokeMethod(&inServerThread, [&] {
            server.reset(new TestServer);
            started = server->start(cert.certificate, cert.key);
        }, Qt::BlockingQueuedConnection);
        QVERIFY(started);
        endpoint = QStringLiteral("localhost:%1").arg(server->serverPort());
    }
    const QString package = dir.filePath(QStringLiteral("package.zip"));
    QFile file(package);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'x'));
    file.close();

    // Easy-to-spot credential values, so the log can be searched for the secret and the token
    // afterwards.
    OSSUpload upload(QStringLiteral("KEY-ID-1"), QStringLiteral("KEY-SECRET-2"), QStringLiteral("SECURITY-TOKEN-3"));
    upload.setEndpoint(endpoint);
    upload.setBucket(QStringLiteral("bucket"));
    upload.setStallLimit(10000);
    // Collects the critical messages logged while it lives, which is what the assertions below
    // read.
    StoreFixture::CriticalCapture critical;
    QString uploadId;
    int parts = 0;
    // initUpload must fail against either endpoint; the log it leaves is the thing under test.
    QVERIFY(!upload.initUpload(package, QStringLiteral("models/1/x.zip"), &uploadId, &parts));
    const QString log = critical.messages().join(QLatin1Char('\n'));
    QVERIFY2(log.contains(QLatin1String("Init multipart upload failed")), qPrintable(log));
    for (const QString &part : expected)
        QVERIFY2(log.contains(part), qPrintable(part + QStringLiteral(" not in: ") + log));
    // An empty error_msg would mean the log gave no reason for the failure.
    QVERIFY2(!log.contains(QLatin1String("error_msg:,")), qPrintable(log));
    for (const char *secret : {"KEY-SECRET-2", "SECURITY-TOKEN-3"})
        QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
}

// The first page is truncated with marker 2 and holds parts 1 and 2; the second is final and holds
// part 3. markers lists marker() after each page.
void TestOssUpload::partListing_data()
{
    using Step = OssAnswers::PartListing::Step;
    QTest::addColumn<QList<QByteArray>>("pages");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("last");     // the step the last page ends in
    QTest::addColumn<QList<int>>("markers"); // marker() after each page
    QTest::addColumn<QList<int>>("parts");

    const QByteArray first = listingPage(truncatedAt(2) + part(1, "\"E1\"") + part(2, "\"E2\""));
    const QByteArray second = listingPage("<IsTruncated>false</IsTruncated>" + part(3, "\"E3\""));
    // A single final page leaves the marker at 0 and yields part 3.
    QTest::newRow("one page") << QList<QByteArray>{second} << 200 << int(Step::Done) << QList<int>{0} << QList<int>{3};
    QTest::newRow("two pages") << QList<QByteArray>{first, second} << 200 << int(Step::Done) << QList<int>{2, 2}
                               << QList<int>{1, 2, 3};
    // A storage that repeats its page never moves the marker on.
    QTest::newRow("marker stands still") << QList<QByteArray>{first, first} << 200 << int(Step::NoProgress)
                                         << QList<int>{2, 2} << QList<int>{1, 2};
    // A next marker of 1 after 2 is treated like one that stands still: the marker stays at 2 and
    // the listing ends.
    QTest::newRow("marker goes back") << QList<QByteArray>{first, listingPage(truncatedAt(1))} << 200
                                      << int(Step::NoProgress) << QList<int>{2, 2} << QList<int>{1, 2};
    // Three parts at most: one part per page ends within four pages.
    QTest::newRow("too many pages")
        << QList<QByteArray>{listingPage(truncatedAt(1)), listingPage(truncatedAt(2)), listingPage(truncatedAt(3)),
                             listingPage(truncatedAt(4))}
        << 200 << int(Step::TooManyPages) << QList<int>{1, 2, 3, 3} << QList<int>{};
    // A 403 is refused whatever the body holds.
    QTest::newRow("refused") << QList<QByteArray>{listingPage(QByteArray())} << 403 << int(Step::Refused)
                             << QList<int>{0} << QList<int>{};
    // An Error document counts as a refusal even with status 200.
    QTest::newRow("error in a 200 answer")
        << QList<QByteArray>{QByteArray("<Error><Code>NoSuchUpload</Code></Error>")} << 200 << int(Step::Refused)
        << QList<int>{0} << QList<int>{};
    // Without its last 30 bytes the page is unreadable: the parts read before the cut are kept,
    // yet the marker stays at 0 even though the page named 2, so a cut page never moves the
    // listing on.
    QTest::newRow("cut short") << QList<QByteArray>{first.left(first.size() - 30)} << 200 << int(Step::Unreadable)
                               << QList<int>{0} << QList<int>{1, 2};
}

void TestOssUpload::partListing()
{
    using Step = OssAnswers::PartListing::Step;
    QFETCH(QList<QByteArray>, pages);
    QFETCH(int, status);
    QFETCH(int, last);
    QFETCH(QList<int>, markers);
    QFETCH(QList<int>, parts);
    // The 3 is the number of parts the upload has, which bounds how many pages the listing will
    // follow.
    OssAnswers::PartListing listing(3);
    for (int i = 0; i < pages.size(); ++i) {
        const Step step = listing.take(status, pages.at(i));
        // Every page before the last must ask for the next one; the last must end in the row's
        // step.
        QCOMPARE(int(step), i + 1 == pages.size() ? last : int(Step::NextPage));
        QCOMPARE(listing.marker(), markers.at(i));
        // pages() counts every page taken, including the one that ended the listing.
        QCOMPARE(listing.pages(), i + 1);
    }
    // The part numbers gathered over all pages, in ascending order.
    QCOMPARE(listing.etags().keys(), parts);
}

void TestOssUpload::partsToSendAgain_data()
{
    QTest::addColumn<QList<int>>("listedParts");
    QTest::addColumn<QByteArrayList>("listedETags");
    QTest::addColumn<QList<int>>("again");

    // Own ETags: 1 "E1", 2 "E2", 3 none (its upload did not answer).
    QTest::newRow("all held") << QList<int>{1, 2, 3} << QByteArrayList{"\"E1\"", "\"E2\"", "\"E3\""} << QList<int>{3};
    // "e1" and ' "e2" ' match the own "E1" and "E2" once the quotes, spaces and case are set
    // aside, so only part 3 goes again.
    QTest::newRow("quotes and case do not matter")
        << QList<int>{1, 2} << QByteArrayList{"e1", " \"e2\" "} << QList<int>{3};
    // Part 2 is missing from the listing, and part 3 has no own ETag.
    QTest::newRow("short listing") << QList<int>{1} << QByteArrayList{"\"E1\""} << QList<int>{2, 3};
    // Part 1 is listed with part 2's ETag, so the mismatch sends it again.
    QTest::newRow("lying listing") << QList<int>{1, 2} << QByteArrayList{"\"E2\"", "\"E2\""} << QList<int>{1, 3};
    QTest::newRow("nothing listed") << QList<int>{} << QByteArrayList{} << QList<int>{1, 2, 3};
}

void TestOssUpload::partsToSendAgain()
{
    QFETCH(QList<int>, listedParts);
    QFETCH(QByteArrayList, listedETags);
    QFETCH(QList<int>, again);
    const QMap<int, QByteArray> own{{1, "\"E1\""}, {2, "\"E2\""}};
    QMap<int, QByteArray> listed;
    // The two columns are paired by index into a part → ETag map.
    for (int i = 0; i < listedParts.size(); ++i)
        listed.insert(listedParts.at(i), listedETags.at(i));
    // The 3 is the part count, which is why part 3 goes again in every row: it has no own ETag.
    QCOMPARE(OssAnswers::partsToSendAgain(own, listed, 3), again);
    // The completion names the parts' own ETags whatever the listing said.
    QCOMPARE(OssAnswers::completionBody(own, 2),
             QByteArray("<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"E1\"</ETag></Part>"
                        "<Part><PartNumber>2</PartNumber><ETag>\"E2\"</ETag></Part></CompleteMultipartUpload>"));
}

QTEST_GUILESS_MAIN(TestOssUpload)
#include "test_ossupload.moc"
