/*
 * Downloads one job's result and, for a full render, unpacks it. A test render is fetched straight
 * to its picture with HttpAccess. A full render goes through fetchArchive, which resumes from a
 * WorkJournal row when the temporary archive still matches, and transfer(), which asks the service
 * for a signed address and loops over ResultFetch::fetch with retries. unpack() then extracts the
 * archive, removes it and finishes the journal row. Signals carry a copy of job, and the cancel
 * flag is checked between steps.
 */
#include "client/download/downloadmodel.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/jsonvalues.h"
#include "client/core/logtext.h"
#include "client/download/resultfetch.h"
#include "client/download/resultpaths.h"
#include "client/net/api/serviceapi.h"
#include "client/net/httpaccess.h"
#include "client/pipeline/czip.h"
#include "client/pipeline/filenamecomponent.h"
#include "client/store/workjournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>

#include <algorithm>

DownloadModel::DownloadModel(const CTask &task, const CJob &job, const QString &folder, QObject *parent)
    : QObject(parent)
    , task(task)
    , job(job)
    , m_folder(folder)
    , m_testRender(task.isPre == 1)
{ }

DownloadModel::~DownloadModel() = default;

void DownloadModel::clearStalePartials(const QString &target) const
{
    // A transfer cut off by a crash leaves its temporary file beside the
    // target ("<name>.XXXXXX"); an earlier broken archive the target itself.
    const QFileInfo info(target);
    QDir dir = info.dir();
    const QString prefix = info.fileName() + QLatin1Char('.');
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // The six characters after the dot are the temporary suffix; for target "a.tmp",
        // "a.tmp.Ab12Cd" is removed but "a.tmp.bak" is not.
        if (name.startsWith(prefix) && name.size() == prefix.size() + 6)
            dir.remove(name);
    }
    // Only a full render's archive is dropped here; a test render's picture is left in place while
    // the new one is fetched.
    if (!m_testRender)
        QFile::remove(target);
}

void DownloadModel::startDownload()
{
    // download() returns true only for a full render whose archive is complete and not cancelled;
    // a test render reports its own outcome.
    if (download())
        unpack();
}

bool DownloadModel::download()
{
    // The job is set to 0 % and announced before any check, so the view shows the download even
    // when it fails at once.
    job.Status = CJob::Downloading;
    job.downloadPercent = 0;
    emit jobDownProcess(job);

    // An empty folder, or one that cannot be made, ends the journal row and reports errcode -1.
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        qCritical().noquote() << QStringLiteral("创建结果文件夹失败：") + LogText::quote(m_folder);
        WorkJournal().downloadEnded(job.JobId);
        downError(-1, QString());
        return false;
    }

    const Constants &constants = Constants::get();
    const QString address
        = ResultPaths::normaliseAddress(job.OssOutput, constants.formerApiBases, CConfig::instance()->apiBase());

    // A test render is one picture: no service lookup, no journal row and no unpack. Failures
    // arrive through the OnError connection.
    if (m_testRender) {
        job.Path = m_folder;
        archivePath = QDir(m_folder).filePath(ResultPaths::testRenderFileName(address, job.JobId));
        clearStalePartials(archivePath);
        // A picture straight to its own name (through a temporary file).
        HttpAccess http;
        if (m_stallLimitMs > 0)
            http.setStallLimit(m_stallLimitMs);
        connect(&http, &HttpAccess::downloadProgress, this, &DownloadModel::downloadProgress);
        connect(&http, &HttpAccess::OnError, this, &DownloadModel::downError);
        // A download that finishes after a cancel is not reported as completed.
        if (http.downloadWithProgress(address, archivePath) && !cancelled()) {
            job.Status = CJob::Downloaded;
            job.downloadPercent = 100;
            emit jobDownCompleted(job);
        }
        // False in both cases, so startDownload never unpacks a picture.
        return false;
    }

    job.Path = m_folder;
    archivePath = archivePathFor(m_folder, job.JobId);
    return fetchArchive(address);
}

QString DownloadModel::archivePathFor(const QString &folder, const QString &jobId)
{
    // For folder F and a job id that fileNameComponent leaves as "42", this gives "F/42.tmp".
    return QDir(folder).filePath(fileNameComponent(jobId) + QStringLiteral(".tmp"));
}

WorkJournal::Download DownloadModel::journalRow(const CTask &task, const CJob &job, const QString &folder)
{
    // Uses the same address and temporary path as download(), so that fetchArchive can later
    // recognise the row by its tempFile.
    WorkJournal::Download row;
    row.jobId = job.JobId;
    row.taskId = task.taskId;
    row.address = ResultPaths::normaliseAddress(
        job.OssOutput, Constants::get().formerApiBases, CConfig::instance()->apiBase());
    row.folder = folder;
    row.tempFile = archivePathFor(folder, job.JobId);
    return row;
}

