#include "client/pipeline/submissionpipeline.h"

#include "client/core/usersettings.h"
#include "client/core/requestrunner.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/logtext.h"
#include "client/net/refreshtokenthread.h"
#include "client/pipeline/pipeserver.h"
#include "client/pipeline/pluginmessage.h"
#include "client/pipeline/tasksubmit.h"
#include "client/pipeline/uploadtask.h"
#include "client/pipeline/ziptaskthread.h"
#include "client/store/workjournal.h"
#include "client/tracking/ctaskaction.h"
#include "client/tracking/moneycheck.h"
#include "client/tracking/taskboard.h"
#include "platform/appdirs.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

const QString SubmissionPipeline::AcceptedReply = QStringLiteral("任务提交成功，请切换至澜绘客户端进行查看.");
const QString SubmissionPipeline::NoOrderReply = QStringLiteral("获取订单号出错，请稍候再试！");
const QString SubmissionPipeline::NotStoredReply = QStringLiteral("任务保存失败，请稍候再试！");
const QString SubmissionPipeline::LeaveQuestion = QStringLiteral("有%1个任务正在上传，退出后将在下次启动时继续，确定退出？");

SubmissionPipeline::SubmissionPipeline(QObject *parent)
    : QObject(parent)
    , m_server(new PipeServer(this))
    , m_requests(new RequestRunner(this))
{
    registerCoreMetaTypes();
    connect(m_server, &PipeServer::RecvSubmitTask, this, &SubmissionPipeline::RecvSubmitTask);
}

SubmissionPipeline::~SubmissionPipeline()
{
    stop();
}

bool SubmissionPipeline::start()
{
    ZipTaskThread::removeLeftovers(AppDirs::appDataDir(), WorkJournal::allPackages());
    return m_server->listen();
}

void SubmissionPipeline::setCredentialRefresher(RefreshTokenThread *refresher)
{
    m_refresher = refresher;
}

void SubmissionPipeline::RecvSubmitTask(QString message)
{
    CTask task;
    QString why;
    if (!PluginMessage::parse(message, &task, &why)) {
        qCritical().noquote() << QStringLiteral("插件任务数据错误:") + why;
        m_server->sendReply(PipeServer::DataErrorReply);
        return;
    }
    // The plug-in waits for its reply meanwhile; the socket serves the next
    // plug-in only after it.
    auto *check = new MoneyCheck(this);
    connect(check, &MoneyCheck::balanceChecked, this, [this, check, task, message](bool paid, const QString &refusal) {
        check->deleteLater();
        if (!paid) {
            qCritical().noquote() << refusal;
            m_server->sendReply(refusal);
            return;
        }
        createTask(task, true, message, [this](bool created) {
            if (created)
                emit raiseWindowRequested();
        });
    });
    check->checkBalanceAsync(CUser::instance()->uid());
}

void SubmissionPipeline::takePendingSubmission()
{
    if (m_takingPending)
        return;
    QString text;
    if (!QFile::exists(PluginMessage::pendingFilePath()))
        return;
    CTask task;
    QString why;
    if (!PluginMessage::readPendingFile(&text) || !PluginMessage::parse(text, &task, &why)) {
        // It can never become a task: keeping it would retry it forever.
        qCritical().noquote() << QStringLiteral("待提交任务文件无效，已删除:") + why;
        QFile::remove(PluginMessage::pendingFilePath());
        emit pendingSubmissionTaken(false);
        return;
    }
    // Kept until its task exists: without an order number it is tried again
    // at the next start.
    m_takingPending = true;
    createTask(task, false, text, [this](bool created) {
        m_takingPending = false;
        if (created)
            QFile::remove(PluginMessage::pendingFilePath());
        emit pendingSubmissionTaken(created);
    });
}

namespace {

struct OrderAnswer
{
    bool ok = false;
    QString orderSn;
    QString orderTime;
};

} // namespace

