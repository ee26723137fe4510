#include "client/download/sharepictures.h"

#include "client/net/api/serviceapi.h"
#include "client/pipeline/filenamecomponent.h"
#include "platform/appdirs.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace SharePictures {

QString pictureFile(const QString &jobId)
{
    return AppDirs::privateTempDir() + QStringLiteral("/s_%1.tmp").arg(fileNameComponent(jobId));
}

QString qrCodeFile(const QString &taskId)
{
    return AppDirs::privateTempDir() + QStringLiteral("/QRCode_%1.png").arg(fileNameComponent(taskId));
}

QString pictureAddress(const QString &jobId)
{
    const QJsonObject answer = QJsonDocument::fromJson(ServiceApi::previewPic(jobId).toUtf8()).object();
    const QJsonValue code = answer.value(QStringLiteral("errcode"));
    if (!code.isDouble() || code.toDouble() != 0)
        return QString();
    const QString address = answer.value(QStringLiteral("picAddress")).toString();
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return QString();
    return address;
}

QString shareStyleUrl(const QString &address)
{
    const QChar joint = address.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return address + joint + QStringLiteral("x-oss-process=style/client_share");
}

} // namespace SharePictures