QString DownloadModel::askArchiveAddress(const QString &address, int *errcode)
{
    const QString answer = ServiceApi::resultAddress(address);
    // A cancel during the blocking service call returns empty without setting errcode, and callers
    // then skip failTransfer.
    if (cancelled())
        return QString();
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    const QJsonObject json = doc.object();
    const auto refused = [&](const char *what, int code) {
        qCritical().noquote() << QString::fromUtf8(what) + HttpAccess::redactUrl(address)
                + QStringLiteral("[返回信息：") + LogText::quote(HttpAccess::redactText(answer)) + QStringLiteral("]");
        *errcode = code;
        return QString();
    };
    // An empty answer, a non-object or a missing errcode all count as 404.
    if (answer.isEmpty() || !doc.isObject() || !json.contains(QLatin1String("errcode")))
        return refused("获取下载地址出现异常：", 404);
    const int code = JsonValues::errcode(json);
    // A nonzero service code is passed on as the errcode.
    if (code != 0)
        return refused("获取下载地址错误：", code);
    const QString realUrl = JsonValues::text(json, "realurl");
    // Qt would read a file: or qrc: address from this machine.
    if (!HttpAccess::isHttpUrl(QUrl(realUrl)))
        return refused("获取下载地址出现异常：", 404);
    return realUrl;
}

void DownloadModel::setWaiting(bool waiting)
{
    if (waiting == m_waiting)
        return;
    m_waiting = waiting;
    // Emits only on a change, so a run of outage rounds signals once on entry and once on leaving.
    emit waitingForNetwork(job, waiting);
}

void DownloadModel::pause(int ms) const
{
    // Sleeps in 20 ms steps so that a cancel cuts the wait short; 1000 ms is 50 steps.
    for (int waited = 0; waited < ms && !cancelled(); waited += 20)
        QThread::msleep(20);
}

bool DownloadModel::fetchArchive(const QString &address)
{
    const WorkJournal journal;
    WorkJournal::Download row;
    const QList<WorkJournal::Download> rows = journal.downloads(job.JobId);
    const QFileInfo onDisk(archivePath);
    // Resumes only when the journal's first row names this same temporary file and that file
    // exists. Otherwise leftovers are cleared and a new row is started.
    if (!rows.isEmpty() && rows.first().tempFile == archivePath && onDisk.isFile()) {
        // Begun by an earlier run or session: it goes on from the bytes
        // known to be on disk.
        row = rows.first();
        // The journal may record more bytes than reached the disk before a crash, so the smaller
        // size wins: a row of 900 with a file of 700 resumes at 700.
        row.bytes = std::min(row.bytes, onDisk.size());
    } else {
        clearStalePartials(archivePath);
        row = journalRow(task, job, m_folder);
        // A row that cannot be written ends the attempt with errcode -1 and no transfer.
        if (!journal.downloadStarted(row)) {
            downError(-1, QString());
            return false;
        }
    }

    // A known total, all of it present and an etag mean that the archive is already fetched, so
    // the service lookup is skipped; for example total 500, bytes 500, etag set.
    const bool complete = row.total > 0 && row.bytes == row.total && !row.etag.isEmpty();
    // Even a complete archive yields false after a cancel, so no unpack follows.
    return (complete || transfer(address, row)) && !cancelled();
}

