// The diagnostic log: line format, which messages are written and which
// are handed to the upload, and robustness against logging from inside.
#include "client/core/loghandler.h"
#include "client/core/logtext.h"
#include "platform/appdirs.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

namespace {
// One call captured from the uploader that init() installs: the report text and the kind number it
// was passed with.
struct Upload
{
    QString report;
    // Kind as the handler passes it; byType expects 1 for info and 2 for critical messages, and
    // its data uses 0 to mean no upload at all.
    int kind;
};
// Filled by the uploader lambda and cleared in init(), so each test counts only the uploads its
// own messages caused.
QList<Upload> g_uploads;

// Returns the whole log as UTF-8 text, or an empty string when the file cannot be opened; since
// init() deletes the file, a test that logged nothing also reads as empty.
QString readLog()
{
    QFile f(LogHandler::logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}
} // namespace

class TestLogHandler : public QObject
{
    Q_OBJECT
private slots:
    // Deleting the log first means readLog() sees only this test's lines; after install, qDebug,
    // qInfo, qWarning and qCritical all reach LogHandler.
    void init()
    {
        QFile::remove(LogHandler::logFilePath());
        g_uploads.clear();
        LogHandler::install();
        LogHandler::setUploader([](const QString &report, int kind) { g_uploads.append({report, kind}); });
    }
    void cleanup()
    {
        // Passing nullptr restores Qt's default handler, so the framework's own output after a
        // test lands in neither the log nor the uploader.
        qInstallMessageHandler(nullptr);
        LogHandler::setUploader(nullptr);
    }

    // A line is the type's label, a space, the message, then the date, time and short day name in
    // parentheses, ended by CRLF. The day comes from the same "ddd" format, so the expectation
    // follows the machine's locale. A fatal message has an empty label, so its line starts with
    // the space.
    void lineFormat()
    {
        const QDateTime at(QDate(2016, 12, 14), QTime(9, 5, 7));
        const QString day = at.toString(QStringLiteral("ddd"));
        QCOMPARE(LogHandler::line(QtCriticalMsg, QStringLiteral("打开失败"), at),
                 QStringLiteral("异常信息: 打开失败 (2016-12-14 09:05:07 %1)\r\n").arg(day));
        QCOMPARE(LogHandler::line(QtFatalMsg, QStringLiteral("x"), at),
                 QStringLiteral(" x (2016-12-14 09:05:07 %1)\r\n").arg(day));
    }

    // The message carries %2F, %1 and %3; the check shows it is copied before the timestamp as it
    // stands, with no place marker replaced.
    void placeMarkersInMessageStay()
    {
        const QDateTime at(QDate(2016, 12, 14), QTime(9, 5, 7));
        const QString message = QStringLiteral("GET http://h/a%2Fb?x=%1&y=%3 failed");
        QVERIFY(LogHandler::messageText(message, at).startsWith(message + QStringLiteral(" (2016-12-14")));
    }

    // Per message type: the label at the start of the line, whether a line is written, and the
    // upload kind, 0 meaning none. Warnings are neither written nor uploaded.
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
        // The trailing "50%" is a lone percent sign that must also reach the log unchanged.
        const QString message = QStringLiteral("message %1 50%").arg(type);
        LogHandler::handle(QtMsgType(type), QMessageLogContext(), message);

        const QString log = readLog();
        if (written) {
            // Anchored at both ends, so the whole log must be exactly one line; label and message
            // are escaped to match literally, and the day is any run of non-blank characters.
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

    // Goes through Qt's logging macros rather than handle(): the three written types give three
    // lines in call order, and the warning leaves none.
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

    // The uploader itself logs a critical message, which would normally be uploaded again; calls
    // staying at 1 shows the nested message does not re-enter the uploader, and reaching the
    // checks shows the outer call returned.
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

    // max is a bound in UTF-8 bytes; a longer text keeps the whole characters that fit and gets
    // "…[cut N bytes]", N being the bytes dropped.
    void quote_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short stays") << "answer" << 2048 << "answer";
        QTest::newRow("exactly the bound") << QString(10, QLatin1Char('a')) << 10 << QString(10, QLatin1Char('a'));
        // 15 'a' with max 10: ten bytes stay and 15 - 10 = 5 are reported cut.
        QTest::newRow("ascii cut") << QString(15, QLatin1Char('a')) << 10
                                   << QString(10, QLatin1Char('a')) + QStringLiteral("…[cut 5 bytes]");
        // 中 is three bytes: never half a character.
        QTest::newRow("no half character") << QStringLiteral("中中中中") << 7
                                           << QStringLiteral("中中…[cut 6 bytes]");
        // "中中中中" is 12 bytes, so max 7 fits two characters (6 bytes) and reports 6 cut. "ab😀cd" is
        // 2+4+2 = 8 bytes; the emoji would end at byte 6, past 4, so only "ab" stays and 6 bytes
        // are reported.
        QTest::newRow("surrogate pair kept whole") << QStringLiteral("ab😀cd") << 4
                                                   << QStringLiteral("ab…[cut 6 bytes]");
    }
    void quote()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QTEST(LogText::quote(text, max), "expected");
    }

