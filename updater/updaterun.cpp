#include "updater/updaterun.h"

#include "client/core/constants.h"
#include "client/net/transferengine.h"
#include "client/pipeline/czip.h"
#include "client/update/clientupdatecheckthread.h"
#include "client/update/releasepackage.h"
#include "platform/processcheck.h"
#include "platform/processstarter.h"
#include "platform/registry.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

UpdateRun::UpdateRun(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{ }

QString UpdateRun::noProgramText()
{
    return QStringLiteral("升级包的程序名不能为空，请检查后重试");
}

QString UpdateRun::noUrlText()
{
    return QStringLiteral("升级包的下载地址不能为空，请检查后重试");
}

QString UpdateRun::downloadFailedText(const QString &url, const QString &error)
{
    return QStringLiteral("下载文件异常，请检查后重试！\r\n\r\n下载地址：") + url + QStringLiteral("\r\n\r\n") + error;
}

QString UpdateRun::unpackFailedText(const QString &error)
{
    return QStringLiteral("解压升级包异常，请检查后重试！\r\n\r\n异常信息：") + error;
}

QString UpdateRun::signatureRefusedText(const QString &error)
{
    return QStringLiteral("升级程序未通过签名校验，已取消本次升级！\r\n\r\n异常信息：") + error;
}

QString UpdateRun::normalisedProgramName(const QString &name)
{
    // The name is matched against running processes and started from our
    // folder: only a bare file name may do either.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return QString();
    if (!name.contains(QLatin1Char('.')))
        return name + QLatin1String(SkyNames::exeSuffix);
    return name;
}

void UpdateRun::notify(const QString &text)
{
    QTextStream(stderr) << text << '\n';
    if (m_notice)
        m_notice(text);
}

UpdateRun::Outcome UpdateRun::run()
{
    m_program = normalisedProgramName(m_options.programName);
    if (m_program.isEmpty() || !QFileInfo(QDir(m_options.folder).filePath(m_program)).isFile()) {
        notify(noProgramText());
        m_program.clear();
        return restart();
    }
    if (m_options.url.isEmpty()) {
        notify(noUrlText());
        return restart();
    }
    if (!download() || !unpack())
        return restart();
    if (!handOver())
        return restart();
    return Outcome::HandedOver;
}

bool UpdateRun::download()
{
    const QString target = QDir(m_options.folder).filePath(ReleasePackage::packageFileName());
    emit stageChanged(QStringLiteral("下载进度："));
    emit progressChanged(0, 0, QString());
    // Streamed to a temporary file that replaces Update.rar only when the
    // whole package has arrived; a failure or a kill leaves no partial file
    // (the save file is unnamed until it is committed). The engine writes
    // to it through its descriptor.
    QSaveFile part(target);
    if (!part.open(QIODevice::WriteOnly)) {
        notify(downloadFailedText(m_options.url, QStringLiteral("无法写入文件 ") + target));
        return false;
    }

    TransferRequest request;
    request.url = QUrl(m_options.url);
    request.headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    request.downloadPath = QStringLiteral("/proc/self/fd/%1").arg(part.handle());
    request.followRedirects = true;
    request.stallMs = m_options.stallMs;
    // The engine's thread fetches and writes; this thread only shows the
    // progress and keeps the window painting.
    QEventLoop loop;
    QObject context;
    bool done = false;
    TransferResult result;
    const quint64 id = TransferEngine::instance().start(
        request, &context,
        [this](const TransferProgress &p) {
            if (p.expected > 0) {
                const double percent = double(p.received) / double(p.expected) * 100.0;
                emit progressChanged(p.received, p.expected, QString::asprintf("%0.0f", percent) + QLatin1Char('%'));
            } else {
                // No size announced: a busy bar, never a "100%" that is not.
                emit progressChanged(p.received, 0, QString());
            }
        },
        [&](const TransferResult &r) {
            result = r;
            done = true;
            loop.quit();
        });
    loop.exec();
    if (!done) {
        // The application is ending: its loops all return.
        TransferEngine::instance().cancel(id);
        result.error = TransferResult::Error::Cancelled;
        result.errorText = QStringLiteral("请求被中断");
    }
    if (!result.ok()) {
        notify(downloadFailedText(m_options.url, result.errorText));
        return false;
    }
    if (!part.commit()) {
        notify(downloadFailedText(m_options.url, QStringLiteral("无法写入文件 ") + target));
        return false;
    }
    // The client's pre-downloaded package is gone; its version mark with it.
    Registry::setValue(ClientUpdateCheckThread::lastVersionKey(), QString());
    return true;
}

bool UpdateRun::unpack()
{
    const QDir folder(m_options.folder);
    emit stageChanged(QStringLiteral("解压进度："));
    emit progressChanged(0, 100, QStringLiteral("0%"));
    CZip zip;
    connect(&zip, &CZip::OnProgress, this, [this](int percent, bool *) {
        emit progressChanged(percent, 100, QString::number(percent) + QLatin1Char('%'));
    });
    QString error;
    if (!ReleasePackage::refill(folder.filePath(ReleasePackage::packageFileName()),
            folder.filePath(ReleasePackage::unpackFolderName()), &zip, &error)) {
        notify(unpackFailedText(error));
        return false;
    }
    return true;
}

bool UpdateRun::handOver()
{
    const QDir folder(m_options.folder);
    const QString unpacked = folder.filePath(ReleasePackage::unpackFolderName());
    if (!QFileInfo(QDir(unpacked).filePath(ReleasePackage::patcherName())).isFile()) {
        QTextStream(stderr) << QStringLiteral("升级包中没有升级程序\n");
        return false;
    }
    // Checked before anything is ended: a refused patcher leaves the
    // running client alone.
    QString error;
    const QString patcher = ReleasePackage::verifyPatcher(unpacked, &error);
    if (patcher.isEmpty()) {
        notify(signatureRefusedText(error));
        return false;
    }

    ProcessCheck::endProcesses(m_program, m_options.endWaitMs);
    if (!ProcessCheck::processIds(m_program).isEmpty()) {
        // The client would see its files replaced under it; it runs on.
        QTextStream(stderr) << QStringLiteral("无法结束客户端进程：") << m_program << '\n';
        m_program.clear();
        return false;
    }

    const ProcessStarter::Result result
        = ProcessStarter::execute(patcher, ReleasePackage::patcherArguments(m_program, folder.absolutePath()));
    if (result && *result == 0)
        return true;
    QTextStream(stderr) << QStringLiteral("升级程序运行失败：") << patcher << '\n';
    // A patcher that failed but got a client going again is left to it.
    return !ProcessCheck::processIds(m_program).isEmpty();
}

UpdateRun::Outcome UpdateRun::restart()
{
    if (m_program.isEmpty())
        return Outcome::NothingStarted;
    const QString client = QDir(m_options.folder).filePath(m_program);
    if (!QFileInfo(client).isFile())
        return Outcome::NothingStarted;
    if (!ProcessStarter::startDetached(client, {}))
        return Outcome::NothingStarted;
    return Outcome::Restarted;
}
