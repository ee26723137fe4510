#pragma once

#include "client/preview/cvrayimginfo.h"

#include <QString>
#include <QThread>

// The thread of one fetch of a job's render progress (GetVrayProcess). Its
// owner (VrayPollSet) connects getVaryImg, starts it and waits for it before
// it goes; requestInterruption() skips the image when the record is in.
class GetVrayProcessThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GetVrayProcessThread)

public:
    GetVrayProcessThread(QObject *parent, const QString &jobId);
    ~GetVrayProcessThread() override;

    QString jobId() const { return m_jobId; }

signals:
    void getVaryImg(CVrayImgInfo info, QString jobId);

protected:
    void run() override;

private:
    const QString m_jobId;
};
