#include "client/preview/getvrayprocess.h"

#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"
#include "client/net/httpaccess.h"
#include "platform/appdirs.h"

#include <QFile>
#include <QThread>
#include <QUrl>

GetVrayProcess::GetVrayProcess(QObject *parent)
    : QObject(parent)
{ }

QString GetVrayProcess::imagePath(const QString &jobId)
{
    const QString dir = AppDirs::privateTempDir();
    if (dir.isEmpty())
        return QString();
    // The id comes from the service: percent-encoded it is one harmless
    // file-name component ("/" and ".." cannot survive), and "vray_" in front
    // keeps it from being "." or "..".
    return dir + QStringLiteral("/vray_") + QString::fromLatin1(QUrl::toPercentEncoding(jobId))
        + QStringLiteral(".data");
}

void GetVrayProcess::fetch(const QString &jobId)
{
    bool ok = false;
    const QJsonObject record = JsonValues::parseObject(ServiceApi::previewMeta(jobId), &ok);
    if (!ok || record.isEmpty())
        return;
    m_info = CVrayImgInfo::fromJson(record);
    if (m_info.processInfo.isEmpty()) {
        if (m_info.done != 1)
            return;
        m_info.imageData.clear();
        emit getVaryImg(m_info, jobId);
        return;
    }
    if (QThread::currentThread()->isInterruptionRequested())
        return;
    const QString path = imagePath(jobId);
    if (!path.isEmpty()) {
        // Replaced as a whole (written beside it, renamed over it) and kept
        // to the user, like every file of ours below the private folder.
        if (ServiceApi::previewImage(jobId, path))
            AppDirs::tightenOwnFile(path);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            m_info.imageData = file.read(HttpAccess::PictureBodyLimit);
    }
    emit getVaryImg(m_info, jobId);
}