void SubmissionPipeline::createTask(const CTask &task, bool reply, const QString &message,
                                    std::function<void(bool)> created)
{
    m_requests->run(
        [] {
            OrderAnswer order;
            order.ok = TaskSubmit().getOrderId(&order.orderSn, &order.orderTime);
            return order;
        },
        [this, task, reply, message, created](const OrderAnswer &order) {
            const bool started = startTask(task, reply, message, order.ok, order.orderSn, order.orderTime);
            if (created)
                created(started);
        });
}

bool SubmissionPipeline::startTask(CTask task, bool reply, const QString &message, bool ordered,
                                   const QString &orderSn, const QString &orderTime)
{
    if (!ordered) {
        if (reply)
            m_server->sendReply(NoOrderReply);
        return false;
    }
    task.orderTime = JsonValues::localDateTimeText(orderTime);
    task.uid = CUser::instance()->uid();
    task.orderSn = orderSn;
    task.status = CTask::Packing;
    task.progress = 0;
    // Stored (with its journal row, so that a crash or a power cut cannot
    // lose it) before the plug-in hears of success: a reply never promises
    // a task that is not there.
    if (!journal([&] { return WorkJournal().begin(task, message); }, task)) {
        if (reply)
            m_server->sendReply(NotStoredReply);
        return false;
    }
    if (reply)
        m_server->sendReply(AcceptedReply);

    emit taskStored(task);
    startPacking(task, false);
    if (!UserSettings::instance()->notWarn())
        emit submissionNoticeRequested();
    return true;
}

void SubmissionPipeline::startPacking(const CTask &task, bool resumed)
{
    auto *zip = new ZipTaskThread(task);
    Submission &s = m_active[task.orderSn];
    s = Submission();
    s.zip = zip;
    s.resumed = resumed;
    connect(zip, &ZipTaskThread::OnZipProgress, this, &SubmissionPipeline::RefreshNewTask, Qt::QueuedConnection);
    connect(zip, &ZipTaskThread::OnError, this, &SubmissionPipeline::SubmitError, Qt::QueuedConnection);
    connect(zip, &ZipTaskThread::OnCancel, this, &SubmissionPipeline::SubmitCancel, Qt::QueuedConnection);
    connect(zip, &ZipTaskThread::OnZipFinish, this, &SubmissionPipeline::ZipFinish, Qt::QueuedConnection);
    connect(zip, &QThread::finished, zip, &QObject::deleteLater);
    zip->start();
}

void SubmissionPipeline::RefreshNewTask(CTask task)
{
    // A late report of an ended submission must not bring its row back.
    const auto it = m_active.constFind(task.orderSn);
    if (it == m_active.constEnd() || it->cancelled)
        return;
    // Progress ticks: the board writes them with whatever else comes in the
    // same turn of the event loop.
    TaskBoard::post(m_board, TaskChange::status(task));
    emit taskChanged(task);
}

void SubmissionPipeline::ZipFinish(CTask task, QString zipfile)
{
    auto it = m_active.find(task.orderSn);
    if (it == m_active.end() || it->cancelled) {
        // Cancelled between the end of packing and this report.
        removePackage(zipfile);
        if (it != m_active.end())
            m_active.erase(it);
        return;
    }
    it->zip.clear();
    it->package = zipfile;
    journal([&] { return WorkJournal().packed(task, zipfile); }); // the package's size
    startUpload(task, zipfile, it->resumed)->start(0);
}

