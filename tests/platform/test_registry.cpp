// The registry file shared by the three programs: written only when a value
// changes, and then without losing the keys and comments it already holds.
#include "platform/registry.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

namespace {

// The trailing slash lets value names be appended directly.
const QString kUninstall = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/Skyrend/");

// Returns empty bytes when the file cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A file as a person or another program may have left it.
const QByteArray kHandWritten = "; kept by hand - do not remove\n"
                                "[Software]\n"
                                "Morvex\\ZuravaDedede\\MaxInstallPath=/opt/max\n"
                                "# an old comment\n"
                                "Microsoft\\Windows\\CurrentVersion\\Uninstall\\Skyrend\\DisplayVersion=2.3.1\n"
                                "Microsoft\\Windows\\CurrentVersion\\Uninstall\\Skyrend\\DisplayName=\\x6f9c\\x7ed8 2.3.1\n"
                                "Vendor\\Unknown\\Key=keep me\n"
                                "\n"
                                "[Other]\n"
                                "thing=1\n";

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test, so each one starts with no registry file.
    void init() { QFile::remove(Registry::path()); }

    void unchangedStartLeavesFileAlone()
    {
        writeAll(Registry::path(), kHandWritten);
        // The escaped value in the file must read back equal to the string written below, so that
        // write is not a change.
        QCOMPARE(Registry::value(kUninstall + "DisplayName").toString(), QStringLiteral("澜绘 2.3.1"));
        // What a start of the same version does.
        QVERIFY(Registry::setValue(kUninstall + "DisplayVersion", QStringLiteral("2.3.1")));
        QVERIFY(Registry::setValue(kUninstall + "DisplayName", QStringLiteral("澜绘 2.3.1")));
        QVERIFY(Registry::remove(QStringLiteral("Software/Nothing/Here")));
        // Equal values and the removal of an absent key must leave the file byte for byte as it
        // was.
        QCOMPARE(readAll(Registry::path()), kHandWritten);
    }

    void changedValueKeepsTheRest()
    {
        writeAll(Registry::path(), kHandWritten);
        QVERIFY(Registry::setValue(kUninstall + "DisplayVersion", QStringLiteral("2.4.0")));
        // A value containing a comma must read back unchanged.
        QVERIFY(Registry::setValue(QStringLiteral("Software/Morvex/ZuravaDedede/LastVersion"), QStringLiteral("2.5, beta")));
        // A key in a group the file does not have yet.
        QVERIFY(Registry::setValue(QStringLiteral("Fresh/Group/Key"), 7));
        const QByteArray text = readAll(Registry::path());
        // The leading comment and the group order survive a rewrite.
        QVERIFY2(text.startsWith("; kept by hand - do not remove\n[Software]\n"), text.constData());
        QVERIFY(text.contains("# an old comment\n"));
        QVERIFY(text.contains("Vendor\\Unknown\\Key=keep me\n"));
        QVERIFY(text.contains("[Other]\nthing=1\n"));
        QVERIFY(text.contains("Uninstall\\Skyrend\\DisplayVersion=2.4.0\n"));
        QVERIFY(!text.contains("DisplayVersion=2.3.1"));

        // Everything reads back as QSettings reads it.
        QCOMPARE(Registry::value(kUninstall + "DisplayVersion").toString(), QStringLiteral("2.4.0"));
        QCOMPARE(Registry::value(kUninstall + "DisplayName").toString(), QStringLiteral("澜绘 2.3.1"));
        QCOMPARE(Registry::value(QStringLiteral("Software/Morvex/ZuravaDedede/LastVersion")).toString(),
                 QStringLiteral("2.5, beta"));
        QCOMPARE(Registry::value(QStringLiteral("Software/Morvex/ZuravaDedede/MaxInstallPath")).toString(),
                 QStringLiteral("/opt/max"));
        QCOMPARE(Registry::value(QStringLiteral("Fresh/Group/Key")).toInt(), 7);
        QCOMPARE(Registry::value(QStringLiteral("Other/thing")).toInt(), 1);

        // The same values again change nothing.
        QVERIFY(Registry::setValue(QStringLiteral("Fresh/Group/Key"), 7));
        QVERIFY(Registry::setValue(QStringLiteral("Software/Morvex/ZuravaDedede/LastVersion"), QStringLiteral("2.5, beta")));
        // Writing the same values again must leave the bytes unchanged.
        QCOMPARE(readAll(Registry::path()), text);

        QVERIFY(Registry::remove(kUninstall + "DisplayVersion"));
        QVERIFY(!Registry::value(kUninstall + "DisplayVersion").isValid());
        // Removing a value still keeps the comments.
        QVERIFY(readAll(Registry::path()).contains("# an old comment\n"));
    }

    void newFileIsCreated()
    {
        QVERIFY(!QFile::exists(Registry::path()));
        QVERIFY(Registry::setValue(kUninstall + "DisplayName", QStringLiteral("澜绘 2.3.1")));
        QCOMPARE(Registry::value(kUninstall + "DisplayName").toString(), QStringLiteral("澜绘 2.3.1"));
        // The group path is given without the trailing slash; the new file holds only this one
        // value there.
        QCOMPARE(Registry::childKeys(kUninstall.chopped(1)), QStringList{"DisplayName"});
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry.moc"
