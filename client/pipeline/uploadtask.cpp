/*
 * Moves one package to its destination and then asks for jobs, reporting the result exactly once
 * through end(). In mode 0, start() or resume() creates the OSSUpload, and prepareStorage runs the
 * initiate or resume call in a worker thread. prepared() then runs on the GUI thread and starts up
 * to MaxPartsInFlight PartUploadThreads; OnPartFinish starts the next part until all parts are
 * stored, and startCompletion completes the object in another worker. completed() leads to
 * askForJobs and jobAnswered. Failures and cancels go through abortAndEnd. Workers share m_storage
 * through shared_ptr copies and stop on the atomic m_stopWork. In mode 1 a MultipartUploadThread
 * does the whole upload.
 */
#include "client/pipeline/uploadtask.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/net/storagecredentials.h"
#include "client/pipeline/multipartuploadthread.h"
#include "client/pipeline/oss/ossupload.h"
#include "client/pipeline/partuploadthread.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

const QString UpLoadTask::WaitingForNetworkText = QStringLiteral("等待网络恢复...");

UpLoadTask::UpLoadTask(const CTask &task, const QString &packagePath, QObject *parent)
    : QObject(parent), m_task(task), m_packagePath(packagePath)
{
    // Registered so Kept and StoredPart can travel in queued signal arguments such as
    // uploadInitiated and partStored.
    qRegisterMetaType<UpLoadTask::Kept>();
    qRegisterMetaType<OSSUpload::StoredPart>();
}

UpLoadTask::~UpLoadTask()
{
    // Set first so every worker's retry or outage pause, which checks it every 20 ms, ends before
    // the waits below block.
    m_stopWork = true;
    if (MultipartUploadThread *http = m_multipart.data()) {
        // Log-out and quit: the upload stops and is waited for here.
        disconnect(http, nullptr, this, nullptr);
        // Without this the thread's finished signal could queue a deleteLater for an object
        // deleted a few lines on.
        disconnect(http, &QThread::finished, http, &QObject::deleteLater);
        http->stop();
        http->wait();
        delete http;
    }
    // All parts are told to stop before any is waited for, so they wind down side by side rather
    // than one after another.
    for (PartUploadThread *part : qAsConst(m_runningParts)) {
        disconnect(part, nullptr, this, nullptr);
        disconnect(part, &QThread::finished, part, &QObject::deleteLater);
        part->stop();
    }
    for (PartUploadThread *part : qAsConst(m_runningParts)) {
        part->wait();
        delete part;
    }
    // A worker's queued done call is posted to this object and is dropped with it, so only the
    // threads themselves need waiting for.
    for (QThread *worker : qAsConst(m_workers)) {
        disconnect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->wait();
        delete worker;
    }
    // Gives back the active-upload count if the upload was still counted; it is a no-op otherwise.
    countActive(false);
}

void UpLoadTask::countActive(bool active)
{
    // The count changes only on a real change of state: completed() calls countActive(false) and
    // end() calls it again, and the second call does nothing, so CConfig's total stays balanced.
    if (active == m_counted)
        return;
    m_counted = active;
    CConfig::instance()->addActiveUploads(active ? 1 : -1);
}

