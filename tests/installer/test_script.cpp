// The plug-in installer against made-up 3ds Max folders: which variant goes
// where, what a second run leaves alone, what a new plug-in version or a lost
// file brings back, and what ends up in the registry value and script.ini.
#include "installer/script.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each path is relative to a 3ds Max folder and is where the tests expect one plug-in file after
// an install. shipPlugin uses only the file-name part to lay out the copies of each variant under
// the program folder.
const QStringList kPluginFiles {"scripts/Morvex/Morvex.mse", "scripts/Morvex/Newtonsoft.Json.dll",
    "scripts/Morvex/renderdll.dll", "scripts/Startup/MorvexMenu.ms"};

// Makes the parent folders first. Returns false if the open fails or fewer bytes are written than
// given; callers turn that into a test failure with QVERIFY.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// An unreadable file reads as "<missing>", so a QCOMPARE against expected content fails with a
// visible value instead of matching nothing.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Rewrites a file's content but gives it back its modification time, so
// that only a copy by the installer can change it again.
void overwriteKeepingTime(const QString &path, const QByteArray &content)
{
    // The time is taken before writing, because the write itself sets the modification time to
    // now.
    const QDateTime time = QFileInfo(path).lastModified();
    QVERIFY(write(path, content));
    // A second open is needed because setFileTime works only on an open file. A failing QVERIFY
    // here returns from this helper only, and the test records the failure.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

// Every test starts in a fresh temporary root: the program folder bin with the shipped plug-in,
// made-up 3ds Max folders under max/, and registry.ini, which SKYREND_REGISTRY points at and
// Registry::setValue writes to.
class TestScript : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_tmp;

    QString root() const { return m_tmp->path(); }
    QString programDir() const { return root() + "/bin"; }
    // The trailing separator matters: expected paths are built by appending "scripts/..."
    // directly, e.g. maxFolder("2016") + "scripts/Morvex/Morvex.mse".
    QString maxFolder(const QString &name) const { return root() + "/max/" + name + "/"; }
    // For example, source("MaxscriptU", "renderdll.dll") gives
    // root/bin/Morvex/Maxscript/MaxscriptU/renderdll.dll.
    QString source(const QString &variant, const QString &file) const
    {
        return programDir() + "/Morvex/Maxscript/" + variant + "/" + file;
    }

    // The manifest's text is the version stamp the tests change to make the installer copy again.
    // Each variant's file holds "<variant> <name>", e.g. "MaxscriptD Morvex.mse", so a read after
    // an install shows which variant was copied.
    void shipPlugin(const QByteArray &manifest)
    {
        QVERIFY(write(programDir() + "/Morvex/Maxscript/RenderMaxscript.txt", manifest));
        for (const QString &variant : {QStringLiteral("MaxscriptD"), QStringLiteral("MaxscriptU")}) {
            for (const QString &file : kPluginFiles) {
                const QString name = QFileInfo(file).fileName();
                QVERIFY(write(source(variant, name), variant.toUtf8() + " " + name.toUtf8()));
            }
        }
    }

    // An install key as the 3ds Max installer leaves it.
    // A 3ds Max installed in folder (the folder exists) and its key.
    static void registerMax(const QString &key, const QString &folder)
    {
        // The folder exists before the key is written, because missingFolderGetsNothing expects a
        // key whose folder is absent to get nothing. The value name follows the key after a slash.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Registry::setValue(key + "/Installdir", folder));
    }

private slots:
    // Runs before each test, so no registry value, script.ini or folder carries over.
    // SKYREND_REGISTRY is set before any Script is made, and the plug-in is shipped at "version
    // 1".
    void init()
    {
        m_tmp.reset(new QTemporaryDir);
        QVERIFY(m_tmp->isValid());
        qputenv("SKYREND_REGISTRY", QFile::encodeName(root() + "/registry.ini"));
        shipPlugin("version 1");
    }

    // Keys 14.0 and 18.0 are expected as Max 2012 and Max 2016, in that order. 2012 gets the
    // MaxscriptD files and 2016 the MaxscriptU ones, and the install path value joins each
    // folder's scripts/ with a comma in the same order.
    void variantByReleaseYear()
    {
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\14.0\\MAX-1:409", maxFolder("2012"));
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\18.0", maxFolder("2016"));
        // ManualList::Read also takes the hand-made list in script.ini; manualListOnlyForTheClient
        // shows that Ignore leaves it out.
        Script script(programDir(), Script::ManualList::Read);
        script.installAll();

        QCOMPARE(script.installations().size(), 2);
        QCOMPARE(script.installations().at(0).name, QStringLiteral("Max 2012"));
        QCOMPARE(script.installations().at(1).name, QStringLiteral("Max 2016"));
        for (const QString &file : kPluginFiles) {
            const QString name = QFileInfo(file).fileName();
            QCOMPARE(read(maxFolder("2012") + file), "MaxscriptD " + name.toUtf8());
            QCOMPARE(read(maxFolder("2016") + file), "MaxscriptU " + name.toUtf8());
        }
        QVERIFY(script.installations().at(0).installed && script.installations().at(1).installed);
        QCOMPARE(read(maxFolder("2016") + "scripts/Morvex/RenderMaxscript.txt"), QByteArray("version 1"));
        QCOMPARE(Script::installPathValue(), maxFolder("2012") + "scripts/," + maxFolder("2016") + "scripts/");
    }

    // Only the Chinese-language key of a release with two keys is present.
    void chineseKeyFound()
    {
        // The key sits under 3dsMaxDesign with the 804 suffix. It is expected to yield year 2012
        // and the name "Max 2012 Design".
        registerMax("SOFTWARE\\Autodesk\\3dsMaxDesign\\14.0\\MAX-1:804", maxFolder("2012d"));
        Script script(programDir(), Script::ManualList::Read);
        script.scanInstallations();
        QCOMPARE(script.installations().size(), 1);
        QCOMPARE(script.installations().at(0).name, QStringLiteral("Max 2012 Design"));
        QCOMPARE(script.installations().at(0).year, 2012);
        QCOMPARE(script.installations().at(0).folder, maxFolder("2012d"));
    }

    // The registry file as a person or another tool writes it: sections with
    // backslashes, a folder without its trailing separator.
    void handWrittenInstallKey()
    {
        // The Installdir value lacks a trailing separator, yet the expected folder is
        // maxFolder("2017"), which ends in '/'. So the scan is expected to add the separator.
        QVERIFY(write(root() + "/registry.ini",
            "[SOFTWARE\\Autodesk\\3dsMax\\19.0]\nInstalldir=" + root().toUtf8() + "/max/2017\n"));
        Script script(programDir(), Script::ManualList::Read);
        script.scanInstallations();
        QCOMPARE(script.installations().size(), 1);
        QCOMPARE(script.installations().at(0).folder, maxFolder("2017"));
    }

    void secondRunCopiesNothing()
    {
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\18.0", maxFolder("2016"));
        Script(programDir(), Script::ManualList::Read).installAll();
        const QByteArray registryBefore = read(root() + "/registry.ini");
        for (const QString &file : kPluginFiles)
            overwriteKeepingTime(maxFolder("2016") + file, "untouched");

        Script again(programDir(), Script::ManualList::Read);
        again.installAll();
        QVERIFY(!again.changed());
        for (const QString &file : kPluginFiles)
            QCOMPARE(read(maxFolder("2016") + file), QByteArray("untouched"));
        // The registry file must stay byte for byte as after the first run.
        QCOMPARE(read(root() + "/registry.ini"), registryBefore);
    }

    void newManifestCopiesEverything()
    {
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\18.0", maxFolder("2016"));
        Script(programDir(), Script::ManualList::Read).installAll();
        // The times are kept, so only the changed manifest ("version 2") can explain files coming
        // back as variant content.
        for (const QString &file : kPluginFiles)
            overwriteKeepingTime(maxFolder("2016") + file, "old plug-in");
        QVERIFY(write(programDir() + "/Morvex/Maxscript/RenderMaxscript.txt", "version 2"));

        Script script(programDir(), Script::ManualList::Read);
        script.installAll();
        QVERIFY(script.changed());
        for (const QString &file : kPluginFiles)
            QCOMPARE(read(maxFolder("2016") + file), "MaxscriptU " + QFileInfo(file).fileName().toUtf8());
        QCOMPARE(read(maxFolder("2016") + "scripts/Morvex/RenderMaxscript.txt"), QByteArray("version 2"));
    }

    void changedSourceTimeCopiesThatFile()
    {
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\18.0", maxFolder("2016"));
        Script(programDir(), Script::ManualList::Read).installAll();
        QVERIFY(write(source("MaxscriptU", "Morvex.mse"), "fixed script"));
        QFile touched(source("MaxscriptU", "Morvex.mse"));
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // The source time moves an hour into the past while the manifest stays "version 1", so the
        // copy is expected from the changed time of that one file.
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        touched.close();

        Script script(programDir(), Script::ManualList::Read);
        script.installAll();
        QVERIFY(script.changed());
        QCOMPARE(read(maxFolder("2016") + "scripts/Morvex/Morvex.mse"), QByteArray("fixed script"));
    }

    void lostFileComesBack()
    {
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\20.0", maxFolder("2018"));
        Script(programDir(), Script::ManualList::Read).installAll();
        QVERIFY(QFile::remove(maxFolder("2018") + "scripts/Morvex/renderdll.dll"));
        // An old menu remover left behind by an earlier plug-in goes too.
        QVERIFY(write(maxFolder("2018") + "scripts/Startup/MorvexDelete.ms", "old"));

        // A scan plus updateInstallRecord without installing reports installed as false once a
        // plug-in file is gone.
        Script probe(programDir(), Script::ManualList::Read);
        probe.scanInstallations();
        probe.updateInstallRecord();
        QVERIFY(!probe.installations().at(0).installed);

        Script script(programDir(), Script::ManualList::Read);
        script.installAll();
        QVERIFY(script.installations().at(0).installed);
        QCOMPARE(read(maxFolder("2018") + "scripts/Morvex/renderdll.dll"), QByteArray("MaxscriptU renderdll.dll"));
        // The full install brings the lost file back and also removes MorvexDelete.ms from
        // Startup.
        QVERIFY(!QFile::exists(maxFolder("2018") + "scripts/Startup/MorvexDelete.ms"));
    }

    void registryUntouchedWithoutPlugin_data()
    {
        QTest::addColumn<bool>("withMax");
        QTest::newRow("no 3ds Max") << false;
        // In this row the whole Morvex folder under the program folder is removed, so there is
        // nothing to install into the found 3ds Max.
        QTest::newRow("3ds Max, plug-in files missing") << true;
    }
    void registryUntouchedWithoutPlugin()
    {
        QFETCH(bool, withMax);
        QVERIFY(Registry::setValue(Script::installPathKey(), "/earlier/scripts/"));
        if (withMax) {
            registerMax("SOFTWARE\\Autodesk\\3dsMax\\18.0", maxFolder("2016"));
            QVERIFY(QDir(programDir() + "/Morvex").removeRecursively());
        }
        Script script(programDir(), Script::ManualList::Read);
        script.installAll();
        QCOMPARE(script.installations().size(), withMax ? 1 : 0);
        if (withMax)
            QVERIFY(!script.installations().at(0).installed);
        // In both rows the earlier install path value must survive, since nothing was installed.
        QCOMPARE(Script::installPathValue(), QStringLiteral("/earlier/scripts/"));
    }

    // No installed file goes before its replacement is in hand.
    void missingSourceDeletesNothing()
    {
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\18.0", maxFolder("2016"));
        Script first(programDir(), Script::ManualList::Read);
        first.installAll();
        QVERIFY(first.installations().at(0).installed);
        QVERIFY(write(programDir() + "/Morvex/Maxscript/RenderMaxscript.txt", "version 2"));
        QVERIFY(QFile::remove(source("MaxscriptU", "renderdll.dll")));
        Script second(programDir(), Script::ManualList::Read);
        second.installAll();
        // With a source file missing, the install is expected to leave the old copy, keep the
        // "version 1" stamp and leave no "*.part" file behind.
        QCOMPARE(read(maxFolder("2016") + "scripts/Morvex/renderdll.dll"), QByteArray("MaxscriptU renderdll.dll"));
        QCOMPARE(read(maxFolder("2016") + "scripts/Morvex/RenderMaxscript.txt"), QByteArray("version 1"));
        QVERIFY(QDir(maxFolder("2016") + "scripts/Morvex").entryList({"*.part"}, QDir::Files).isEmpty());
    }

    // A stale key or a removed 3ds Max: nothing is created there.
    void missingFolderGetsNothing()
    {
        // The key points at a folder that does not exist. The install must neither create it nor
        // add it to the install path value.
        QVERIFY(Registry::setValue("SOFTWARE\\Autodesk\\3dsMax\\18.0/Installdir", root() + "/gone/"));
        Script script(programDir(), Script::ManualList::Read);
        script.installAll();
        QVERIFY(!QDir(root() + "/gone").exists());
        QVERIFY(Script::installPathValue().isEmpty());
    }

    void manualListOnlyForTheClient()
    {
        QSettings ini(programDir() + "/script.ini", QSettings::IniFormat);
        // UTF-8 is set so the non-ASCII folder name below reads back as written.
        ini.setIniCodec("UTF-8");
        ini.setValue("/Manual/Num", 1);
        QVERIFY(QDir().mkpath(maxFolder("手动")));
        ini.setValue("/Manual/installdir0", maxFolder("手动"));
        ini.setValue("/Manual/versionNum0", 2011);
        ini.setValue("/Manual/name0", "Max 2011");
        ini.sync();

        Script client(programDir(), Script::ManualList::Read);
        client.installAll();
        QCOMPARE(client.installations().size(), 1);
        QCOMPARE(client.installations().at(0).year, 2011);
        // A manual entry of year 2011 gets the MaxscriptD variant, the same as registry year 2012
        // does.
        QCOMPARE(read(maxFolder("手动") + "scripts/Morvex/Morvex.mse"), QByteArray("MaxscriptD Morvex.mse"));

        Script repairTool(programDir(), Script::ManualList::Ignore);
        repairTool.scanInstallations();
        QVERIFY(repairTool.installations().isEmpty());
    }

    void installOneReportsTheOutcome()
    {
        QVERIFY(QDir().mkpath(maxFolder("picked")));
        // The fields follow the tests' use: year, folder, name, installed. installOne sets
        // installed on success.
        MaxInstall install {2013, maxFolder("picked"), "Max 2013", false};
        Script script(programDir(), Script::ManualList::Ignore);
        QVERIFY(script.installOne(install));
        QVERIFY(install.installed);
        QCOMPARE(read(maxFolder("picked") + "scripts/Morvex/Morvex.mse"), QByteArray("MaxscriptU Morvex.mse"));

        // Times are not compared: an untouched installation stays as it is.
        overwriteKeepingTime(maxFolder("picked") + "scripts/Morvex/Morvex.mse", "kept");
        // The manifest is unchanged, so new source content with a new time is not expected to
        // replace the kept copy.
        QVERIFY(write(source("MaxscriptU", "Morvex.mse"), "newer file, same version stamp"));
        QVERIFY(script.installOne(install));
        QCOMPARE(read(maxFolder("picked") + "scripts/Morvex/Morvex.mse"), QByteArray("kept"));
    }

    // A copy that fails is a failure, and the new version stamp is not put
    // over the partly updated plug-in, so the next run tries again.
    void failedCopyKeepsOldStamp()
    {
        QVERIFY(QDir().mkpath(maxFolder("picked")));
        MaxInstall install {2016, maxFolder("picked"), "Max 2016", false};
        Script script(programDir(), Script::ManualList::Ignore);
        QVERIFY(script.installOne(install));
        QVERIFY(write(programDir() + "/Morvex/Maxscript/RenderMaxscript.txt", "version 2"));
        QVERIFY(QFile::remove(source("MaxscriptU", "renderdll.dll")));

        // installOne returns false and clears installed, and the installed stamp stays "version
        // 1".
        QVERIFY(!script.installOne(install));
        QVERIFY(!install.installed);
        QCOMPARE(read(maxFolder("picked") + "scripts/Morvex/RenderMaxscript.txt"), QByteArray("version 1"));

        QVERIFY(write(source("MaxscriptU", "renderdll.dll"), "MaxscriptU renderdll.dll"));
        // The same Script object succeeds once the source is back and only then writes the
        // "version 2" stamp, so each call compares stamps afresh.
        QVERIFY(script.installOne(install));
        QCOMPARE(read(maxFolder("picked") + "scripts/Morvex/RenderMaxscript.txt"), QByteArray("version 2"));
    }

    void manualInstallationRememberedOnce()
    {
        Script script(programDir(), Script::ManualList::Ignore);
        const MaxInstall install {2014, maxFolder("picked"), "Max 2014", true};
        // The first call adds the entry and returns true. The second finds the same folder and
        // returns false, leaving Num at 1 and the entry at index 0.
        QVERIFY(script.rememberManualInstallation(install));
        QVERIFY(!script.rememberManualInstallation(install));
        QSettings ini(programDir() + "/script.ini", QSettings::IniFormat);
        QCOMPARE(ini.value("/Manual/Num").toInt(), 1);
        QCOMPARE(ini.value("/Manual/installdir0").toString(), maxFolder("picked"));
        QCOMPARE(ini.value("/Manual/versionNum0").toInt(), 2014);
        QCOMPARE(ini.value("/Manual/name0").toString(), QStringLiteral("Max 2014"));
    }

    // The repair tool's quiet run scans the registry only: folders it added
    // by hand stay in the record while they hold the plug-in.
    void registryOnlyScanKeepsHandAddedFolders()
    {
        Script tool(programDir(), Script::ManualList::Ignore);
        MaxInstall picked {2014, maxFolder("picked"), "Max 2014", false};
        QVERIFY(QDir().mkpath(picked.folder));
        QVERIFY(tool.installOne(picked));
        Script::addInstallPath(picked.folder);
        MaxInstall emptied {2014, maxFolder("emptied"), "Max 2014", false};
        QVERIFY(QDir().mkpath(emptied.folder));
        QVERIFY(tool.installOne(emptied));
        Script::addInstallPath(emptied.folder);
        // "emptied" loses a plug-in file after it was recorded, so the quiet run is expected to
        // drop it.
        QVERIFY(QFile::remove(emptied.folder + "scripts/Morvex/renderdll.dll"));
        registerMax("SOFTWARE\\Autodesk\\3dsMax\\18.0", maxFolder("2016"));

        Script quiet(programDir(), Script::ManualList::Ignore);
        quiet.installAll();
        // The expected value lists the registry folder first, then the hand-added folder that
        // still holds the plug-in.
        QCOMPARE(Script::installPathValue(), maxFolder("2016") + "scripts/," + picked.folder + "scripts/");
    }

    // A folder listed by hand in another spelling is the same folder.
    void manualFolderComparedNormalised_data()
    {
        // Each row is appended to root() and names maxFolder("picked") in another spelling;
        // "/max/./other/../picked/" reduces to "/max/picked/".
        QTest::addColumn<QString>("listed");
        QTest::newRow("no trailing separator") << "/max/picked";
        QTest::newRow("doubled separators") << "//max//picked//";
        QTest::newRow("dot parts") << "/max/./other/../picked/";
    }
    void manualFolderComparedNormalised()
    {
        QFETCH(QString, listed);
        {
            QSettings ini(programDir() + "/script.ini", QSettings::IniFormat);
            ini.setValue("/Manual/Num", 1);
            ini.setValue("/Manual/installdir0", root() + listed);
        }
        Script script(programDir(), Script::ManualList::Ignore);
        // The listed folder equals "picked" once normalised, so this is refused as a duplicate and
        // Num stays 1.
        QVERIFY(!script.rememberManualInstallation({2014, maxFolder("picked"), "Max 2014", true}));
        QSettings ini(programDir() + "/script.ini", QSettings::IniFormat);
        QCOMPARE(ini.value("/Manual/Num").toInt(), 1);
    }

    // A hand-edited list without a usable count: the entries present are
    // read and kept, the new folder goes after them.
    void manualListWithoutCount_data()
    {
        // Entries 0 and 1 are written in both rows; only the count is absent or unreadable.
        QTest::addColumn<QString>("num");
        QTest::newRow("missing") << QString();
        QTest::newRow("not a number") << "zwei";
    }
    void manualListWithoutCount()
    {
        QFETCH(QString, num);
        {
            QSettings ini(programDir() + "/script.ini", QSettings::IniFormat);
            if (!num.isEmpty())
                ini.setValue("/Manual/Num", num);
            ini.setValue("/Manual/installdir0", maxFolder("first"));
            ini.setValue("/Manual/versionNum0", 2011);
            ini.setValue("/Manual/name0", "Max 2011");
            ini.setValue("/Manual/installdir1", maxFolder("second"));
            ini.setValue("/Manual/versionNum1", 2014);
            ini.setValue("/Manual/name1", "Max 2014");
        }
        Script client(programDir(), Script::ManualList::Read);
        client.scanInstallations();
        QCOMPARE(client.installations().size(), 2);
        QCOMPARE(client.installations().at(1).folder, maxFolder("second"));

        // The first folder counts as already listed. The third folder goes to index 2, and Num is
        // written as 3.
        QVERIFY(!client.rememberManualInstallation({2011, maxFolder("first"), "Max 2011", true}));
        QVERIFY(client.rememberManualInstallation({2016, maxFolder("third"), "Max 2016", true}));
        QSettings ini(programDir() + "/script.ini", QSettings::IniFormat);
        QCOMPARE(ini.value("/Manual/Num").toInt(), 3);
        QCOMPARE(ini.value("/Manual/installdir0").toString(), maxFolder("first"));
        QCOMPARE(ini.value("/Manual/installdir1").toString(), maxFolder("second"));
        QCOMPARE(ini.value("/Manual/installdir2").toString(), maxFolder("third"));
    }

    void installPathAddedOnce_data()
    {
        // Both the "already there" and "unquoted list" rows hold a comma list; only the first is
        // quoted.
        QTest::addColumn<QByteArray>("before"); // the registry file's line
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << "/opt/max/scripts/";
        QTest::newRow("already there") << QByteArray("MaxInstallPath=\"/a/scripts/,/opt/max/scripts/\"")
                                       << "/a/scripts/,/opt/max/scripts/";
        // A path that only contains "/opt/max/scripts/" as part of a longer one does not count as
        // present, so the folder is appended.
        QTest::newRow("only a longer path contains it")
            << QByteArray("MaxInstallPath=/x/opt/max/scripts/") << "/x/opt/max/scripts/,/opt/max/scripts/";
        QTest::newRow("unquoted list") << QByteArray("MaxInstallPath=/a/scripts/,/b/scripts/")
                                       << "/a/scripts/,/b/scripts/,/opt/max/scripts/";
    }
    void installPathAddedOnce()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, expected);
        // The value name gets the key prefix and sits in a [Software] section, as
        // Script::installPathValue reads it.
        QVERIFY(write(root() + "/registry.ini",
            "[Software]\n" + before.replace("MaxInstallPath", "Morvex\\ZuravaDedede\\MaxInstallPath") + "\n"));
        // Both spellings of one folder are added, yet the expected value holds "/opt/max/scripts/"
        // once, with "scripts/" appended.
        Script::addInstallPath("/opt/max/");
        Script::addInstallPath("/opt/max");
        QCOMPARE(Script::installPathValue(), expected);
    }
};

// This builds a main on a QCoreApplication that runs each private slot, calling init before each
// one.
QTEST_GUILESS_MAIN(TestScript)
#include "test_script.moc"
