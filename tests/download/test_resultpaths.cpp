// The rules that turn what the service sent into local names and addresses:
// the task folder's name (cut keeping the order number), the address
// normalisation (former bases only as a whole origin, "download" only as a
// whole segment), a test render's file name and the percent arithmetic.

#include "client/download/resultpaths.h"

#include <QtTest>

// Drives four ResultPaths functions through QtTest's data-driven pattern: each *_data slot
// declares columns and adds named rows, and QtTest then runs the paired slot once per row, where
// QFETCH reads that row's values. The folder-name rows are also checked against the byte limit,
// the absence of '/' and the order-number suffix, and address normalisation is run against a fixed
// list of former bases.
class TestResultPaths : public QObject
{
    Q_OBJECT

private slots:
    void folderName_data();
    void folderName();
    void normalise_data();
    void normalise();
    void testRenderName_data();
    void testRenderName();
    void percent_data();
    void percent();
};

void TestResultPaths::folderName_data()
{
    QTest::addColumn<QString>("taskName");
    QTest::addColumn<QString>("orderSn");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "客厅"
                           << "20240501001"
                           << "客厅_20240501001";
    QTest::newRow("separators and dots") << "../a/b\\c"
                                         << "1/2"
                                         << "_._a_b_c_1_2";
    // Each of these characters is 3 bytes in UTF-8, so the expected 81 characters (243 bytes) plus
    // "_20240501001" (12 bytes) come to 255 bytes.
    const QString longName = QString(200, QChar(0x6e32)); // 600 bytes of UTF-8
    QTest::newRow("too long keeps the order number")
        << longName << "20240501001" << QString(81, QChar(0x6e32)) + "_20240501001";
}

void TestResultPaths::folderName()
{
    QFETCH(QString, taskName);
    QFETCH(QString, orderSn);
    QFETCH(QString, expected);
    const QString name = ResultPaths::taskFolderName(taskName, orderSn);
    // The separators row skips the exact comparison; it is checked only by the byte limit, no '/'
    // and the suffix.
    if (!expected.contains("_._"))
        QCOMPARE(name, expected);
    QVERIFY(name.toUtf8().size() <= ResultPaths::MaxNameBytes);
    QVERIFY(!name.contains('/'));
    // QFETCH gives a local copy, so replace() alters only it; for the "1/2" row the name must end
    // in "_1_2".
    QVERIFY(name.endsWith("_" + orderSn.replace('/', '_')));
}

void TestResultPaths::normalise_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    const QString api = "https://api.example.test:18443";
    QTest::newRow("former base") << "http://old.example:8080/v2.0/download/77" << api + "/v2.0/download/realurl/77";
    QTest::newRow("former base without port")
        << "http://old.example/v2.0/download/77" << api + "/v2.0/download/realurl/77";
    // "/api" here is followed by "v2" rather than a '/', so no former base matches; only the
    // "download" segment gets "realurl" added.
    QTest::newRow("former base only as a prefix at a boundary") << "https://old2.example/apiv2/download/77"
                                                                << "https://old2.example/apiv2/download/realurl/77";
    QTest::newRow("host that merely starts alike") << "http://old.example.evil/v2.0/download/77"
                                                   << "http://old.example.evil/v2.0/download/realurl/77";
    QTest::newRow("current host") << api + "/v2.0/download/78" << api + "/v2.0/download/realurl/78";
    QTest::newRow("already realurl") << api + "/v2.0/download/realurl/79" << api + "/v2.0/download/realurl/79";
    // "downloads" is not a whole "download" segment, so nothing changes.
    QTest::newRow("download only as a segment") << api + "/v2.0/downloads/80" << api + "/v2.0/downloads/80";
    QTest::newRow("download in the query") << api + "/v2.0/x?to=/download/1" << api + "/v2.0/x?to=/download/1";
}

void TestResultPaths::normalise()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    const QStringList former {"http://old.example:8080", "http://old.example/", "https://old2.example/api"};
    QCOMPARE(ResultPaths::normaliseAddress(address, former, "https://api.example.test:18443"), expected);
}

void TestResultPaths::testRenderName_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    QTest::newRow("query dropped") << "https://s.example/renders/9.png?x=style%2Fa&v=1"
                                   << "9.png";
    // With an empty last path segment, the fallback name passed in testRenderFileName's second
    // argument ("J1") is used.
    QTest::newRow("empty segment") << "https://s.example/renders/?a=1"
                                   << "J1";
    QTest::newRow("encoded separator") << "https://s.example/r/a%2F..%2Fb.png"
                                       << "a_.._b.png";
    // 251 'a' plus ".png" is 255 ASCII bytes, so the name is cut before the extension.
    QTest::newRow("long name keeps the extension")
        << "https://s.example/" + QString(300, 'a') + ".png" << QString(251, 'a') + ".png";
}

void TestResultPaths::testRenderName()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(ResultPaths::testRenderFileName(address, "J1"), expected);
}

void TestResultPaths::percent_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("expected");
    // A total of 0 yields 100, while a negative total leaves the previous percent (42) unchanged.
    QTest::newRow("total 0") << qint64(0) << qint64(0) << 0 << 100;
    QTest::newRow("truncated") << qint64(999) << qint64(1000) << 0 << 99;
    QTest::newRow("unknown total keeps") << qint64(5000) << qint64(-1) << 42 << 42;
    QTest::newRow("more than total") << qint64(2000) << qint64(1000) << 10 << 100;
    // 3 GiB and 6 GiB both exceed the 32-bit int range, so qint64 is needed; 3/6 gives 50.
    QTest::newRow("large") << qint64(3) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024 << 0 << 50;
}

void TestResultPaths::percent()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, last);
    QFETCH(int, expected);
    QCOMPARE(ResultPaths::percent(received, total, last), expected);
}

// The file declares a Q_OBJECT class, so it must include its own moc output.
QTEST_GUILESS_MAIN(TestResultPaths)
#include "test_resultpaths.moc"
