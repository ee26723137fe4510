// Times the service sends as ISO 8601 and the client shows in its local
// time: the order number's "OrderTime" with "Z" or with an offset, under a
// fixed time zone (UTC+8, no daylight saving), so the expected texts hold on
// any machine.

#include "client/core/jsonvalues.h"

#include <QtTest>

#include <ctime>

class TestJsonValues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "CST-8");
        tzset();
    }
    void localDateTimeText_data();
    void localDateTimeText();
};

void TestJsonValues::localDateTimeText_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Z") << "2024-03-10T01:02:03Z"
                       << "2024-03-10 09:02:03";
    QTest::newRow("Z across midnight") << "2024-12-31T20:30:00Z"
                                       << "2025-01-01 04:30:00";
    QTest::newRow("Z with milliseconds") << "2024-03-10T01:02:03.456Z"
                                         << "2024-03-10 09:02:03";
    QTest::newRow("offset -05:00") << "2024-03-09T20:02:03-05:00"
                                   << "2024-03-10 09:02:03";
    QTest::newRow("offset +08:00 is local already") << "2024-03-10T09:02:03+08:00"
                                                    << "2024-03-10 09:02:03";
    QTest::newRow("no zone: taken as local") << "2024-03-10T09:02:03"
                                             << "2024-03-10 09:02:03";
    QTest::newRow("no ISO time: kept") << "2024-03-10 09:02:03"
                                       << "2024-03-10 09:02:03";
    QTest::newRow("empty") << ""
                           << "";
}

void TestJsonValues::localDateTimeText()
{
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    QCOMPARE(JsonValues::localDateTimeText(sent), shown);
}

QTEST_GUILESS_MAIN(TestJsonValues)
#include "test_jsonvalues.moc"
