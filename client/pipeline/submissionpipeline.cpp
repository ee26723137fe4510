#include "client/pipeline/submissionpipeline.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/logtext.h"
#include "client/net/refreshtokenthread.h"
#include "client/pipeline/pipeserver.h"
#include "client/pipeline/pluginmessage.h"
#include "client/pipeline/tasksubmit.h"
#include "client/pipeline/uploadtask.h"
#include "client/pipeline/ziptaskthread.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/ctaskaction.h"
#include "client/tracking/moneycheck.h"
#include "platform/appdirs.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

const QString SubmissionPipeline::AcceptedReply = QStringLiteral("任务提交成功，请切换至澜绘客户端进行查看.");
const QString SubmissionPipeline::NoOrderReply = QStringLiteral("获取订单号出错，请稍候再试！");
const QString SubmissionPipeline::NotStoredReply = QStringLiteral("任务保存失败，请稍候再试！");

SubmissionPipeline::SubmissionPipeline(QObject *parent)
    : QObject(parent)
    , m_server(new PipeServer(this))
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
    ZipTaskThread::removeLeftovers(AppDirs::appDataDir());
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
    const QPointer<SubmissionPipeline> self(this);
    MoneyCheck check;
    const bool paid = check.checkBalance(CUser::instance()->uid());
    if (!self)
        return;
    if (!paid) {
        qCritical().noquote() << check.message();
        m_server->sendReply(check.message());
        return;
    }
    if (createTask(task, true))
        emit raiseWindowRequested();
}

void SubmissionPipeline::takePendingSubmission()
{
    QString text;
    if (!QFile::exists(PluginMessage::pendingFilePath()))
        return;
    CTask task;
    QString why;
    if (!PluginMessage::readPendingFile(&text) || !PluginMessage::parse(text, &task, &why)) {
        // It can never become a task: keeping it would retry it forever.
        qCritical().noquote() << QStringLiteral("待提交任务文件无效，已删除:") + why;
        QFile::remove(PluginMessage::pendingFilePath());
        return;
    }
    // Kept until its task exists: without an order number it is tried again
    // at the next start.
    if (createTask(task, false))
        QFile::remove(PluginMessage::pendingFilePath());
}

bool SubmissionPipeline::createTask(CTask task, bool reply)
{
    const QPointer<SubmissionPipeline> self(this);
    QString orderSn, orderTime;
    TaskSubmit submit;
    const bool ordered = submit.getOrderId(&orderSn, &orderTime);
    if (!self)
        return false;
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
    // Stored before the plug-in hears of success: a reply never promises a
    // task that is not there.
    if (!CTaskDB().insertTask(task)) {
        if (reply)
            m_server->sendReply(NotStoredReply);
        return false;
    }
    if (reply)
        m_server->sendReply(AcceptedReply);

    auto *zip = new ZipTaskThread(task);
    Submission &s = m_active[orderSn];
    s = Submission();
    s.zip = zip;
    connect(zip, &ZipTaskThread::OnZipProgress, this, &SubmissionPipeline::RefreshNewTask, Qt::QueuedConnection);
    connect(zip, &ZipTaskThread::OnError, this, &SubmissionPipeline::SubmitError, Qt::QueuedConnection);
    connect(zip, &ZipTaskThread::OnCancel, this, &SubmissionPipeline::SubmitCancel, Qt::QueuedConnection);
    connect(zip, &ZipTaskThread::OnZipFinish, this, &SubmissionPipeline::ZipFinish, Qt::QueuedConnection);
    connect(zip, &QThread::finished, zip, &QObject::deleteLater);
    emit taskStored(task);
    zip->start();
    if (!CConfig::instance()->notWarn())
        emit submissionNoticeRequested();
    return true;
}

void SubmissionPipeline::RefreshNewTask(CTask task)
{
    // A late report of an ended submission must not bring its row back.
    const auto it = m_active.constFind(task.orderSn);
    if (it == m_active.constEnd() || it->cancelled)
        return;
    CTaskDB().updateTaskStatus(task);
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
    CTaskDB().updateTask(task); // the package's size

    auto *upload = new UpLoadTask(task, zipfile, this);
    if (m_retryPauseMs >= 0)
        upload->setRetryPause(m_retryPauseMs);
    upload->setJobSubmitter([this](CTask &t) { return submitJobs(t); });
    upload->setSubmitErrcode([this] { return m_lastSubmitErrcode; });
    if (m_httpPauseMs >= 0)
        upload->setHttpRetryPause(m_httpPauseMs, m_httpMaxPauseMs);
    if (m_httpStallMs > 0)
        upload->setHttpStallLimit(m_httpStallMs);
    // Queued: a report may come from inside start() itself.
    connect(upload, &UpLoadTask::OnProgressChanged, this, &SubmissionPipeline::RefreshNewTask, Qt::QueuedConnection);
    connect(upload, &UpLoadTask::OnError, this, &SubmissionPipeline::SubmitError, Qt::QueuedConnection);
    connect(upload, &UpLoadTask::OnCancel, this, &SubmissionPipeline::SubmitCancel, Qt::QueuedConnection);
    connect(upload, &UpLoadTask::OnFinish, this, &SubmissionPipeline::SubmitFinish, Qt::QueuedConnection);
    if (m_refresher)
        connect(m_refresher, &RefreshTokenThread::OnRefresh, upload, &UpLoadTask::RefreshToken);
    it->upload = upload;
    upload->start(0);
}

bool SubmissionPipeline::submitJobs(CTask &task)
{
    TaskSubmit submit;
    const QPointer<SubmissionPipeline> self(this);
    const bool ok = submit.submitJob(task);
    if (!self)
        return ok;
    m_lastSubmitErrcode = submit.errcode();
    if (!ok) {
        qCritical("提交任务失败：错误代码[%d]", submit.errcode());
        return false;
    }
    const auto it = m_active.find(task.orderSn);
    if (it != m_active.end() && it->cancelled && !it->cancelledAtService) {
        // Cancelled while the job request ran: the service has the jobs now,
        // so they are cancelled there too (nobody would ever pay for them).
        it->cancelledAtService = true;
        CTaskAction().cancelTask(task, 1);
    }
    return true;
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
    const CTaskDB store;
    store.updateTask(task);
    store.insertJobs(task.jobs);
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
        CTaskDB().deleteTask(task);
        emit taskRemoved(task);
        return;
    }
    removePackage(it->package);
    release(task.orderSn);
    CTaskDB().deleteTask(task);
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
    CTaskDB().deleteTask(task);
    emit taskRemoved(task);
    if (it == m_active.end())
        return; // a row whose submission ended already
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
    const QList<QString> orders = m_active.keys();
    for (const QString &orderSn : orders) {
        CTask task;
        task.orderSn = orderSn;
        task.uid = CUser::instance()->uid();
        cancelSubmit(task);
    }
    // Packing threads see the cancel between and inside files; uploads abort
    // their storage upload before they report. Both are bounded.
    QElapsedTimer waited;
    waited.start();
    for (auto it = m_active.begin(); it != m_active.end(); ++it) {
        if (it->zip)
            it->zip->wait(10000);
    }
    while (!m_active.isEmpty() && waited.elapsed() < 10000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    for (auto it = m_active.begin(); it != m_active.end(); ++it) {
        removePackage(it->package);
        delete it->upload.data();
    }
    m_active.clear();
    m_stopping = false;
}
