/*
 * Decides at start-up whether to hand the client over to an update program, and starts that
 * program. run reads the answer and, where the folder takes no release in place, offers the
 * download page instead. It skips one start after a hand-over for the same version and checks for
 * 3ds Max. It then tries the pre-downloaded package's patcher before the plain updater. The
 * hand-over registry value is written before each detached start and removed when that start fails
 * or the answer is rejected; this lets the next start detect a repeating hand-over.
 */
#include "client/app/startupupdate.h"

#include "client/core/constants.h"
#include "client/shell/messagedialog.h"
#include "client/update/clientupdate.h"
#include "client/update/clientupdatecheckthread.h"
#include "client/update/releasepackage.h"
#include "platform/launcher.h"
#include "platform/processcheck.h"
#include "platform/processstarter.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace StartupUpdate {
namespace {

bool confirmed(int answer)
{
    // Both 1 and 2 from MessageDialog count as a confirmation; every other value is a refusal.
    return answer == 1 || answer == 2;
}

void forgetHandOver()
{
    // The value is removed only when it holds a non-empty text.
    if (!Registry::value(handOverKey()).toString().isEmpty())
        Registry::remove(handOverKey());
}

// The pre-downloaded package of exactly the offered version: unpacked and
// its patcher started. False when start-up must fall back to the updater.
bool handOverToPatcher(const ClientUpdate &offer, const Context &context)
{
    const QDir folder(context.folder);
    const QString package = folder.filePath(ReleasePackage::packageFileName());
    const QString unpacked = folder.filePath(ReleasePackage::unpackFolderName());
    QString error;
    // The noted version is cleared once unpacking succeeds, and the package file is deleted in
    // every case, so the next start does not try this package again.
    const bool refilled = ReleasePackage::refill(package, unpacked, nullptr, &error);
    if (refilled)
        Registry::setValue(ClientUpdateCheckThread::lastVersionKey(), QString());
    QFile::remove(package);
    QString patcher;
    if (refilled)
        patcher = ReleasePackage::verifyPatcher(unpacked, &error);
    // The patcher path is empty when unpacking failed or verification returned none; the caller
    // then falls back to the updater.
    if (patcher.isEmpty()) {
        qCritical().noquote() << QStringLiteral("升级包解压失败：") + error;
        return false;
    }
    // Written before the start: if the patcher runs but the update does not take, the next start
    // finds this version and skips the hand-over once.
    Registry::setValue(handOverKey(), offer.version());
    if (!ProcessStarter::startDetached(
            patcher, ReleasePackage::patcherArguments(context.executableName, context.folder))) {
        qCritical().noquote() << QStringLiteral("启动升级程序失败：") + patcher;
        forgetHandOver();
        return false;
    }
    return true;
}

// Where the folder takes no release: the user may fetch the new package
// from the web site; nothing here changes.
void offerDownloadPage(const ClientUpdate &offer, QWidget *parent)
{
    const int answerCode = MessageDialog::showMessage(parent, QString(), downloadPageQuestion(offer.version()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (confirmed(answerCode))
        Launcher::openUrl(QUrl(Constants::get().downloadPageUrl(offer.version()), QUrl::StrictMode));
}

} // namespace

QString downloadPageQuestion(const QString &version)
{
    return QStringLiteral("检测到客户端有新版本V%1<br>是否打开下载页面？").arg(version);
}

QString handOverKey()
{
    return QStringLiteral("Software/Morvex/ZuravaDedede/HandOverVersion");
}

Context defaultContext()
{
    Context context;
    context.folder = QCoreApplication::applicationDirPath();
    context.executableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    context.maxRunning = [] { return isProcessRunning(QStringLiteral("3dsmax.exe")); };
    context.installsInPlace = ReleasePackage::installsInPlace(context.folder);
    return context;
}

std::optional<int> run(const QString &answer, const Context &context)
{
    ClientUpdate offer;
    // An answer that applyAnswer rejects also clears any leftover hand-over mark.
    if (!offer.applyAnswer(answer)) {
        forgetHandOver();
        return std::nullopt;
    }
    if (!context.installsInPlace) {
        offerDownloadPage(offer, context.dialogParent);
        return std::nullopt;
    }
    // Handed over for this version before and still offered it: whatever
    // went wrong then would go wrong again, so this start goes on.
    if (Registry::value(handOverKey()).toString() == offer.version()) {
        Registry::remove(handOverKey());
        qCritical().noquote() << QStringLiteral("升级到%1未成功，本次启动不再升级").arg(offer.version());
        return std::nullopt;
    }

    // The user is asked only while 3ds Max runs. After a yes, the check runs again, and if Max
    // still runs, returning 0 ends the client instead of updating.
    if (context.maxRunning && context.maxRunning()) {
        const int answerCode = MessageDialog::showMessage(context.dialogParent, QString(),
            QStringLiteral("检测到客户端需要更新<br>是否现在进行更新？"), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::Yes);
        if (!confirmed(answerCode))
            return std::nullopt;
        if (context.maxRunning()) {
            MessageDialog::showError(context.dialogParent, QString(),
                QStringLiteral("检测到3dsMax正在运行<br>请关闭3dsMax后重试"), QMessageBox::Yes | QMessageBox::Cancel,
                QMessageBox::Yes);
            return 0;
        }
    }

    const QDir folder(context.folder);
    const QString noted = Registry::value(ClientUpdateCheckThread::lastVersionKey()).toString();
    // The patcher is used only when the noted pre-downloaded version equals the offered one and
    // the package file exists. A failed patcher hand-over falls through to the updater.
    if (noted == offer.version() && QFileInfo(folder.filePath(ReleasePackage::packageFileName())).isFile()) {
        if (handOverToPatcher(offer, context))
            return 0;
    }

    // The updater receives the offer's app value and this program's file name.
    const QString updater = folder.filePath(QStringLiteral("update") + QLatin1String(SkyNames::exeSuffix));
    if (!QFileInfo(updater).isFile()) {
        qCritical().noquote() << QStringLiteral("升级程序不存在：") + updater;
        return std::nullopt;
    }
    Registry::setValue(handOverKey(), offer.version());
    if (!ProcessStarter::startDetached(updater, {offer.app(), context.executableName})) {
        qCritical().noquote() << QStringLiteral("启动升级程序失败：") + updater;
        forgetHandOver();
        return std::nullopt;
    }
    return 0;
}

} // namespace StartupUpdate
