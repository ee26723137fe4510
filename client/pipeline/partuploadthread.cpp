#include "client/pipeline/partuploadthread.h"

#include "client/pipeline/oss/ossupload.h"

#include <QElapsedTimer>

#include <algorithm>

PartUploadThread::PartUploadThread(std::shared_ptr<OSSUpload> storage, const QString &uploadId,
                                   int partNumber, QObject *parent)
    : QThread(parent), m_storage(std::move(storage)), m_uploadId(uploadId), m_partNumber(partNumber)
{
}

void PartUploadThread::run()
{
    QElapsedTimer outage;
    int outagePause = m_retryPauseMs;
    for (int attempt = 1; !m_stop;) {
        bool noAnswer = false;
        if (m_storage->uploadPart(m_uploadId, m_partNumber, &m_stop, &noAnswer)) {
            if (outage.isValid())
                emit waitingForNetwork(m_partNumber, false);
            emit OnFinish(m_partNumber);
            return;
        }
        if (m_stop)
            break;
        qCritical("%s", qUtf8Printable(QStringLiteral("PartNum:%1 Error,TryNum:%2").arg(m_partNumber).arg(attempt)));
        int pause = 0;
        if (noAnswer) {
            // Nobody answered: the network (or the storage) is away. That is
            // waited out, not counted as a refusal of this part.
            if (!outage.isValid()) {
                outage.start();
                outagePause = std::max(20, m_retryPauseMs);
                emit waitingForNetwork(m_partNumber, true);
            }
            if (outage.elapsed() >= m_outageLimitMs) {
                qCritical("%s", qUtf8Printable(QStringLiteral("PartNum:%1 network outage too long").arg(m_partNumber)));
                break;
            }
            pause = outagePause;
            outagePause = std::min(std::min(MaxOutagePauseMs, std::max(20, m_retryPauseMs) * 20), outagePause * 2);
        } else {
            if (outage.isValid()) {
                outage.invalidate();
                emit waitingForNetwork(m_partNumber, false);
            }
            if (attempt >= MaxAttempts)
                break;
            // A failing storage is given a moment, more after each failure,
            // instead of being asked again at once; stop() cuts the pause short.
            pause = std::min(MaxPauseMs, m_retryPauseMs * attempt);
            ++attempt;
        }
        for (int waited = 0; waited < pause && !m_stop; waited += 20)
            QThread::msleep(20);
    }
    qCritical("%s", qUtf8Printable(QStringLiteral("uploadid:%1 PartNum:%2 UploadError").arg(m_uploadId).arg(m_partNumber)));
    emit OnError(m_partNumber);
}