UpLoadTask *SubmissionPipeline::startUpload(const CTask &task, const QString &package, bool resumed)
{
    Submission &s = m_active[task.orderSn];
    s.package = package;
    s.resumed = resumed;
    auto *upload = new UpLoadTask(task, package, this);
    if (m_retryPauseMs >= 0)
        upload->setRetryPause(m_retryPauseMs);
    if (m_outageLimitMs > 0)
        upload->setOutageLimit(m_outageLimitMs);
    upload->setJobSubmitter([this](const CTask &t, UpLoadTask::JobAnswer answer) { submitJobs(t, std::move(answer)); });
    upload->setSubmitErrcode([this] { return m_lastSubmitErrcode; });
    if (m_httpPauseMs >= 0)
        upload->setHttpRetryPause(m_httpPauseMs, m_httpMaxPauseMs);
    if (m_httpStallMs > 0)
        upload->setHttpStallLimit(m_httpStallMs);
    // Direct: the journal knows the upload and each confirmed part before
    // anything else happens with them.
    connect(upload, &UpLoadTask::uploadInitiated, this, [this](const CTask &t, const UpLoadTask::Kept &u, qint64 partSize) {
        WorkJournal::Upload record;
        record.uploadId = u.uploadId;
        record.endpoint = u.endpoint;
        record.bucket = u.bucket;
        record.bucketHost = u.bucketHost;
        record.objectKey = u.objectKey;
        record.partSize = partSize;
        CTask uploading = t;
        uploading.status = CTask::Uploading;
        uploading.progress = 0;
        journal([&] { return WorkJournal().uploading(uploading, record); });
    }, Qt::DirectConnection);
    connect(upload, &UpLoadTask::partStored, this, [this](const CTask &t, int n, const OSSUpload::StoredPart &p) {
        journal([&] { return WorkJournal().partStored(t, n, WorkJournal::Part{p.size, p.etag}); });
    }, Qt::DirectConnection);
    // Queued: a report may come from inside start() itself.
    connect(upload, &UpLoadTask::OnProgressChanged, this, &SubmissionPipeline::RefreshNewTask, Qt::QueuedConnection);
    connect(upload, &UpLoadTask::OnError, this, &SubmissionPipeline::SubmitError, Qt::QueuedConnection);
    connect(upload, &UpLoadTask::OnCancel, this, &SubmissionPipeline::SubmitCancel, Qt::QueuedConnection);
    connect(upload, &UpLoadTask::OnFinish, this, &SubmissionPipeline::SubmitFinish, Qt::QueuedConnection);
    if (m_refresher)
        connect(m_refresher, &RefreshTokenThread::OnRefresh, upload, &UpLoadTask::RefreshToken);
    s.upload = upload;
    return upload;
}

namespace {

struct JobRequestAnswer
{
    bool accepted = false;
    int errcode = -1;
    CTask task;
};

} // namespace

void SubmissionPipeline::submitJobs(const CTask &task, JobAnswer answer)
{
    const QString orderSn = task.orderSn;
    const auto it = m_active.find(orderSn);
    if (it != m_active.end())
        it->jobRequestRunning = true;
    // Journaled first: a crash or a stop before the answer sends this same
    // request (same order number) again at the next start.
    journal([&] { return WorkJournal().ordering(task); });
    m_requests->run(
        [task] {
            JobRequestAnswer result;
            result.task = task;
            TaskSubmit submit;
            result.accepted = submit.submitJob(result.task);
            result.errcode = submit.errcode();
            return result;
        },
        [this, orderSn, answer](const JobRequestAnswer &result) {
            m_lastSubmitErrcode = result.errcode;
            if (!result.accepted) {
                qCritical("提交任务失败：错误代码[%d]", result.errcode);
                jobAnswered(orderSn, false, result.task, answer);
                return;
            }
            const auto it = m_active.find(orderSn);
            if (it == m_active.end() || !it->cancelled || it->cancelledAtService) {
                jobAnswered(orderSn, true, result.task, answer);
                return;
            }
            // Cancelled while the job request ran: the service has the jobs
            // now, so they are cancelled there too (nobody would ever pay
            // for them). The submission ends once that is answered.
            it->cancelledAtService = true;
            const CTask accepted = result.task;
            m_requests->run([accepted] { return CTaskAction().cancelTask(accepted, 1); },
                            [this, orderSn, accepted, answer](int) { jobAnswered(orderSn, true, accepted, answer); });
        });
}

void SubmissionPipeline::jobAnswered(const QString &orderSn, bool accepted, const CTask &task, const JobAnswer &answer)
{
    const auto it = m_active.find(orderSn);
    if (it != m_active.end())
        it->jobRequestRunning = false;
    emit jobRequestAnswered(task, accepted);
    if (answer)
        answer(accepted, task);
}

