// The file-name component rule: whatever a name from the plug-in or the
// service holds, it stays one component of a path.
#include "client/pipeline/filenamecomponent.h"

#include <QtTest>

class TestFileNameComponent : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a raw name and the single path component expected for it; spaces and Chinese
    // pass unchanged.
    void replacesWhatCouldLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain 中文 with spaces") << QStringLiteral("贴图 01.jpg") << QStringLiteral("贴图 01.jpg");
        QTest::newRow("slash") << QStringLiteral("a/b.jpg") << QStringLiteral("a_b.jpg");
        // Both separators become underscores; the dots left are harmless because the result is no
        // longer a bare "..".
        QTest::newRow("backslash") << QStringLiteral("..\\..\\x.jpg") << QStringLiteral(".._.._x.jpg");
        // Only a whole name of "." or ".." is replaced, by one underscore.
        QTest::newRow("dot dot alone") << QStringLiteral("..") << QStringLiteral("_");
        QTest::newRow("dot alone") << QStringLiteral(".") << QStringLiteral("_");
        QTest::newRow("dots inside stay") << QStringLiteral("a..b.ies") << QStringLiteral("a..b.ies");
        QTest::newRow("windows reserved") << QStringLiteral("a<b>c:d\"e|f?g*h.ies")
                                          << QStringLiteral("a_b_c_d_e_f_g_h.ies");
        // Newline and tab are replaced like the reserved characters.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc") << QStringLiteral("a_b_c");
        QTest::newRow("empty") << QString() << QString();
    }

    void replacesWhatCouldLeaveTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(fileNameComponent(name), expected);
    }
};

QTEST_GUILESS_MAIN(TestFileNameComponent)
#include "test_filenamecomponent.moc"
