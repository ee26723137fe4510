#include "client/pipeline/partuploadthread.h"

#include "client/pipeline/oss/ossupload.h"

#include <algorithm>

PartUploadThread::PartUploadThread(std::shared_ptr<OSSUpload> storage, const QString &uploadId,
                                   int partNumber, QObject *parent)
    : QThread(parent), m_storage(std::move(storage)), m_uploadId(uploadId), m_partNumber(partNumber)
{
}

void PartUploadThread::run()
{
    for (int attempt = 1; !m_stop; ++attempt) {
        if (m_storage->uploadPart(m_uploadId, m_partNumber, &m_stop)) {
            emit OnFinish(m_partNumber);
            return;
        }
        if (m_stop)
            break;
        qCritical("%s", qUtf8Printable(QStringLiteral("PartNum:%1 Error,TryNum:%2").arg(m_partNumber).arg(attempt)));
        if (attempt >= MaxAttempts)
            break;
        // A failing storage is given a moment, more after each failure,
        // instead of being asked again at once; stop() cuts the pause short.
        const int pause = std::min(MaxPauseMs, m_retryPauseMs * attempt);
        for (int waited = 0; waited < pause && !m_stop; waited += 20)
            QThread::msleep(20);
    }
    qCritical("%s", qUtf8Printable(QStringLiteral("uploadid:%1 PartNum:%2 UploadError").arg(m_uploadId).arg(m_partNumber)));
    emit OnError(m_partNumber);
}
