#include "client/download/downloadmanager.h"

#include "client/net/httpaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace {

qint64 sizeOnDisk(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

DownLoadManager::DownLoadManager(QObject *parent)
    : QObject(parent)
{ }

DownLoadManager::~DownLoadManager()
{
    releaseTransfer();
}

void DownLoadManager::setUrlPath(const QUrl &url, const QString &filePath, const CModelDownTask &task)
{
    m_url = url;
    m_filePath = filePath;
    m_task = task;
}

void DownLoadManager::resume()
{
    start(m_url, m_filePath, m_task);
}

void DownLoadManager::start(const QUrl &url, const QString &filePath, const CModelDownTask &task)
{
    m_task = task;
    if (!m_idle)
        return;
    m_idle = false;
    m_url = url;
    m_filePath = filePath;
    m_tmpPath = filePath + QStringLiteral("_tmp");
    m_lastError.clear();
    // Only a web address: a file: address would copy a local file.
    if (!HttpAccess::isHttpUrl(url))
        return fail(QStringLiteral("不是 http/https 地址"));
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("无法创建文件夹 ") + folder);
    if (QFileInfo::exists(filePath)) {
        m_idle = true;
        emit signalDownFinished(m_task);
        return;
    }
    // What is on disk is what we have: counted progress can differ from it.
    m_offset = sizeOnDisk(m_tmpPath);

    TransferRequest request;
    request.url = url;
    // The stored bytes: with a content coding the offsets would no longer
    // be offsets into the package.
    request.headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    request.downloadPath = m_tmpPath;
    request.resumeFrom = m_resume ? m_offset : -1;
    request.stallMs = TransferTimeoutMs;
    m_transfer = TransferEngine::instance().start(
        request, this, [this](const TransferProgress &p) { onDownloadProgress(p.received, p.expected); },
        [this](const TransferResult &result) { onFinished(result); });
}

void DownLoadManager::pause()
{
    if (!m_transfer)
        return;
    releaseTransfer();
    m_offset = sizeOnDisk(m_tmpPath);
}

void DownLoadManager::stop()
{
    releaseTransfer();
    m_offset = 0;
    if (!m_tmpPath.isEmpty() && QFileInfo::exists(m_tmpPath))
        QFile::remove(m_tmpPath);
}

void DownLoadManager::releaseTransfer()
{
    m_idle = true;
    if (!m_transfer)
        return;
    // Returns once the engine has closed the file; nothing of this transfer
    // is reported after it.
    TransferEngine::instance().cancel(std::exchange(m_transfer, 0));
}

void DownLoadManager::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (m_idle)
        return;
    emit signalDownloadProcess(m_task, bytesReceived, bytesTotal);
}

void DownLoadManager::onFinished(const TransferResult &result)
{
    m_transfer = 0;
    if (m_idle)
        return;
    if (!result.ok())
        return fail(result.errorText);
    complete();
}

void DownLoadManager::complete()
{
    if (!QFile::rename(m_tmpPath, m_filePath))
        return fail(QStringLiteral("无法改名为 ") + m_filePath);
    releaseTransfer();
    m_offset = 0;
    emit signalDownFinished(m_task);
}

void DownLoadManager::fail(const QString &why)
{
    m_lastError = why;
    qCritical().noquote() << QStringLiteral("下载模型异常(") + HttpAccess::redactUrl(m_url.toString())
            + QStringLiteral("):") + HttpAccess::redactText(why);
    releaseTransfer();
    m_offset = 0;
    // The next download of this package begins from zero.
    if (!m_tmpPath.isEmpty() && QFileInfo::exists(m_tmpPath))
        QFile::remove(m_tmpPath);
    emit signalDownloadError(m_task);
}
