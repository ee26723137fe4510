#pragma once

#include "client/core/ctask.h"
#include "client/pipeline/oss/ossupload.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class MultipartUploadThread;
class PartUploadThread;
class QThread;

// Runs the upload of one submission's package to object storage and, once
// the object is complete, the job submission.
//
// Owned by the main window's pipeline (created when packing has finished,
// released after it reported). Lives on the GUI thread; every storage or
// service request runs in a worker thread, so no slot blocks the GUI thread.
// Up to MaxPartsInFlight parts upload at once, each in a PartUploadThread.
//
// Reports exactly once: OnFinish (uploaded and submitted), OnError (with the
// message for the user) or OnCancel. On failure and cancel the open
// multipart upload is aborted at the storage first. The package file is
// never removed here: the receiver of the report decides.
//
// A storage request without any answer (the network is down) is no failed
// attempt: initiating, listing, every part and the completion wait with a
// growing pause for as long as the outage lasts, up to the outage limit,
// and the row says so (WaitingForNetworkText). A completion whose answer
// was lost is found out by the object itself (HEAD) once the storage no
// longer knows the upload.
//
// While its storage upload runs it counts itself in CConfig::activeUploads,
// so the credential refresher renews the storage credentials; connect the
// refresher's OnRefresh() to RefreshToken().
class UpLoadTask : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpLoadTask)

public:
    static constexpr int MaxPartsInFlight = 5;
    static constexpr int CompleteAttempts = 5;

    // Called on the GUI thread after a complete upload with the task whose
    // ossModelPath names the object. It sends the job request without
    // waiting and later calls the JobAnswer, on the GUI thread, with whether
    // the service accepted the jobs and the task (then carrying them). An
    // answer that comes after this object is gone is dropped. Without a
    // submitter the upload finishes with OnFinish directly.
    using JobAnswer = std::function<void(bool accepted, const CTask &task)>;
    using JobSubmitter = std::function<void(const CTask &task, JobAnswer answer)>;

    UpLoadTask(const CTask &task, const QString &packagePath, QObject *parent = nullptr);
    // Stops every part and worker and waits for them.
    ~UpLoadTask() override;

    void setJobSubmitter(JobSubmitter submitter) { m_submitter = std::move(submitter); }
    // The service's "errcode" of the last refused job request, for the
    // message after an upload through the HTTP upload server.
    void setSubmitErrcode(std::function<int()> errcode) { m_submitErrcode = std::move(errcode); }
    // Pause after a part's or the completion's first failure (ms), growing
    // with each further failure. For tests; default 500.
    void setRetryPause(int ms) { m_retryPauseMs = ms; }
    // How long a part waits out a network outage before the upload fails
    // (ms); for tests.
    void setOutageLimit(int ms) { m_outageLimitMs = ms; }
    // The row's text while parts wait for the network.
    static const QString WaitingForNetworkText;

    // Pause after a refused chunk of the HTTP upload and its longest growth
    // (ms), and the stall limit of one attempt; for tests.
    void setHttpRetryPause(int firstMs, int maxMs)
    {
        m_httpPauseMs = firstMs;
        m_httpMaxPauseMs = maxMs;
    }
    void setHttpStallLimit(int ms) { m_httpStallMs = ms; }

    // mode 0: the storage path; mode 1: the HTTP upload server, after a
    // failed storage upload (the package is then removed whatever happens,
    // and the task is released by the same receiver). Other modes report
    // an error.
    void start(int mode);
    // The storage upload of an earlier process goes on (the package is the
    // one it uploaded): the parts the storage still holds as recorded are
    // kept, the others are sent, then the object is completed. When the
    // storage no longer knows the upload, a new upload of the package
    // starts (uploadInitiated tells its id).
    struct Kept
    {
        QString uploadId;
        QString endpoint;
        QString bucket;
        QString bucketHost;
        QString objectKey;
        QMap<int, OSSUpload::StoredPart> parts;
    };
    void resume(const Kept &kept);
    void cancel();

    int mode() const { return m_mode; }
    const CTask &task() const { return m_task; }
    QString packagePath() const { return m_packagePath; }
    QString objectKey() const { return m_objectKey; }
    QString uploadId() const { return m_uploadId; }
    int partCount() const { return m_partCount; }
    bool isCancelled() const { return m_cancelled; }

