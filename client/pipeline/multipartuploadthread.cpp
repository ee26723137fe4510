/*
 * Runs one chunked upload of a package file on its own thread. run() checks that the file exists,
 * gives an HttpAccess the stop flag, retry pauses and stall limit, and turns the outcome into
 * OnCancel, OnFinish or OnError. Progress from HttpAccess passes through SlotProgress, which also
 * hands the stop request back to it.
 */
#include "client/pipeline/multipartuploadthread.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/net/httpaccess.h"

#include <QFileInfo>

MultipartUploadThread::MultipartUploadThread(const QString &packagePath, QObject *parent)
    : QThread(parent)
    , m_packagePath(packagePath)
    , m_retryPauseMs(HttpAccess::DefaultRetryPauseMs)
    , m_maxRetryPauseMs(HttpAccess::MaxRetryPauseMs)
    , m_stallLimitMs(HttpAccess::DefaultStallLimitMs)
{
}

void MultipartUploadThread::setRetryPause(int firstMs, int maxMs)
{
    m_retryPauseMs = firstMs;
    m_maxRetryPauseMs = maxMs;
}

QString MultipartUploadThread::packageUrl(const QString &packagePath)
{
    // Only the file name is taken from the path; its folders never appear in the URL.
    return QStringLiteral("http://%1/upload/%2").arg(Constants::get().uploadHost, QFileInfo(packagePath).fileName());
}

void MultipartUploadThread::SlotProgress(int percent, bool *stop)
{
    emit OnProgress(percent);
    // A null pointer is accepted; otherwise it reports whether stop() was called.
    if (stop)
        *stop = m_stop;
}

void MultipartUploadThread::run()
{
    if (!QFileInfo(m_packagePath).isFile()) {
        emit OnError(QStringLiteral("文件不存在"));
        return;
    }
    const QString base = CConfig::instance()->uploadBase();
    qInfo("%s", qUtf8Printable(QStringLiteral("开始上传文件到：%1/upload/%2").arg(base, QFileInfo(m_packagePath).fileName())));
    bool ok = false;
    {
        HttpAccess http;
        http.setStopFlag(&m_stop);
        http.setRetryPause(m_retryPauseMs, m_maxRetryPauseMs);
        http.setStallLimit(m_stallLimitMs);
        connect(&http, &HttpAccess::OnProgress, this, &MultipartUploadThread::SlotProgress, Qt::DirectConnection);
        ok = http.uploadChunked(m_packagePath, base + QStringLiteral("/file_upload"));
    }
    // The stop flag is checked first, so a cancel is reported as OnCancel even when the upload
    // finished or failed.
    if (m_stop)
        emit OnCancel();
    else if (ok)
        emit OnFinish(packageUrl(m_packagePath));
    else
        emit OnError(QStringLiteral("上传异常"));
}
