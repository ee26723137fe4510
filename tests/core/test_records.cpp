#include "client/core/ctask.h"

#include <QJsonDocument>
#include <QtTest>

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void listText()
    {
        QCOMPARE(::listText(QList<int>{1, 2}), QStringLiteral("[    1,    2]"));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
