// The diagnostic log: line format, which messages are written and which
// are handed to the upload, and robustness against logging from inside.
#include "client/core/loghandler.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

namespace {
struct Upload
{
    QString report;
    int kind;
};
QList<Upload> g_uploads;

QString readLog()
{
    QFile f(QStringLiteral("error.log"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}
} // namespace

class TestLogHandler : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(QStringLiteral("error.log"));
        g_uploads.clear();
        LogHandler::install();
        LogHandler::setUploader([](const QString &report, int kind) { g_uploads.append({report, kind}); });
    }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        LogHandler::setUploader(nullptr);
    }

    void lineFormat()
    {
        const QDateTime at(QDate(2016, 12, 14), QTime(9, 5, 7));
        const QString day = at.toString(QStringLiteral("ddd"));
        QCOMPARE(LogHandler::line(QtCriticalMsg, QStringLiteral("打开失败"), at),
                 QStringLiteral("异常信息: 打开失败 (2016-12-14 09:05:07 %1)\r\n").arg(day));
        QCOMPARE(LogHandler::line(QtFatalMsg, QStringLiteral("x"), at),
                 QStringLiteral(" x (2016-12-14 09:05:07 %1)\r\n").arg(day));
    }

    void placeMarkersInMessageStay()
    {
        const QDateTime at(QDate(2016, 12, 14), QTime(9, 5, 7));
        const QString message = QStringLiteral("GET http://h/a%2Fb?x=%1&y=%3 failed");
        QVERIFY(LogHandler::messageText(message, at).startsWith(message + QStringLiteral(" (2016-12-14")));
    }

    void byType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("written");
        QTest::addColumn<int>("uploadKind");
        QTest::newRow("debug written, not uploaded") << int(QtDebugMsg) << "调试信息:" << true << 0;
        QTest::newRow("info uploaded as 1") << int(QtInfoMsg) << "输出信息:" << true << 1;
        QTest::newRow("critical uploaded as 2") << int(QtCriticalMsg) << "异常信息:" << true << 2;
        QTest::newRow("warning dropped") << int(QtWarningMsg) << "" << false << 0;
    }
    void byType()
    {
        QFETCH(int, type);
        QFETCH(QString, label);
        QFETCH(bool, written);
        QFETCH(int, uploadKind);
        const QString message = QStringLiteral("message %1 50%").arg(type);
        LogHandler::handle(QtMsgType(type), QMessageLogContext(), message);

        const QString log = readLog();
        if (written) {
            const QRegularExpression re(QStringLiteral("^%1 %2 \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+\\)\r\n$")
                                            .arg(QRegularExpression::escape(label), QRegularExpression::escape(message)));
            QVERIFY2(re.match(log).hasMatch(), qPrintable(log));
        } else {
            QVERIFY(log.isEmpty());
        }
        if (uploadKind == 0) {
            QVERIFY(g_uploads.isEmpty());
        } else {
            QCOMPARE(g_uploads.size(), 1);
            QCOMPARE(g_uploads.at(0).kind, uploadKind);
            QVERIFY(g_uploads.at(0).report.startsWith(message + QStringLiteral(" (")));
        }
    }

    void messagesAppendOneLineEach()
    {
        qDebug("one");
        qCritical("two");
        qWarning("dropped");
        qInfo("three");
        const QStringList lines = readLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("调试信息: one (")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("异常信息: two (")));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("输出信息: three (")));
    }

    void loggingFromTheUploaderDoesNotHang()
    {
        // The upload path itself logs (a failing request, a thread warning).
        int calls = 0;
        LogHandler::setUploader([&calls](const QString &, int) {
            ++calls;
            qCritical("inside the uploader");
            qWarning("warning inside the uploader");
        });
        qCritical("outer");
        QCOMPARE(calls, 1);
        QVERIFY(readLog().contains(QStringLiteral("outer")));
    }

    void concurrentWritersKeepLinesWhole()
    {
        QVector<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([t] {
                for (int i = 0; i < 50; ++i)
                    qDebug("thread %d line %d", t, i);
            }));
        }
        for (QThread *t : threads)
            t->start();
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }
        const QStringList lines = readLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 200);
        for (const QString &l : lines)
            QVERIFY2(l.startsWith(QStringLiteral("调试信息: thread ")) && l.endsWith(QLatin1Char(')')), qPrintable(l));
    }
};

QTEST_GUILESS_MAIN(TestLogHandler)
#include "test_loghandler.moc"
