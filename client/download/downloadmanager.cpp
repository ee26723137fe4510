#include "client/download/downloadmanager.h"

#include "client/net/httpaccess.h"
#include "client/net/tlssetup.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QtDebug>

namespace {

struct ContentRange
{
    bool valid = false;
    qint64 first = -1; // -1 for "bytes */size"
    qint64 last = -1;
    qint64 size = -1;  // -1 for "/*"
};

ContentRange parseContentRange(const QByteArray &value)
{
    static const QRegularExpression form(QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"));
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(value));
    ContentRange range;
    if (!m.hasMatch())
        return range;
    range.valid = true;
    if (!m.captured(1).isEmpty()) {
        range.first = m.captured(1).toLongLong();
        range.last = m.captured(2).toLongLong();
    }
    if (m.captured(3) != QLatin1String("*"))
        range.size = m.captured(3).toLongLong();
    return range;
}

qint64 sizeOnDisk(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

DownLoadManager::DownLoadManager(QObject *parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
{
}

DownLoadManager::~DownLoadManager()
{
    releaseReply();
}

void DownLoadManager::setUrlPath(const QUrl &url, const QString &filePath, const CModelDownTask &task)
{
    m_url = url;
    m_filePath = filePath;
    m_task = task;
}

void DownLoadManager::resume()
{
    start(m_url, m_filePath, m_task);
}

void DownLoadManager::start(const QUrl &url, const QString &filePath, const CModelDownTask &task)
{
    m_task = task;
    if (!m_idle)
        return;
    m_idle = false;
    m_url = url;
    m_filePath = filePath;
    m_tmpPath = filePath + QStringLiteral("_tmp");
    m_lastError.clear();
    // Only a web address: a file: address would copy a local file.
    if (!HttpAccess::isHttpUrl(url))
        return fail(QStringLiteral("不是 http/https 地址"));
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("无法创建文件夹 ") + folder);
    if (QFileInfo::exists(filePath)) {
        m_idle = true;
        emit signalDownFinished(m_task);
        return;
    }
    // What is on disk is what we have: counted progress can differ from it.
    m_offset = sizeOnDisk(m_tmpPath);
    m_received = 0;
    m_total = 0;
    m_expected = -1;
    m_answer = Answer::Unknown;
    m_refusal.clear();

    QNetworkRequest request(url);
    TlsSetup::prepare(request);
    // Qt would ask for gzip and inflate it: the offsets would no longer be
    // offsets into the stored package.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(TransferTimeoutMs);
    if (m_resume)
        request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(m_offset).toLatin1());
    m_reply = m_nam->get(request);
    m_reply->setReadBufferSize(ReadBufferBytes);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownLoadManager::onDownloadProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownLoadManager::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownLoadManager::onFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownLoadManager::onError);
}

void DownLoadManager::pause()
{
    if (!m_reply)
        return;
    releaseReply();
    m_offset = sizeOnDisk(m_tmpPath);
}

void DownLoadManager::stop()
{
    releaseReply();
    m_offset = 0;
    m_received = 0;
    m_total = 0;
    if (!m_tmpPath.isEmpty() && QFileInfo::exists(m_tmpPath))
        QFile::remove(m_tmpPath);
}