bool DownloadModel::transfer(const QString &address, WorkJournal::Download &row)
{
    const WorkJournal journal;
    int errcode = 0;
    QString realUrl = askArchiveAddress(address, &errcode);
    if (realUrl.isEmpty()) {
        if (!cancelled())
            failTransfer(errcode, QString());
        return false;
    }

    ResultFetch::Request request;
    request.url = QUrl(realUrl);
    request.path = archivePath;
    request.cancel = m_cancel;
    request.stallMs = m_stallLimitMs > 0 ? m_stallLimitMs : HttpAccess::DefaultStallLimitMs;
    // Copies each saved position into row and the journal, so that a later start resumes from it.
    request.checkpoint = [&](qint64 bytes, const QByteArray &etag, qint64 total) {
        row.bytes = bytes;
        row.etag = etag;
        row.total = total;
        journal.downloadProgress(job.JobId, bytes, etag, total);
    };
    request.progress = [this](qint64 bytes, qint64 total) { downloadProgress(bytes, total); };

    QElapsedTimer outage;
    int outagePause = m_retry.firstPauseMs;
    int refusals = 0;
    bool askedAgain = false;
    for (;;) {
        // Each round continues from the bytes and validator left by the previous round.
        request.offset = row.bytes;
        request.validator = row.etag;
        const ResultFetch::Result got = ResultFetch::fetch(request);
        row.bytes = got.bytes;
        row.etag = got.etag;
        if (got.status == ResultFetch::Status::Complete) {
            setWaiting(false);
            return true;
        }
        if (got.status == ResultFetch::Status::Cancelled || cancelled())
            return false; // the file and its row stay for the next start
        if (got.status == ResultFetch::Status::NoAnswer) {
            // Nobody answered or the transfer broke off: the network is
            // waited for with a growing pause, from the bytes on disk.
            qCritical().noquote() << QStringLiteral("下载中断，等待重试：") + HttpAccess::redactUrl(realUrl)
                    + QStringLiteral("[") + got.error + QStringLiteral("]");
            // The outage clock starts at the first unanswered round; further ones keep it running,
            // and only an answered round clears it.
            if (!outage.isValid())
                outage.start();
            // After outageLimitMs of continuous outage, the transfer fails with the network error.
            if (outage.elapsed() >= m_retry.outageLimitMs) {
                setWaiting(false);
                failTransfer(got.networkError, realUrl);
                return false;
            }
            setWaiting(true);
            pause(outagePause);
            // Pauses double up to maxPauseMs; with first 1000 and max 8000 they run 1000, 2000,
            // 4000, 8000, 8000.
            outagePause = std::min(m_retry.maxPauseMs, outagePause * 2);
            continue;
        }
        // Any answer ends the outage, so the next one starts the clock and the pause afresh.
        outage.invalidate();
        outagePause = m_retry.firstPauseMs;
        setWaiting(false);
        if (got.status == ResultFetch::Status::RangeLost) {
            // Another archive than the one begun, or a range it cannot
            // serve: from the start again (the file was emptied).
            row.bytes = 0;
            row.etag.clear();
            // Lost ranges share the refusals count with busy answers; at MaxRefusals the transfer
            // fails as 416.
            if (++refusals >= MaxRefusals) {
                failTransfer(416, realUrl);
                return false;
            }
            continue;
        }
        // Only one new address per transfer; a second 403 falls through to the failure below.
        if (got.status == ResultFetch::Status::HttpError && got.httpStatus == 403 && !askedAgain) {
            // The signed address may have expired while the network was away.
            askedAgain = true;
            realUrl = askArchiveAddress(address, &errcode);
            if (realUrl.isEmpty()) {
                if (!cancelled())
                    failTransfer(errcode, QString());
                return false;
            }
            request.url = QUrl(realUrl);
            continue;
        }
        const bool busy = got.status == ResultFetch::Status::HttpError
            && (got.httpStatus >= 500 || got.httpStatus == 429);
        // Busy answers (5xx, 429) wait firstPauseMs times the refusal count, capped at maxPauseMs;
        // with first 1000 that is 1000, then 2000, until MaxRefusals.
        if (busy && ++refusals < MaxRefusals) {
            pause(std::min(m_retry.maxPauseMs, m_retry.firstPauseMs * refusals));
            continue;
        }
        qCritical().noquote() << QStringLiteral("异步下载任务出现异常：") + HttpAccess::redactUrl(realUrl)
                + QStringLiteral("[") + got.error + QStringLiteral("]");
        // A write failure is reported as -1, any other failure by its HTTP status.
        failTransfer(got.status == ResultFetch::Status::WriteFailed ? -1 : got.httpStatus, realUrl);
        return false;
    }
}

void DownloadModel::failTransfer(int errcode, const QString &realUrl)
{
    // Nothing of a failed transfer stays: the next try starts afresh.
    QFile::remove(archivePath);
    // Both the file and its row go, so the next start begins from zero; downError then stays
    // silent if the download was cancelled.
    WorkJournal().downloadEnded(job.JobId);
    downError(errcode, realUrl);
}

void DownloadModel::unpack()
{
    if (cancelled())
        return;
    // Status is set before extraction, so the emitted job shows 100 % whether unpacking succeeds
    // or fails.
    job.Status = CJob::Downloaded;
    job.downloadPercent = 100;
    CZip zip;
    // Sharing the cancel flag lets a long extraction stop part-way.
    zip.setCancelFlag(m_cancel);
    if (!zip.extract(archivePath, job.Path)) {
        if (cancelled())
            return; // the archive and its row stay: the next start unpacks it
        qCritical().noquote() << QStringLiteral("文件") + archivePath + QStringLiteral("解压缩失败");
        // A broken archive stays for a look, but is not taken up again.
        WorkJournal().downloadEnded(job.JobId);
        emit jobDownError(job, -1, QString());
        return;
    }
    // The archive goes before its row: a crash in between fetches it again
    // rather than leaving a file nobody removes.
    QFile::remove(archivePath);
    // The row is finished only after a successful extraction and removal of the archive.
    WorkJournal().downloadFinished(job);
    emit jobDownCompleted(job);
}

void DownloadModel::downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    const int next = ResultPaths::percent(bytesReceived, bytesTotal, job.downloadPercent);
    // Emits only when the percent moves; a report with a zero total always goes through.
    if (next == job.downloadPercent && bytesTotal != 0)
        return; // a report per byte block would flood the GUI thread
    job.downloadPercent = next;
    emit jobDownProcess(job);
}

void DownloadModel::downError(int errcode, QString realUrl)
{
    // Errors after a cancel are dropped, so a stopped download never shows as failed.
    if (cancelled())
        return;
    emit jobDownError(job, errcode, realUrl);
}