void SubmissionPipeline::SubmitFinish(CTask task)
{
    const auto it = m_active.find(task.orderSn);
    if (it == m_active.end())
        return;
    const bool cancelled = it->cancelled;
    removePackage(it->package);
    release(task.orderSn);
    if (cancelled)
        return; // its row went with the cancel
    task.status = CTask::AtService;
    task.progress = 0;
    journal([&] { return WorkJournal().submitted(task); }, task);
    emit taskSubmitted(task);
}

void SubmissionPipeline::SubmitError(CTask task, QString error)
{
    const auto it = m_active.find(task.orderSn);
    if (it == m_active.end())
        return;
    if (it->cancelled) {
        SubmitCancel(task);
        return;
    }
    if (it->resumed) {
        // Taken over from an earlier session: nothing is deleted behind the
        // user's back; the row stays with the reason until they cancel it.
        release(task.orderSn);
        keepFailed(task, error);
        return;
    }
    emit raiseWindowRequested();
    // A failed storage upload may go once more through the HTTP upload
    // server when the user agrees.
    if (it->upload && it->upload->mode() == 0 && m_retryQuestion) {
        const QPointer<SubmissionPipeline> self(this);
        const QString orderSn = task.orderSn;
        const bool retry = m_retryQuestion(task, error + QStringLiteral("<br>是否重试？"));
        if (!self)
            return;
        // The question ran a nested event loop: the submission may have
        // been cancelled or ended (log-out) meanwhile.
        const auto again = m_active.find(orderSn);
        if (again == m_active.end())
            return;
        if (again->cancelled) {
            SubmitCancel(task);
            return;
        }
        if (retry && again->upload) {
            again->upload->start(1);
            return;
        }
        removePackage(again->package);
        release(orderSn);
        discard(task);
        emit taskRemoved(task);
        return;
    }
    removePackage(it->package);
    release(task.orderSn);
    discard(task);
    emit taskRemoved(task);
    emit submissionFailed(task, error);
}

void SubmissionPipeline::SubmitCancel(CTask task)
{
    const auto it = m_active.find(task.orderSn);
    if (it == m_active.end())
        return;
    removePackage(it->package);
    release(task.orderSn);
}

void SubmissionPipeline::cancelSubmit(CTask task)
{
    const auto it = m_active.find(task.orderSn);
    if (it == m_active.end()) {
        // A row whose submission ended already, or one kept after a failure:
        // its package (if the journal names one) goes with it.
        for (const WorkJournal::Entry &e : WorkJournal().entries()) {
            if (e.orderSn == task.orderSn)
                removePackage(e.package);
        }
    }
    discard(task);
    emit taskRemoved(task);
    if (it == m_active.end())
        return;
    it->cancelled = true;
    if (it->zip)
        it->zip->cancel();
    if (it->upload)
        it->upload->cancel();
    // Between the end of packing and ZipFinish nothing runs: ZipFinish
    // sees the mark and cleans up.
}

void SubmissionPipeline::release(const QString &orderSn)
{
    const auto it = m_active.find(orderSn);
    if (it == m_active.end())
        return;
    if (it->upload)
        it->upload->deleteLater();
    m_active.erase(it);
}

void SubmissionPipeline::removePackage(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void SubmissionPipeline::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    // Requests still running end here, unanswered. A job request that may
    // have reached the service stays "ordering" in the journal: the next
    // session sends it again under the same order number, and the service
    // answers a repeat with the task it made.
    m_requests->stop();
    qDeleteAll(findChildren<MoneyCheck *>(QString(), Qt::FindDirectChildrenOnly));
    m_takingPending = false;
    // Packing stops (a work folder and a half package are removed by the
    // thread; packing starts again from the plug-in's message next time);
    // uploads stop their parts without aborting the storage upload.
    QHash<QString, Submission> active;
    active.swap(m_active);
    for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->zip) {
            disconnect(it->zip.data(), nullptr, this, nullptr);
            it->zip->cancel();
        }
    }
    for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->zip)
            it->zip->wait(10000);
        if (it->upload) {
            disconnect(it->upload.data(), nullptr, this, nullptr);
            delete it->upload.data();
        }
    }
    m_stopping = false;
}

