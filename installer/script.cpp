#include "installer/script.h"

#include "client/core/constants.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QtDebug>

#include <cstdio>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString kSourceFolder = QLatin1String(SkyNames::pluginSourceDir);
const QString kPluginFolder = QLatin1String(SkyNames::pluginMorvexDir);
const QString kStartupFolder = QLatin1String(SkyNames::pluginStartupDir);
const QString kScriptsFolder = QLatin1String(SkyNames::pluginScriptsDir);
const QString kObsoleteStartup = QStringLiteral("MorvexDelete.ms");

QString withTrailingSeparator(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies and gives the copy the source's modification time, so that an
// unchanged file is not copied again on the next run.
//
// The installed file is replaced only once its replacement is in hand: the
// copy goes to a temporary name beside it and is renamed over it, so a
// missing source or a failed copy never strips a working plug-in.
bool copyKeepingTime(const QString &source, const QString &target)
{
    if (!QFileInfo(source).isFile()) {
        qCritical().noquote() << QStringLiteral("插件文件缺失：") + source;
        return false;
    }
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(source, part)) {
        QFile::remove(part);
        return false;
    }
    {
        QFile copy(part);
        if (!copy.open(QIODevice::ReadWrite)
            || !copy.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime)) {
            QFile::remove(part);
            return false;
        }
    }
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

// Folder names may be Chinese; the file is read and written as UTF-8.
struct ManualListFile
{
    explicit ManualListFile(const QString &path)
        : ini(path, QSettings::IniFormat)
    {
        ini.setIniCodec("UTF-8");
    }
    QSettings ini;
};

// The number of manually added folders. A hand-edited file may lack "Num"
// or spoil it; the entries present are counted then, so that the next
// folder added does not overwrite the first.
int manualCount(const QSettings &ini)
{
    bool numeric = false;
    const int num = ini.value(QStringLiteral("/Manual/Num")).toString().trimmed().toInt(&numeric);
    if (numeric && num >= 0)
        return num;
    int count = 0;
    while (ini.contains(QStringLiteral("/Manual/installdir%1").arg(count)))
        ++count;
    return count;
}

// The "Installdir" value of an install key. The key is looked up as the
// registry spells it and, for a registry file written by hand, with its
// backslashes read as the separators the INI reader turns them into.
QVariant installDir(const QString &key)
{
    const QString name = QStringLiteral("/Installdir");
    const QVariant spelled = Registry::value(key + name);
    if (spelled.isValid())
        return spelled;
    return Registry::value(QString(key).replace(QLatin1Char('\\'), QLatin1Char('/')) + name);
}

} // namespace

Script::Script(QObject *parent)
    : Script(QCoreApplication::applicationDirPath(), ManualList::Read, parent)
{ }

Script::Script(const QString &programDir, ManualList manual, QObject *parent)
    : QObject(parent)
    , m_programDir(programDir)
    , m_manual(manual)
{ }

QString Script::manualListPath() const
{
    return m_programDir + QStringLiteral("/script.ini");
}

QString Script::installPathKey()
{
    return QStringLiteral("Software/Morvex/ZuravaDedede/MaxInstallPath");
}