    // The answer is ASCII, so its length in characters equals its length in bytes; the expected
    // cut count answer.size() - 2048 means quote() without a bound keeps 2048 bytes.
    void hugeMessageIsCut()
    {
        // A 50 MB answer quoted by a caller, and one logged raw.
        const QString answer = QStringLiteral("{\"errcode\":1,\"x\":\"") + QString(50 * 1024 * 1024, QLatin1Char('x'));
        qCritical("%s", qUtf8Printable(QStringLiteral("服务器返回：") + LogText::quote(answer)));
        // Logged without quote(), so only the handler's own MaxMessageBytes bound can shorten it.
        qCritical("%s", qUtf8Printable(answer));
        const QStringList lines = readLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The 200 spare bytes leave room for the label, the prefix, the cut marker and the
        // timestamp.
        QVERIFY(lines.at(0).toUtf8().size() < 2048 + 200);
        QVERIFY2(lines.at(0).contains(QStringLiteral("…[cut %1 bytes]").arg(answer.size() - 2048)),
                 qPrintable(lines.at(0).right(80)));
        QVERIFY(lines.at(1).toUtf8().size() < LogHandler::MaxMessageBytes + 200);
        QVERIFY(lines.at(1).contains(QStringLiteral("…[cut ")));
        // The upload takes the cut text.
        QCOMPARE(g_uploads.size(), 2);
        for (const Upload &u : qAsConst(g_uploads))
            QVERIFY(u.report.toUtf8().size() < LogHandler::MaxMessageBytes + 200);
    }

    void fileIsPrivateInTheDataFolder()
    {
        QCOMPARE(LogHandler::logFilePath(), AppDirs::appDataDir() + QStringLiteral("/error.log"));
        qCritical("first line");
        struct stat st{};
        // init() deleted the log, so stat can only succeed because this first message has been
        // written.
        QCOMPARE(::stat(QFile::encodeName(LogHandler::logFilePath()).constData(), &st), 0);
        // Masking with 0777 keeps only the permission bits: read and write for the owner and
        // nothing for group or others; the folder gets 0700.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(AppDirs::appDataDir()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void rotatesAtTheBound()
    {
        // Each line here is well over 100 bytes (label, "line NNN ", 60 'y', timestamp), so 100
        // lines pass 4096 bytes more than once.
        LogHandler::setRotateSize(4096);
        const QString path = LogHandler::logFilePath();
        QFile::remove(path + QStringLiteral(".1"));
        for (int i = 0; i < 100; ++i)
            qDebug("line %03d %s", i, QByteArray(60, 'y').constData());
        LogHandler::setRotateSize(0);
        const QFileInfo current(path);
        const QFileInfo older(path + QStringLiteral(".1"));
        QVERIFY(current.size() <= 4096);
        // An older file above 2048 bytes shows a rotation happens only when the file is near the
        // bound, not after every few lines.
        QVERIFY(older.exists() && older.size() <= 4096 && older.size() > 2048);
        // The newest line is in the current file, nothing is cut in half.
        QVERIFY(readLog().contains(QStringLiteral("line 099 ")));
        // The current file begins with a complete line, so rotation moves whole lines and never
        // splits one.
        QVERIFY(readLog().startsWith(QStringLiteral("调试信息: line ")));
        QFile::remove(path + QStringLiteral(".1"));
    }

    // Four threads write 50 lines each; exactly 200 lines, each with the label at the start and
    // ')' at the end, shows no two writes mixed inside a line.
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
