#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QObject>
#include <QString>

#include <atomic>

class HttpAccess;

// One job's result download: asks the service for the archive's real
// address, streams the archive to "<JobId>.tmp" in the task's folder,
// unpacks it there and deletes it (a test render's picture is fetched
// straight to its own name). Created, used and deleted on the download
// thread; startDownload() blocks until the job has ended.
//
// Failure is jobDownError with the HTTP status or network code and the
// address that failed, 404 (no usable address answer), the service's code,
// or -1 (folder or archive). A broken archive stays as "<JobId>.tmp"; an
// interrupted transfer or unpacking leaves nothing (the stop flag), and
// then nothing is reported.
class DownloadModel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadModel)

public:
    // folder: the task's result folder, fixed when the download started.
    DownloadModel(const CTask &task, const CJob &job, const QString &folder, QObject *parent = nullptr);
    ~DownloadModel() override;

    void setCancelFlag(const std::atomic_bool *cancel) { m_cancel = cancel; }
    // 0: HttpAccess's default.
    void setStallLimit(int ms) { m_stallLimitMs = ms; }
    void startDownload();

    QString archivePath;

signals:
    void jobDownProcess(CJob job);
    void jobDownCompleted(CJob job);
    void jobDownError(CJob job, int errcode, QString realUrl);

public slots:
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void downfinished();
    void downError(int errcode, QString realUrl);

private:
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    void clearStalePartials(const QString &target) const;

    CTask task;
    CJob job;
    QString m_folder;
    HttpAccess *m_http = nullptr;
    const std::atomic_bool *m_cancel = nullptr;
    bool m_testRender = false;
    int m_stallLimitMs = 0;
};