public slots:
    void OnPartFinish(int partnum);
    void OnPartError(int partnum);
    void RefreshToken();
    // The HTTP upload's reports (mode 1).
    void UplocalProgress(int percent);
    void UplocalFinish(QString upPath);
    void UplocalError(QString info);
    void UplocalCancel();
    void MultipartCancel();

signals:
    // A storage upload was initiated: what a later process needs to go on
    // with it. Emitted on the GUI thread before any part is sent.
    void uploadInitiated(CTask task, UpLoadTask::Kept upload, qint64 partSize);
    // The storage confirmed a part (before OnProgressChanged of the same
    // part; the task carries the new progress).
    void partStored(CTask task, int partNumber, OSSUpload::StoredPart part);
    void OnProgressChanged(CTask task);
    void OnFinish(CTask task);
    void OnError(CTask task, QString message);
    void OnCancel(CTask task);

private:
    enum class Outcome { Finished, Failed, Cancelled };

    void startHttp();
    void removePackage();
    // What preparing the storage upload (initiate, or take over an earlier
    // one) came to.
    struct Prepared
    {
        bool credentialsOk = true;
        bool initOk = false;
        bool fresh = false; // a new upload id
        QString uploadId;
        int partCount = 0;
    };
    // Renews the credentials and runs the storage call in a worker, again
    // while the network is away (it sets its noAnswer), then prepared().
    void prepareStorage(std::function<void(OSSUpload &, Prepared &, bool *noAnswer)> call);
    void prepared(const Prepared &result);
    // A worker's wait for the network: a growing pause, at most the outage
    // limit in all; the row says it waits from the first pause until the
    // wait object goes.
    class OutageWait
    {
    public:
        explicit OutageWait(UpLoadTask *task);
        ~OutageWait();
        OutageWait(const OutageWait &) = delete;
        OutageWait &operator=(const OutageWait &) = delete;
        // false: the outage lasted too long, or the work was stopped.
        bool wait();

    private:
        UpLoadTask *m_task;
        QElapsedTimer m_timer;
        int m_pauseMs;
        int m_limitMs;
    };
    // The waiting key of a storage request that is no part.
    static constexpr int StorageCall = 0;
    void postWaiting(bool waiting);
    // Runs in a worker: renews the storage credentials when they expire
    // soon; false when that failed.
    bool renewCredentials(OSSUpload &storage);
    void beginStorage(const QString &endpoint, const QString &bucket, const QString &bucketHost);
    void startPart(int partNumber);
    void startCompletion();
    void removePart(int partNumber);
    void partWaiting(int partNumber, bool waiting);
    void completed(bool ok);
    // The job request after a complete upload, and its answer.
    void askForJobs();
    void jobAnswered(bool accepted, const CTask &task);
    // Aborts the multipart upload (in a worker), then reports.
    void abortAndEnd(Outcome outcome, const QString &message);
    void end(Outcome outcome, const QString &message = QString());
    // Runs work in a new thread, then done on this object's thread.
    void runWorker(std::function<void()> work, std::function<void()> done);
    void countActive(bool active);

    int m_mode = 0;
    CTask m_task;
    std::shared_ptr<OSSUpload> m_storage;
    QString m_packagePath;
    QString m_objectKey;
    int m_partCount = 0;
    QList<int> m_toSend; // parts not yet started, ascending
    int m_partsDone = 0;
    QString m_uploadId;
    QList<PartUploadThread *> m_runningParts;
    bool m_cancelled = false;
    bool m_failed = false;
    QString m_endpoint, m_bucket, m_bucketHost;

    JobSubmitter m_submitter;
    std::function<int()> m_submitErrcode;
    QPointer<MultipartUploadThread> m_multipart;
    int m_httpPauseMs = -1;
    int m_httpMaxPauseMs = -1;
    int m_httpStallMs = -1;
    QList<QThread *> m_workers;
    std::atomic_bool m_stopWork{false};
    bool m_counted = false;
    bool m_ended = false;
    int m_retryPauseMs = 500;
    int m_outageLimitMs = -1;
    QSet<int> m_waitingParts;
};

Q_DECLARE_METATYPE(UpLoadTask::Kept)