void UpLoadTask::runWorker(std::function<void()> work, std::function<void()> done)
{
    QThread *worker = QThread::create([this, work, done] {
        work();
        // Queued to this object: the destructor waits for every worker, so
        // `this` is alive while the call is posted, and a posted call dies
        // with the object.
        QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    });
    m_workers.append(worker);
    // Drops the finished thread from the list, so the destructor waits only for threads that may
    // still run.
    connect(worker, &QThread::finished, this, [this, worker] { m_workers.removeOne(worker); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void UpLoadTask::start(int mode)
{
    // Recorded before any check, because jobAnswered picks its message by mode.
    m_mode = mode;
    m_ended = false;
    if (mode == 1) {
        startHttp();
        return;
    }
    if (mode != 0) {
        qCritical("Upload mode %d is not available", mode);
        end(Outcome::Failed, QStringLiteral("任务提交失败:上传文件失败"));
        return;
    }
    const QFileInfo package(m_packagePath);
    if (!package.isFile()) {
        end(Outcome::Failed, QStringLiteral("任务提交失败:压缩包不存在"));
        return;
    }
    // Set before the cancel check so that even a cancel report carries the package size.
    m_task.fileSize = QString::number(package.size());
    if (m_cancelled) {
        end(Outcome::Cancelled);
        return;
    }
    if (package.size() == 0) {
        // An empty package holds no scene, and an upload without parts could
        // never complete: fail instead of waiting for parts that never come.
        qCritical("任务提交失败:压缩包为空");
        end(Outcome::Failed, QStringLiteral("任务提交失败:上传文件失败"));
        return;
    }
    // Counting starts only once the storage path truly begins; the early ends above never touch
    // the counter.
    countActive(true);

    CConfig *config = CConfig::instance();
    beginStorage(config->storageEndpoint(), config->storageBucket(), config->storageBucketHost());
    // For a package "/tmp/a.zip" the key is "models/<uid>/a.zip".
    m_objectKey = QStringLiteral("models/%1/%2").arg(CUser::instance()->uid(), package.fileName());

    // Plain copies captured by value, so the worker never reads these members from its thread.
    const QString packagePath = m_packagePath;
    const QString objectKey = m_objectKey;
    prepareStorage([packagePath, objectKey](OSSUpload &storage, Prepared &result, bool *noAnswer) {
        // Marks a new upload id, so prepared() announces it through uploadInitiated.
        result.fresh = true;
        result.initOk = storage.initUpload(packagePath, objectKey, &result.uploadId, &result.partCount, noAnswer);
    });
}

void UpLoadTask::prepareStorage(std::function<void(OSSUpload &, Prepared &, bool *)> call)
{
    auto result = std::make_shared<Prepared>();
    // The worker holds its own reference, so the OSSUpload stays alive even if m_storage is reset
    // on the GUI thread meanwhile.
    std::shared_ptr<OSSUpload> storage = m_storage;
    runWorker(
        [result, storage, call, this] {
            // Renewed once, before the first attempt; on failure the loop is skipped and
            // prepared() reports the permission error.
            result->credentialsOk = renewCredentials(*storage);
            OutageWait outage(this);
            while (result->credentialsOk && !m_stopWork) {
                bool noAnswer = false;
                *result = Prepared();
                call(*storage, *result, &noAnswer);
                // A retry happens only for a call that got no answer at all, and only while
                // OutageWait still allows it; an answered failure ends at once.
                if (result->initOk || !noAnswer || !outage.wait())
                    return;
            }
        },
        [this, result] { prepared(*result); });
}

UpLoadTask::OutageWait::OutageWait(UpLoadTask *task)
    : m_task(task)
    , m_pauseMs(std::max(20, task->m_retryPauseMs))
    , m_limitMs(task->m_outageLimitMs > 0 ? task->m_outageLimitMs : PartUploadThread::DefaultOutageLimitMs)
{ }

UpLoadTask::OutageWait::~OutageWait()
{
    // Clears the waiting row only if a wait ever started; this runs on the worker, hence the
    // queued post.
    if (m_timer.isValid())
        m_task->postWaiting(false);
}

bool UpLoadTask::OutageWait::wait()
{
    // The outage clock starts at the first missing answer, not when the object is made.
    if (!m_timer.isValid()) {
        m_timer.start();
        m_task->postWaiting(true);
    }
    if (m_timer.elapsed() >= m_limitMs) {
        qCritical("storage request: network outage too long");
        return false;
    }
    // Sleeps in 20 ms steps, so a cancel or the destructor ends the pause within about 20 ms.
    for (int waited = 0; waited < m_pauseMs && !m_task->m_stopWork; waited += 20)
        QThread::msleep(20);
    // Doubles each time, for example 500, 1000, 2000 ms, up to MaxOutagePauseMs.
    m_pauseMs = std::min(PartUploadThread::MaxOutagePauseMs, m_pauseMs * 2);
    return !m_task->m_stopWork;
}

void UpLoadTask::postWaiting(bool waiting)
{
    // From a worker: queued to this object, which waits for its workers.
    QMetaObject::invokeMethod(this, [this, waiting] { partWaiting(StorageCall, waiting); }, Qt::QueuedConnection);
}

void UpLoadTask::beginStorage(const QString &endpoint, const QString &bucket, const QString &bucketHost)
{
    m_endpoint = endpoint;
    m_bucket = bucket;
    m_bucketHost = bucketHost;
    const StorageCredentials now = CUser::instance()->storageCredentials();
    m_storage = std::make_shared<OSSUpload>(now.accessKeyId, now.keySecret, now.securityToken);
    m_storage->setEndpoint(m_endpoint);
    m_storage->setBucket(m_bucket);
}

bool UpLoadTask::renewCredentials(OSSUpload &storage)
{
    // The margin is given in minutes: a margin of 5 is 300 s, so credentials expiring in 200 s are
    // renewed.
    const int margin = CUser::instance()->stsRefreshMargin() * 60;
    const QDateTime expire = CUser::instance()->storageCredentials().expire;
    // An invalid expiry counts as 0 s left, so it is renewed whenever the margin is positive.
    const qint64 left = expire.isValid() ? QDateTime::currentDateTime().secsTo(expire) : 0;
    if (left >= margin)
        return true;
    if (!fetchStorageCredentials())
        return false;
    const StorageCredentials fresh = CUser::instance()->storageCredentials();
    storage.setCredentials(fresh.accessKeyId, fresh.keySecret, fresh.securityToken);
    return true;
}

void UpLoadTask::resume(const Kept &kept)
{
    // Only the storage path can be resumed.
    m_mode = 0;
    m_ended = false;
    const QFileInfo package(m_packagePath);
    if (!package.isFile()) {
        end(Outcome::Failed, QStringLiteral("任务提交失败:压缩包不存在"));
        return;
    }
    m_task.fileSize = QString::number(package.size());
    if (m_cancelled) {
        end(Outcome::Cancelled);
        return;
    }
    countActive(true);
    // The recorded endpoint and bucket are used, not the current configuration, because the open
    // upload lives there.
    beginStorage(kept.endpoint, kept.bucket, kept.bucketHost);
    m_objectKey = kept.objectKey;

    const QString packagePath = m_packagePath;
    prepareStorage([packagePath, kept, this](OSSUpload &storage, Prepared &result, bool *noAnswer) {
        // m_stopWork is passed so the resume's own requests can stop on cancel; it is atomic
        // because this runs on the worker.
        switch (storage.resumeUpload(packagePath, kept.objectKey, kept.uploadId, kept.parts, &m_stopWork, noAnswer)) {
        case OSSUpload::Resume::Resumed:
            result.initOk = true;
            result.uploadId = kept.uploadId;
            result.partCount = storage.partCount();
            return;
        case OSSUpload::Resume::UnknownUpload:
            // Completed, aborted or expired at the storage: the package
            // goes up again under a new upload.
            qCritical("%s", qUtf8Printable(QStringLiteral("续传失败，重新上传:") + kept.uploadId));
            // After a stop, no new upload is initiated; initOk stays false.
            if (m_stopWork)
                return;
            result.fresh = true;
            result.initOk
                = storage.initUpload(packagePath, kept.objectKey, &result.uploadId, &result.partCount, noAnswer);
            return;
        case OSSUpload::Resume::Failed:
            // initOk stays false; prepareStorage tries again only if noAnswer was set.
            return;
        }
    });
}

void UpLoadTask::prepared(const Prepared &result)
{
    if (!result.credentialsOk) {
        // No upload id was prepared, so there is nothing to abort and the storage is simply
        // dropped.
        m_storage.reset();
        end(m_cancelled ? Outcome::Cancelled : Outcome::Failed,
            QStringLiteral("任务提交失败:获取上传权限出错"));
        return;
    }
    if (!result.initOk) {
        m_storage.reset();
        if (m_cancelled) {
            end(Outcome::Cancelled);
            return;
        }
        qCritical("%s", qUtf8Printable(QStringLiteral("任务提交失败:初始化文件分片失败")));
        end(Outcome::Failed, QStringLiteral("任务提交失败:上传文件失败"));
        return;
    }
    // Stored before the cancel check so abortAndEnd can abort exactly this upload.
    m_uploadId = result.uploadId;
    m_partCount = result.partCount;
    if (m_cancelled) {
        abortAndEnd(Outcome::Cancelled, QString());
        return;
    }
    if (m_partCount == 0) {
        // The package was emptied after the check in start().
        qCritical("任务提交失败:压缩包为空");
        abortAndEnd(Outcome::Failed, QStringLiteral("任务提交失败:上传文件失败"));
        return;
    }
    // Only a new upload id is announced; a resumed upload keeps the id already recorded.
    if (result.fresh) {
        Kept upload;
        upload.uploadId = m_uploadId;
        upload.endpoint = m_endpoint;
        upload.bucket = m_bucket;
        upload.bucketHost = m_bucketHost;
        upload.objectKey = m_objectKey;
        emit uploadInitiated(m_task, upload, m_storage->partSize());
    }
    // With a partCount of 6 and stored parts {1, 2, 4}, m_toSend becomes [3, 5, 6], m_partsDone is
    // 3 and the progress is 50.
    const QMap<int, OSSUpload::StoredPart> held = m_storage->storedParts();
    m_toSend.clear();
    for (int n = 1; n <= m_partCount; ++n) {
        if (!held.contains(n))
            m_toSend.append(n);
    }
    m_partsDone = m_partCount - m_toSend.size();
    if (m_partsDone > 0) {
        m_task.status = CTask::Uploading;
        // The product is computed in qint64, so a large part count cannot overflow int.
        m_task.progress = int(qint64(m_partsDone) * 100 / m_partCount);
        emit OnProgressChanged(m_task);
    }
    // Every part is already stored, so the upload goes straight to completion.
    if (m_toSend.isEmpty()) {
        startCompletion();
        return;
    }
    // The remaining parts start one at a time in OnPartFinish as running ones end.
    while (!m_toSend.isEmpty() && m_runningParts.size() < MaxPartsInFlight)
        startPart(m_toSend.takeFirst());
}

void UpLoadTask::startPart(int partNumber)
{
    auto *part = new PartUploadThread(m_storage, m_uploadId, partNumber);
    part->setRetryPause(m_retryPauseMs);
    if (m_outageLimitMs > 0)
        part->setOutageLimit(m_outageLimitMs);
    // Queued connections: the signals come from the part's thread, and the slots run on this
    // object's GUI thread.
    connect(part, &PartUploadThread::waitingForNetwork, this, &UpLoadTask::partWaiting, Qt::QueuedConnection);
    connect(part, &PartUploadThread::OnFinish, this, &UpLoadTask::OnPartFinish, Qt::QueuedConnection);
    connect(part, &PartUploadThread::OnError, this, &UpLoadTask::OnPartError, Qt::QueuedConnection);
    connect(part, &QThread::finished, part, &QObject::deleteLater);
    m_runningParts.append(part);
    part->start();
}

void UpLoadTask::partWaiting(int partNumber, bool waiting)
{
    // The row changes only when the set passes between empty and non-empty. If part 3 waits and
    // then part 5 waits, only part 3 emits; once ended, nothing is emitted.
    const bool before = !m_waitingParts.isEmpty();
    if (waiting)
        m_waitingParts.insert(partNumber);
    else
        m_waitingParts.remove(partNumber);
    const bool now = !m_waitingParts.isEmpty();
    if (before == now || m_ended)
        return;
    m_task.statusText = now ? WaitingForNetworkText : QString();
    emit OnProgressChanged(m_task);
}

void UpLoadTask::removePart(int partNumber)
{
    // A part that ended no longer waits, so the row can clear even if its "done waiting" signal
    // never came.
    m_waitingParts.remove(partNumber);
    for (int i = 0; i < m_runningParts.size(); ++i) {
        if (m_runningParts.at(i)->partNumber() == partNumber) {
            // The thread deletes itself once its run() has returned.
            m_runningParts.removeAt(i);
            return;
        }
    }
}

void UpLoadTask::OnPartFinish(int partnum)
{
    // Removed before the m_ended check, so m_runningParts stays accurate after the report too.
    removePart(partnum);
    if (m_ended)
        return;
    // After a failure or cancel, a finished part is not counted; the last part to stop triggers
    // the abort.
    if (m_cancelled || m_failed) {
        if (m_runningParts.isEmpty())
            abortAndEnd(m_cancelled ? Outcome::Cancelled : Outcome::Failed, QStringLiteral("上传失败"));
        return;
    }
    ++m_partsDone;
    m_task.status = CTask::Uploading;
    // For 3 of 7 parts: 300 / 7 gives 42.
    m_task.progress = int(qint64(m_partsDone) * 100 / m_partCount);
    const OSSUpload::StoredPart stored = m_storage->storedPart(partnum);
    // partStored is emitted only for a part whose etag is known, since only that can be reused
    // later.
    if (!stored.etag.isEmpty())
        emit partStored(m_task, partnum, stored);
    emit OnProgressChanged(m_task);

    // Each finished part starts at most one more, so no more than MaxPartsInFlight ever run.
    if (!m_toSend.isEmpty()) {
        startPart(m_toSend.takeFirst());
        return;
    }
    // Other parts are still running; the last one to finish starts the completion.
    if (m_partsDone < m_partCount)
        return;
    startCompletion();
}

void UpLoadTask::startCompletion()
{
    // Shared so the flag outlives the worker lambda: it is written in the worker and read in done
    // after the work ends.
    auto ok = std::make_shared<bool>(false);
    std::shared_ptr<OSSUpload> storage = m_storage;
    const QString uploadId = m_uploadId;
    const int pauseMs = m_retryPauseMs;
    runWorker(
        [ok, storage, uploadId, pauseMs, this] {
            OutageWait outage(this);
            // attempt advances only on answered failures; outage retries go through continue and
            // are not counted.
            for (int attempt = 1; attempt <= CompleteAttempts && !m_stopWork;) {
                bool noAnswer = false;
                bool unknown = false;
                if (storage->completeUpload(uploadId, &m_stopWork, &noAnswer, &unknown)) {
                    *ok = true;
                    return;
                }
                if (m_stopWork)
                    return;
                if (unknown) {
                    // Every part is stored, yet the upload is gone: the
                    // storage completed the object and the answer was lost
                    // (a retried request then finds no upload) - when the
                    // object is there with the package's length.
                    bool headLost = false;
                    while (!m_stopWork) {
                        if (storage->objectHeld(&m_stopWork, &headLost)) {
                            qInfo("%s", qUtf8Printable(QStringLiteral("complete_multipart_upload answer lost, object found")));
                            *ok = true;
                            return;
                        }
                        // The HEAD was answered but the object is missing or has the wrong length,
                        // so this gives up; only an unanswered HEAD waits and asks again.
                        if (!headLost || !outage.wait())
                            break;
                    }
                    return;
                }
                if (noAnswer) {
                    // The network is away: waited out, not counted.
                    if (!outage.wait())
                        return;
                    continue;
                }
                qCritical("%s", qUtf8Printable(QStringLiteral("complete_multipart_upload error,trynum:%1").arg(attempt)));
                // The pause grows linearly (500, 1000, 1500 ms at the default) up to MaxPauseMs.
                const int pause = std::min(PartUploadThread::MaxPauseMs, pauseMs * attempt);
                for (int waited = 0; waited < pause && !m_stopWork; waited += 20)
                    QThread::msleep(20);
                ++attempt;
            }
        },
        [this, ok] { completed(*ok); });
}

void UpLoadTask::completed(bool ok)
{
    if (!ok) {
        // Gives up like a part that failed for good.
        m_failed = !m_cancelled;
        abortAndEnd(m_cancelled ? Outcome::Cancelled : Outcome::Failed, QStringLiteral("上传失败"));
        return;
    }
    // For example "<bucketHost>/models/<uid>/a.zip".
    m_task.ossModelPath = QStringLiteral("%1/%2").arg(m_bucketHost, m_objectKey);
    // The object is complete, so no later path may abort it.
    m_storage.reset();
    // Uncounted before the job request, since storage credentials are no longer needed.
    countActive(false);
    if (m_cancelled) {
        end(Outcome::Cancelled);
        return;
    }
    if (m_submitter) {
        askForJobs();
        return;
    }
    m_task.status = CTask::AtService;
    m_task.progress = 0;
    end(Outcome::Finished);
}

void UpLoadTask::askForJobs()
{
    // The guard lets a late answer for a deleted UpLoadTask fall away instead of touching freed
    // memory.
    const QPointer<UpLoadTask> self(this);
    m_submitter(m_task, [self](bool accepted, const CTask &task) {
        if (self)
            self->jobAnswered(accepted, task);
    });
}

void UpLoadTask::jobAnswered(bool accepted, const CTask &task)
{
    // Already reported, so a late answer changes nothing.
    if (m_ended)
        return;
    // The answer's task replaces the local one whole, bringing its jobs and status.
    m_task = task;
    if (!accepted) {
        // Through the upload server the package is gone already: the message
        // names the service's code instead of offering a retry.
        if (m_mode == 1) {
            // Without an errcode source the message shows -1.
            const int code = m_submitErrcode ? m_submitErrcode() : -1;
            end(Outcome::Failed, QStringLiteral("提交任务失败：错误代码[%1]").arg(code));
        } else {
            end(Outcome::Failed, QStringLiteral("提交任务出现错误,请重试."));
        }
        return;
    }
    m_task.status = CTask::AtService;
    m_task.progress = 0;
    end(Outcome::Finished);
}

void UpLoadTask::OnPartError(int partnum)
{
    removePart(partnum);
    if (m_ended)
        return;
    // A part that ends because of a cancel is no failure of the upload.
    if (!m_cancelled)
        m_failed = true;
    // Each stopped part still reports through OnPartFinish or OnPartError; the last one ends the
    // upload.
    for (PartUploadThread *part : qAsConst(m_runningParts))
        part->stop();
    if (m_runningParts.isEmpty())
        abortAndEnd(m_cancelled ? Outcome::Cancelled : Outcome::Failed, QStringLiteral("上传失败"));
}

void UpLoadTask::abortAndEnd(Outcome outcome, const QString &message)
{
    // Moving empties m_storage, so a second call finds no storage and only reports, never aborting
    // twice.
    std::shared_ptr<OSSUpload> storage = std::move(m_storage);
    // Nothing is open at the storage yet, so it only reports.
    if (!storage || m_uploadId.isEmpty()) {
        end(outcome, message);
        return;
    }
    const QString uploadId = m_uploadId;
    runWorker([storage, uploadId] { storage->abortUpload(uploadId); },
              [this, outcome, message] {
                  // A cancel that came while the upload was being aborted
                  // still ends as a cancel.
                  end(m_cancelled ? Outcome::Cancelled : outcome, message);
              });
}

void UpLoadTask::end(Outcome outcome, const QString &message)
{
    // Every path reports through here, and only the first call emits.
    if (m_ended)
        return;
    m_ended = true;
    // Keeps the active count balanced on paths that never uncounted before.
    countActive(false);
    switch (outcome) {
    case Outcome::Finished:
        emit OnFinish(m_task);
        break;
    case Outcome::Failed:
        emit OnError(m_task, message);
        break;
    case Outcome::Cancelled:
        emit OnCancel(m_task);
        break;
    }
}

void UpLoadTask::cancel()
{
    // m_stopWork ends worker pauses and loops; the outcome then reaches end() through prepared,
    // completed or the parts' own reports, which all check m_cancelled.
    m_cancelled = true;
    m_stopWork = true;
    if (m_multipart)
        m_multipart->stop();
    for (PartUploadThread *part : qAsConst(m_runningParts))
        part->stop();
}

void UpLoadTask::RefreshToken()
{
    // Between uploads or after completion there is no storage to update.
    if (!m_storage)
        return;
    const StorageCredentials c = CUser::instance()->storageCredentials();
    m_storage->setCredentials(c.accessKeyId, c.keySecret, c.securityToken);
}

// --- The HTTP upload server (mode 1) --------------------------------------------------

void UpLoadTask::removePackage()
{
    if (!m_packagePath.isEmpty())
        QFile::remove(m_packagePath);
}

void UpLoadTask::startHttp()
{
    // Clears the failure left by an earlier storage attempt of this object.
    m_failed = false;
    const QFileInfo package(m_packagePath);
    if (!package.isFile()) {
        // Nothing to send: this report is the only one.
        end(Outcome::Failed, QStringLiteral("任务提交失败:压缩包不存在"));
        return;
    }
    m_task.fileSize = QString::number(package.size());
    if (m_cancelled) {
        // In mode 1 the package is removed on every end, even a cancel before the upload thread
        // starts.
        removePackage();
        end(Outcome::Cancelled);
        return;
    }
    qInfo("上传临时服务器");
    countActive(true);
    auto *http = new MultipartUploadThread(m_packagePath);
    // A negative value keeps the thread's own pauses; a missing maximum falls back to the first
    // pause.
    if (m_httpPauseMs >= 0)
        http->setRetryPause(m_httpPauseMs, m_httpMaxPauseMs >= 0 ? m_httpMaxPauseMs : m_httpPauseMs);
    if (m_httpStallMs > 0)
        http->setStallLimit(m_httpStallMs);
    connect(http, &MultipartUploadThread::OnProgress, this, &UpLoadTask::UplocalProgress, Qt::QueuedConnection);
    connect(http, &MultipartUploadThread::OnFinish, this, &UpLoadTask::UplocalFinish, Qt::QueuedConnection);
    connect(http, &MultipartUploadThread::OnError, this, &UpLoadTask::UplocalError, Qt::QueuedConnection);
    connect(http, &MultipartUploadThread::OnCancel, this, &UpLoadTask::MultipartCancel, Qt::QueuedConnection);
    connect(http, &QThread::finished, http, &QObject::deleteLater);
    // The QPointer clears itself when the thread deletes itself, so cancel and the destructor skip
    // a thread that is gone.
    m_multipart = http;
    http->start();
}

void UpLoadTask::UplocalProgress(int percent)
{
    if (m_ended)
        return;
    // Progress after a cancel stops the thread again and is not shown.
    if (m_cancelled) {
        if (m_multipart)
            m_multipart->stop();
        return;
    }
    m_task.status = CTask::Uploading;
    m_task.progress = percent;
    emit OnProgressChanged(m_task);
}

void UpLoadTask::UplocalFinish(QString upPath)
{
    if (m_ended)
        return;
    m_task.ossModelPath = upPath;
    // Removed before the cancel check: after a finished HTTP upload the package goes either way.
    removePackage();
    countActive(false);
    if (m_cancelled) {
        end(Outcome::Cancelled);
        return;
    }
    qInfo("开始提交任务");
    if (m_submitter) {
        askForJobs();
        return;
    }
    m_task.status = CTask::AtService;
    m_task.progress = 0;
    end(Outcome::Finished);
}

void UpLoadTask::UplocalError(QString info)
{
    // Removed even if a report was already made; end() itself drops the second report.
    removePackage();
    if (m_cancelled) {
        end(Outcome::Cancelled);
        return;
    }
    end(Outcome::Failed, info);
}

void UpLoadTask::UplocalCancel()
{
    removePackage();
    end(Outcome::Cancelled);
}

void UpLoadTask::MultipartCancel()
{
    // The package goes as after every other end of the HTTP upload.
    removePackage();
    end(Outcome::Cancelled);
}
