#pragma once

#include "installer/maxinstall.h"
#include "installer/maxversion.h"

#include <QObject>
#include <QString>
#include <QVector>

// The 3ds Max plug-in installer shared by the client and the repair tool.
// It finds 3ds Max installations (the install keys of the registry and, for
// the client, the manually added folders of "script.ini"), copies the
// plug-in files shipped in "<program folder>/Morvex/Maxscript/" into each
// one when they are missing or out of date, and records the folders that
// hold a complete plug-in in the registry value MaxInstallPath.
//
// One object per operation, used from one thread; it touches only files and
// the registry stand-in, never widgets, so a caller may run it off the GUI
// thread. Failures are quiet: a file that could not be copied leaves that
// installation reported as not installed.
class Script : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Script)

public:
    // Whether the scan also takes the manually added folders of
    // "script.ini" (the client does, the repair tool does not).
    enum class ManualList { Read, Ignore };

    // The running program's folder, with "script.ini".
    explicit Script(QObject *parent = nullptr);
    Script(const QString &programDir, ManualList manual, QObject *parent = nullptr);

    // Rebuilds the installation list from the registry (and "script.ini").
    void scanInstallations();
    // Scans, installs or updates the plug-in wherever it is needed, then
    // updates the registry record. A second run with nothing changed copies
    // nothing and writes nothing.
    void installAll();
    // Installs into one given installation (the repair tool's chosen
    // folder). Sets install.installed and returns it: false when a file
    // could not be copied or the plug-in is not complete afterwards.
    bool installOne(MaxInstall &install);
    // Recomputes the installed flags and writes the registry value when at
    // least one installation holds the plug-in and the value differs.
    void updateInstallRecord();

    const QVector<MaxInstall> &installations() const { return m_installs; }
    // Whether any file was copied in the current installAll() run.
    bool changed() const { return m_changed; }

    QString programDir() const { return m_programDir; }
    // "<program folder>/script.ini".
    QString manualListPath() const;

    // Adds an installation to "script.ini" unless its folder is listed
    // already; returns whether it was added.
    bool rememberManualInstallation(const MaxInstall &install);
    // Adds "<folder>scripts/" to the registry value unless it is an entry
    // of it already.
    static void addInstallPath(const QString &folder);

    // The registry value of the installed plug-in folders, each followed by
    // "scripts/", joined with ",".
    static QString installPathKey();
    static QString installPathValue();

    // The shipped plug-in's version stamp and files.
    static QString manifestName();
    static QStringList pluginFiles();
    static QString startupFile();

private:
    enum class CopyRule { TimeOrManifest, MissingOrManifest };

    QString sourceFolder(int year) const;
    QString shippedManifestPath() const;
    // Steps shared by installAll() and installOne(); returns false when a
    // needed copy failed. Sets *copied when any copy was attempted.
    bool installInto(const MaxInstall &install, CopyRule rule, bool *copied);
    bool replaceManifest(const QString &folder);
    static bool isComplete(const QString &folder);

    QString m_programDir;
    ManualList m_manual;
    QByteArray m_shippedManifest;
    QVector<MaxInstall> m_installs;
    bool m_changed = false;
};
