#include "client/download/downloadmodel.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/jsonvalues.h"
#include "client/core/logtext.h"
#include "client/download/resultpaths.h"
#include "client/net/api/serviceapi.h"
#include "client/net/httpaccess.h"
#include "client/pipeline/czip.h"
#include "client/pipeline/filenamecomponent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

DownloadModel::DownloadModel(const CTask &task, const CJob &job, const QString &folder, QObject *parent)
    : QObject(parent)
    , task(task)
    , job(job)
    , m_folder(folder)
    , m_testRender(task.isPre == 1)
{ }

DownloadModel::~DownloadModel()
{
    delete m_http;
}

void DownloadModel::clearStalePartials(const QString &target) const
{
    // A transfer cut off by a crash leaves its temporary file beside the
    // target ("<name>.XXXXXX"); an earlier broken archive the target itself.
    const QFileInfo info(target);
    QDir dir = info.dir();
    const QString prefix = info.fileName() + QLatin1Char('.');
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(prefix) && name.size() == prefix.size() + 6)
            dir.remove(name);
    }
    if (!m_testRender)
        QFile::remove(target);
}

void DownloadModel::startDownload()
{
    job.Status = CJob::Downloading;
    job.downloadPercent = 0;
    emit jobDownProcess(job);

    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        qCritical().noquote() << QStringLiteral("创建结果文件夹失败：") + LogText::quote(m_folder);
        downError(-1, QString());
        return;
    }

    m_http = new HttpAccess;
    if (m_stallLimitMs > 0)
        m_http->setStallLimit(m_stallLimitMs);
    connect(m_http, &HttpAccess::downloadProgress, this, &DownloadModel::downloadProgress);
    connect(m_http, &HttpAccess::downfinished, this, &DownloadModel::downfinished);
    connect(m_http, &HttpAccess::OnError, this, &DownloadModel::downError);
    // No Authorization header is added here: HttpAccess gives the token to
    // the service's own https hosts only, never to the storage host that an
    // answer names.

    const Constants &constants = Constants::get();
    const QString address
        = ResultPaths::normaliseAddress(job.OssOutput, constants.formerApiBases, CConfig::instance()->apiBase());

    if (m_testRender) {
        job.Path = m_folder;
        archivePath = QDir(m_folder).filePath(ResultPaths::testRenderFileName(address, job.JobId));
        clearStalePartials(archivePath);
        m_http->downloadWithProgress(address, archivePath);
        return;
    }

    job.Path = m_folder;
    const QString answer = ServiceApi::resultAddress(address);
    if (cancelled())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    const QJsonObject json = doc.object();
    if (answer.isEmpty() || !doc.isObject() || !json.contains(QLatin1String("errcode"))) {
        qCritical().noquote() << QStringLiteral("获取下载地址出现异常：") + HttpAccess::redactUrl(address)
                + QStringLiteral("[返回信息：") + LogText::quote(HttpAccess::redactText(answer)) + QStringLiteral("]");
        downError(404, QString());
        return;
    }
    const int errcode = JsonValues::errcode(json);
    if (errcode != 0) {
        qCritical().noquote() << QStringLiteral("获取下载地址错误：") + HttpAccess::redactUrl(address)
                + QStringLiteral("[返回信息：") + LogText::quote(HttpAccess::redactText(answer)) + QStringLiteral("]");
        downError(errcode, QString());
        return;
    }
    const QString realUrl = JsonValues::text(json, "realurl");
    if (!HttpAccess::isHttpUrl(QUrl(realUrl))) {
        // Qt would read a file: or qrc: address from this machine.
        qCritical().noquote() << QStringLiteral("获取下载地址出现异常：") + HttpAccess::redactUrl(address)
                + QStringLiteral("[返回信息：") + LogText::quote(HttpAccess::redactText(answer)) + QStringLiteral("]");
        downError(404, QString());
        return;
    }

    archivePath = QDir(m_folder).filePath(fileNameComponent(job.JobId) + QStringLiteral(".tmp"));
    clearStalePartials(archivePath);
    m_http->downloadWithProgress(realUrl, archivePath);
}

void DownloadModel::downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    const int next = ResultPaths::percent(bytesReceived, bytesTotal, job.downloadPercent);
    if (next == job.downloadPercent && bytesTotal != 0)
        return; // a report per byte block would flood the GUI thread
    job.downloadPercent = next;
    emit jobDownProcess(job);
}

void DownloadModel::downfinished()
{
    if (cancelled()) {
        QFile::remove(archivePath);
        return;
    }
    job.Status = CJob::Downloaded;
    job.downloadPercent = 100;
    if (!m_testRender) {
        CZip zip;
        zip.setCancelFlag(m_cancel);
        if (!zip.extract(archivePath, job.Path)) {
            if (cancelled()) {
                QFile::remove(archivePath);
                return;
            }
            qCritical().noquote() << QStringLiteral("文件") + archivePath + QStringLiteral("解压缩失败");
            emit jobDownError(job, -1, QString());
            return;
        }
        QFile::remove(archivePath);
    }
    emit jobDownCompleted(job);
}

void DownloadModel::downError(int errcode, QString realUrl)
{
    if (cancelled())
        return;
    emit jobDownError(job, errcode, realUrl);
}