QString Script::installPathValue()
{
    // A hand-edited file may hold the list unquoted; the INI reader then
    // hands it back as a list of its parts.
    const QVariant value = Registry::value(installPathKey());
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QString Script::manifestName()
{
    return QLatin1String(SkyNames::pluginScriptFile);
}

QStringList Script::pluginFiles()
{
    return {QStringLiteral("Morvex.mse"), QStringLiteral("Newtonsoft.Json.dll"), QStringLiteral("renderdll.dll")};
}

QString Script::startupFile()
{
    return QStringLiteral("MorvexMenu.ms");
}

QString Script::sourceFolder(int year) const
{
    return m_programDir + QLatin1Char('/') + kSourceFolder
        + (year < 2013 ? QStringLiteral("MaxscriptD/") : QStringLiteral("MaxscriptU/"));
}

QString Script::shippedManifestPath() const
{
    return m_programDir + QLatin1Char('/') + kSourceFolder + manifestName();
}

void Script::scanInstallations()
{
    m_installs.clear();
    for (const MaxVersion &version : MaxVersion::table()) {
        QString path;
        for (const QString &key : {version.englishKey, version.chineseKey}) {
            const QVariant folder = installDir(key);
            if (folder.isValid()) {
                path = folder.toString();
                break;
            }
        }
        if (!path.isEmpty())
            m_installs.append({version.year, withTrailingSeparator(path), version.name, false});
    }
    if (m_manual != ManualList::Read || !QFile::exists(manualListPath()))
        return;
    ManualListFile file(manualListPath());
    QSettings &ini = file.ini;
    const int count = manualCount(ini);
    for (int i = 0; i < count; ++i) {
        const QString folder = ini.value(QStringLiteral("/Manual/installdir%1").arg(i)).toString();
        if (folder.isEmpty())
            continue;
        m_installs.append({ini.value(QStringLiteral("/Manual/versionNum%1").arg(i)).toInt(),
            withTrailingSeparator(folder), ini.value(QStringLiteral("/Manual/name%1").arg(i)).toString(), false});
    }
}

bool Script::installInto(const MaxInstall &install, CopyRule rule, bool *copied)
{
    const QString pluginDir = install.folder + kPluginFolder;
    const QString startupDir = install.folder + kStartupFolder;
    *copied = false;
    // A stale key or a removed 3ds Max: nothing is created there.
    if (!QFileInfo(install.folder).isDir()) {
        qInfo().noquote() << QStringLiteral("3ds Max目录不存在，跳过：") + install.folder;
        return false;
    }
    // Without the shipped files there is nothing to install; what is
    // installed stays as it is.
    if (m_shippedManifest.isEmpty() || !QFileInfo(sourceFolder(install.year)).isDir()) {
        qCritical().noquote() << QStringLiteral("插件源文件缺失，未安装：") + install.folder;
        return false;
    }
    QDir().mkpath(pluginDir);
    QDir().mkpath(startupDir);
    const bool manifestDiffers = readAll(pluginDir + QLatin1Char('/') + manifestName()) != m_shippedManifest;
    const QString source = sourceFolder(install.year);

    const QString obsolete = startupDir + QLatin1Char('/') + kObsoleteStartup;
    if (QFile::exists(obsolete))
        QFile::remove(obsolete);

    QVector<QPair<QString, QString>> files;
    for (const QString &name : pluginFiles())
        files.append({source + name, pluginDir + QLatin1Char('/') + name});
    files.append({source + startupFile(), startupDir + QLatin1Char('/') + startupFile()});

    bool ok = true;
    for (const auto &file : files) {
        const QFileInfo target(file.second);
        bool needed = !target.exists() || manifestDiffers;
        if (!needed && rule == CopyRule::TimeOrManifest)
            needed = target.lastModified() != QFileInfo(file.first).lastModified();
        if (!needed)
            continue;
        *copied = true;
        if (!copyKeepingTime(file.first, file.second))
            ok = false;
    }
    return ok;
}

// The installed manifest is the version stamp the next run compares with.
// It is only replaced once every file of the installation was copied;
// a stamp over a partly updated plug-in would hide the stale files from the
// repair tool, which does not compare times.
bool Script::replaceManifest(const QString &folder)
{
    return copyKeepingTime(shippedManifestPath(), folder + kPluginFolder + QLatin1Char('/') + manifestName());
}

void Script::installAll()
{
    m_shippedManifest = readAll(shippedManifestPath());
    m_installs.clear();
    m_changed = false;
    scanInstallations();
    if (m_shippedManifest.isEmpty()) {
        // An unreadable manifest would make every file "need copying" and
        // the record lose every folder: change nothing.
        qCritical().noquote() << QStringLiteral("插件清单缺失，未安装插件：") + shippedManifestPath();
        for (MaxInstall &install : m_installs)
            install.installed = isComplete(install.folder);
        return;
    }
    for (const MaxInstall &install : qAsConst(m_installs)) {
        bool copied = false;
        const bool ok = installInto(install, CopyRule::TimeOrManifest, &copied);
        if (copied)
            m_changed = true;
        if (m_changed && ok)
            replaceManifest(install.folder);
    }
    updateInstallRecord();
}

bool Script::installOne(MaxInstall &install)
{
    m_shippedManifest = readAll(shippedManifestPath());
    install.folder = withTrailingSeparator(install.folder);
    bool copied = false;
    bool ok = installInto(install, CopyRule::MissingOrManifest, &copied);
    if (copied && ok)
        ok = replaceManifest(install.folder);
    install.installed = ok && isComplete(install.folder);
    return install.installed;
}

bool Script::isComplete(const QString &folder)
{
    for (const QString &name : pluginFiles()) {
        if (!QFileInfo(folder + kPluginFolder + QLatin1Char('/') + name).isFile())
            return false;
    }
    // A directory of a file's name is no plug-in file.
    return QFileInfo(folder + kStartupFolder + QLatin1Char('/') + startupFile()).isFile();
}

void Script::updateInstallRecord()
{
    QStringList installed;
    for (MaxInstall &install : m_installs) {
        install.installed = isComplete(install.folder);
        if (install.installed)
            installed << install.folder + kScriptsFolder;
    }
    if (installed.isEmpty())
        return;
    // The repair tool's quiet run sees only the registry's installations;
    // the folders it added by hand are listed only here, so those that
    // still hold the plug-in are kept.
    if (m_manual == ManualList::Ignore) {
        const QStringList listed = installPathValue().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &entry : listed) {
            if (installed.contains(entry) || !entry.endsWith(kScriptsFolder))
                continue;
            if (isComplete(entry.left(entry.size() - kScriptsFolder.size())))
                installed << entry;
        }
    }
    const QString value = installed.join(QLatin1Char(','));
    if (value != installPathValue())
        Registry::setValue(installPathKey(), value);
}

bool Script::rememberManualInstallation(const MaxInstall &install)
{
    ManualListFile file(manualListPath());
    QSettings &ini = file.ini;
    const int count = manualCount(ini);
    const QString folder = QDir::cleanPath(install.folder);
    for (int i = 0; i < count; ++i) {
        if (QDir::cleanPath(ini.value(QStringLiteral("/Manual/installdir%1").arg(i)).toString()) == folder)
            return false;
    }
    ini.setValue(QStringLiteral("/Manual/Num"), count + 1);
    ini.setValue(QStringLiteral("/Manual/name%1").arg(count), install.name);
    ini.setValue(QStringLiteral("/Manual/installdir%1").arg(count), withTrailingSeparator(install.folder));
    ini.setValue(QStringLiteral("/Manual/versionNum%1").arg(count), install.year);
    ini.sync();
    return true;
}

void Script::addInstallPath(const QString &folder)
{
    const QString entry = withTrailingSeparator(folder) + kScriptsFolder;
    // Entries are compared whole: a folder whose path merely contains an
    // installed one ("/x/opt/max/" holds "/opt/max/") is a different folder.
    QStringList entries = installPathValue().split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (entries.contains(entry))
        return;
    entries << entry;
    Registry::setValue(installPathKey(), entries.join(QLatin1Char(',')));
}