int SubmissionPipeline::resumeJournal()
{
    int resumed = 0;
    for (const WorkJournal::Entry &entry : WorkJournal().entries()) {
        if (entry.phase == WorkJournal::Phase::Failed || m_active.contains(entry.orderSn))
            continue;
        const CTask stored = WorkJournal().storedTask(entry.orderSn);
        if (stored.orderSn.isEmpty()) {
            // The task row went (cleared by hand): nothing to carry on.
            CTask gone;
            gone.orderSn = entry.orderSn;
            discard(gone);
            removePackage(entry.package);
            continue;
        }
        // The plug-in's fields that the row does not keep come from its
        // message; what the submission became comes from the row.
        CTask task;
        if (!PluginMessage::parse(entry.message, &task))
            task = stored;
        task.uid = stored.uid;
        task.orderSn = stored.orderSn;
        task.orderTime = stored.orderTime;
        task.status = stored.status;
        task.progress = stored.progress;
        task.fileSize = stored.fileSize;
        task.ossModelPath = stored.ossModelPath;
        ++resumed;
        qInfo().noquote() << QStringLiteral("继续未完成的任务:") + task.orderSn + QLatin1Char(' ')
                                 + WorkJournal::phaseName(entry.phase);
        const bool packageOk = WorkJournal::packageUnchanged(entry);
        switch (entry.phase) {
        case WorkJournal::Phase::Ordering:
            resumeOrdering(task, entry.package);
            continue;
        case WorkJournal::Phase::Uploading:
            if (packageOk && !entry.upload.uploadId.isEmpty()) {
                UpLoadTask::Kept kept;
                kept.uploadId = entry.upload.uploadId;
                kept.endpoint = entry.upload.endpoint;
                kept.bucket = entry.upload.bucket;
                kept.bucketHost = entry.upload.bucketHost;
                kept.objectKey = entry.upload.objectKey;
                for (auto p = entry.parts.constBegin(); p != entry.parts.constEnd(); ++p)
                    kept.parts.insert(p.key(), OSSUpload::StoredPart{p->size, p->etag});
                startUpload(task, entry.package, true)->resume(kept);
                continue;
            }
            Q_FALLTHROUGH();
        case WorkJournal::Phase::Packed:
            if (packageOk) {
                startUpload(task, entry.package, true)->start(0);
                continue;
            }
            Q_FALLTHROUGH();
        case WorkJournal::Phase::Packing:
            // The package is gone or changed: packed again from the files.
            if (!entry.package.isEmpty())
                removePackage(entry.package);
            if (entry.message.isEmpty()) {
                keepFailed(task, QStringLiteral("任务提交失败:压缩包不存在"));
                continue;
            }
            startPacking(task, true);
            continue;
        case WorkJournal::Phase::Failed:
            continue;
        }
    }
    return resumed;
}

void SubmissionPipeline::resumeOrdering(const CTask &task, const QString &package)
{
    Submission &s = m_active[task.orderSn];
    s = Submission();
    s.package = package;
    s.resumed = true;
    const QString orderSn = task.orderSn;
    submitJobs(task, [this, orderSn](bool accepted, const CTask &answered) {
        if (!m_active.contains(orderSn))
            return;
        if (accepted)
            SubmitFinish(answered);
        else
            SubmitError(answered, QStringLiteral("提交任务出现错误,请重试."));
    });
}

void SubmissionPipeline::keepFailed(CTask task, const QString &reason)
{
    qCritical().noquote() << QStringLiteral("任务无法继续提交:") + task.orderSn + QLatin1Char(' ') + reason;
    task.statusText = reason;
    journal([&] { return WorkJournal().failed(task, reason); }, task);
    emit taskChanged(task);
    emit submissionFailed(task, reason);
}

bool SubmissionPipeline::journal(const std::function<bool()> &write, const CTask &shown)
{
    return m_board ? m_board->writeWith(shown, write) : write();
}

void SubmissionPipeline::discard(const CTask &task)
{
    journal([&] { return WorkJournal().discard(task); });
    if (m_board)
        m_board->removeTask(task.orderSn);
}