void DownLoadManager::releaseReply()
{
    m_idle = true;
    if (m_file.isOpen())
        m_file.close();
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

// Decides from the status and Content-Range what the body is, once per
// request:
// - 206 whose range starts at our offset: appended to the temporary file;
// - 200: the whole package, the temporary file starts again from 0 (a
//   server that ignores Range must not append a full body to a part);
// - 416 "bytes */<size on disk>": the temporary file is already whole;
// - anything else is refused.
DownLoadManager::Answer DownLoadManager::checkAnswer()
{
    if (m_answer != Answer::Unknown || !m_reply)
        return m_answer;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const ContentRange range = parseContentRange(m_reply->rawHeader("Content-Range"));
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (status == 206) {
        if (!range.valid || range.first != m_offset) {
            m_refusal = QStringLiteral("206 的范围不是从 %1 开始: %2")
                            .arg(m_offset)
                            .arg(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
            return m_answer = Answer::Refused;
        }
        m_expected = range.size >= 0 ? range.size : -1;
        m_file.setFileName(m_tmpPath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append) || m_file.size() != m_offset) {
            m_refusal = QStringLiteral("无法写入 ") + m_tmpPath;
            return m_answer = Answer::Refused;
        }
        return m_answer = Answer::Body;
    }
    if (status == 200) {
        m_offset = 0;
        m_expected = length.isValid() ? length.toLongLong() : -1;
        m_file.setFileName(m_tmpPath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_refusal = QStringLiteral("无法写入 ") + m_tmpPath;
            return m_answer = Answer::Refused;
        }
        return m_answer = Answer::Body;
    }
    if (status == 416 && range.valid && range.first < 0 && range.size > 0 && range.size == sizeOnDisk(m_tmpPath)) {
        m_expected = range.size;
        return m_answer = Answer::Complete;
    }
    m_refusal = QStringLiteral("HTTP %1").arg(status);
    return m_answer = Answer::Refused;
}

bool DownLoadManager::writeAvailable()
{
    char buffer[64 * 1024];
    while (m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_file.write(buffer, n) != n) {
            fail(QStringLiteral("写入失败 ") + m_file.errorString());
            return false;
        }
    }
    // On disk now: the next start takes its offset from the file's size,
    // and a full disk shows here, not later.
    if (!m_file.flush()) {
        fail(QStringLiteral("写入失败 ") + m_file.errorString());
        return false;
    }
    return true;
}

void DownLoadManager::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (m_idle || checkAnswer() != Answer::Body)
        return;
    m_received = bytesReceived;
    m_total = bytesTotal < 0 ? 0 : bytesTotal;
    const qint64 whole = m_expected >= 0 ? m_expected : (m_total > 0 ? m_offset + m_total : 0);
    emit signalDownloadProcess(m_task, m_offset + m_received, whole);
}

void DownLoadManager::onReadyRead()
{
    if (m_idle || !m_reply)
        return;
    const Answer answer = checkAnswer();
    if (answer == Answer::Body) {
        writeAvailable();
        return;
    }
    // Not ours to keep (an error page, the body of a 416).
    m_reply->readAll();
}

void DownLoadManager::onError(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code)
    // Decided in onFinished, which follows every error: aborting the reply
    // from inside its error signal upsets Qt, and a 416 that says the file
    // is whole is no failure.
}

void DownLoadManager::onFinished()
{
    if (m_idle || !m_reply)
        return;
    const Answer answer = checkAnswer();
    if (answer == Answer::Complete)
        return complete();
    if (answer == Answer::Refused)
        return fail(m_refusal);
    if (m_reply->error() != QNetworkReply::NoError)
        return fail(m_reply->errorString());
    if (!writeAvailable())
        return;
    m_file.close();
    const qint64 have = sizeOnDisk(m_tmpPath);
    if (m_expected >= 0 && have != m_expected)
        return fail(QStringLiteral("文件不完整: %1/%2").arg(have).arg(m_expected));
    complete();
}

void DownLoadManager::complete()
{
    if (m_file.isOpen())
        m_file.close();
    if (!QFile::rename(m_tmpPath, m_filePath))
        return fail(QStringLiteral("无法改名为 ") + m_filePath);
    releaseReply();
    m_offset = 0;
    emit signalDownFinished(m_task);
}

void DownLoadManager::fail(const QString &why)
{
    m_lastError = why;
    qCritical().noquote() << QStringLiteral("下载模型异常(") + HttpAccess::redactUrl(m_url.toString()) + QStringLiteral("):")
                                 + HttpAccess::redactText(why);
    releaseReply();
    m_offset = 0;
    m_received = 0;
    m_total = 0;
    // The next download of this package begins from zero.
    if (!m_tmpPath.isEmpty() && QFileInfo::exists(m_tmpPath))
        QFile::remove(m_tmpPath);
    emit signalDownloadError(m_task);
}
