// What makes a plug-in message a submission, and the pending file.
#include "client/pipeline/pluginmessage.h"
#include "platform/appdirs.h"

#include <QtTest>

class TestPluginMessage : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs a message text with whether parse accepts it. The accepted row has a newline
    // escape in taskName, absolute paths in both allfile and allarrfile, and a frames list. Each
    // rejected row breaks one condition: not a JSON object, maxFileName missing or not text,
    // allfile empty, or a path that is relative, has a drive letter, or contains a dot or dot-dot
    // segment. Backslash separators and paths in allarrfile are included.
    void messages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        const QString ok = QStringLiteral(R"({"taskName":"a\nb","maxFileName":"s.max","allfile":["/scenes/s.max"],"allarrfile":["/tex/木 纹.jpg"],"frames":[1,2]})");
        QTest::newRow("submission") << ok << true;
        QTest::newRow("not JSON") << QStringLiteral("hello") << false;
        QTest::newRow("array") << QStringLiteral(R"([{"maxFileName":"s.max"}])") << false;
        QTest::newRow("empty object") << QStringLiteral("{}") << false;
        QTest::newRow("no maxFileName") << QStringLiteral(R"({"allfile":["/s.max"]})") << false;
        QTest::newRow("maxFileName not text") << QStringLiteral(R"({"maxFileName":3,"allfile":["/s.max"]})") << false;
        QTest::newRow("no paths") << QStringLiteral(R"({"maxFileName":"s.max","allfile":[]})") << false;
        QTest::newRow("relative path") << QStringLiteral(R"({"maxFileName":"s.max","allfile":["scenes/s.max"]})") << false;
        QTest::newRow("windows path") << QStringLiteral(R"({"maxFileName":"s.max","allfile":["D:\\s.max"]})") << false;
        QTest::newRow("dot-dot") << QStringLiteral(R"({"maxFileName":"s.max","allfile":["/scenes/../etc/passwd"]})") << false;
        QTest::newRow("dot-dot behind backslash") << QStringLiteral(R"({"maxFileName":"s.max","allfile":["/scenes\\..\\x"]})") << false;
        QTest::newRow("dot segment") << QStringLiteral(R"({"maxFileName":"s.max","allfile":["/scenes/./s.max"]})") << false;
        QTest::newRow("bad extra path") << QStringLiteral(R"({"maxFileName":"s.max","allfile":["/s.max"],"allarrfile":["x.jpg"]})") << false;
    }
    void messages()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        CTask task;
        QString why;
        // why must be filled exactly when parse refuses and left empty when it accepts.
        QCOMPARE(PluginMessage::parse(text, &task, &why), accepted);
        QCOMPARE(why.isEmpty(), accepted);
        if (accepted) {
            // The newline in "a\nb" is dropped, leaving "ab".
            QCOMPARE(task.taskName, QStringLiteral("ab"));
            // allfile and allarrfile come out as one list, with the allfile path first.
            QCOMPARE(task.allfile, (QStringList{"/scenes/s.max", "/tex/木 纹.jpg"}));
            // With a frames list of two entries, IsAnim is expected to be 1.
            QCOMPARE(task.IsAnim, 1);
        }
    }

    // readPendingFile returns false with no file present, and true with the text once the file
    // holds UTF-8 JSON. The later cases reuse the same path, removing the file between them.
    void pendingFile()
    {
        QVERIFY(AppDirs::ensureAppDataDir());
        const QString path = PluginMessage::pendingFilePath();
        QString text;
        QVERIFY(!PluginMessage::readPendingFile(&text)); // none
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"maxFileName":"场景.max"})").toUtf8());
        file.close();
        QVERIFY(PluginMessage::readPendingFile(&text));
        QVERIFY(text.contains(QStringLiteral("场景.max")));

        // A link is not followed (it could point anywhere, /dev/zero too).
        QVERIFY(QFile::remove(path));
        // The pending path becomes a symbolic link to /dev/zero, and the read must fail.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        QVERIFY(!PluginMessage::readPendingFile(&text));
        QVERIFY(QFile::remove(path));
        // Nor a huge file.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Resizing to one byte past MaxPendingBytes makes the smallest file over the limit, and it
        // must be refused.
        QVERIFY(file.resize(PluginMessage::MaxPendingBytes + 1));
        file.close();
        QVERIFY(!PluginMessage::readPendingFile(&text));
        QVERIFY(QFile::remove(path));
    }
};

QTEST_GUILESS_MAIN(TestPluginMessage)
#include "test_pluginmessage.moc"
