#pragma once

#include "client/preview/cvrayimginfo.h"

#include <QObject>
#include <QString>

// One fetch of a job's render progress: the record from the preview host
// and, while the job renders, its latest image, kept in the client's private
// temporary folder. Blocking; lives and runs on a fetch thread
// (GetVrayProcessThread). No answer, an empty record or a record that says
// nothing yet emits nothing; an image that cannot be fetched leaves the last
// one in place.
class GetVrayProcess : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GetVrayProcess)

public:
    explicit GetVrayProcess(QObject *parent = nullptr);

    void fetch(const QString &jobId);

    // <private temporary folder>/vray_<jobId as a file-name component>.data;
    // empty when there is no private folder.
    static QString imagePath(const QString &jobId);

signals:
    void getVaryImg(CVrayImgInfo info, QString jobId);

private:
    CVrayImgInfo m_info;
};
