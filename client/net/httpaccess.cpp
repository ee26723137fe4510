#include "client/net/httpaccess.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/core/logtext.h"
#include "client/core/requestrunner.h"
#include "client/net/tlssetup.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cstdlib>

#include <utility>

namespace {

constexpr int MaxRedirects = 20;

// -1: not decided (debug builds and SKYREND_GUI_THREAD_CHECK decide).
std::atomic_int g_guiThreadCheck{-1};

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

void logCritical(const QString &line)
{
    qCritical("%s", qUtf8Printable(HttpAccess::redactText(line)));
}

// The URL and Qt's error text may carry what a server sent (a redirect's
// address, a long path): both are quoted with a bound.
QString failureLine(const char *prefix, const QString &url, const QString &error)
{
    return QString::fromUtf8(prefix) + LogText::quote(url) + QStringLiteral("[错误信息：") + LogText::quote(error)
           + QLatin1Char(']');
}

} // namespace

void HttpAccess::setGuiThreadCheck(bool on)
{
    g_guiThreadCheck = on ? 1 : 0;
}

bool HttpAccess::guiThreadCheck()
{
    const int set = g_guiThreadCheck;
    if (set >= 0)
        return set == 1;
#ifndef QT_NO_DEBUG
    return true;
#else
    return qEnvironmentVariableIntValue("SKYREND_GUI_THREAD_CHECK") == 1;
#endif
}

bool HttpAccess::blocksGuiThread(const CallSite &site)
{
    // Only a widget application has a GUI thread to keep free.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!qobject_cast<const QGuiApplication *>(app) || QThread::currentThread() != app->thread())
        return false;
    const QString file = QString::fromUtf8(site.file).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const char *folder : {"client/pipeline/", "client/tracking/", "client/download/"}) {
        if (file.contains(QLatin1String(folder)))
            return true;
    }
    return false;
}

void HttpAccess::checkCaller(const CallSite &site)
{
    if (guiThreadCheck() && blocksGuiThread(site))
        qFatal("HttpAccess: blocking request on the GUI thread from %s:%d (%s); run it on a worker", site.file,
               site.line, site.function);
}

HttpAccess::HttpAccess(QObject *parent)
    : QObject(parent)
{
}

HttpAccess::~HttpAccess()
{
    delete m_file; // an uncommitted QSaveFile discards its temporary file
}

void HttpAccess::addParam(const QString &name, const QVariant &value)
{
    m_params.insert(name, value);
}

void HttpAccess::setExtraBody(const QString &text)
{
    m_extraBody = text;
}

QByteArray HttpAccess::formBody(const QMap<QString, QVariant> &params, const QString &extra)
{
    QByteArray form;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        if (!form.isEmpty())
            form += '&';
        form += it.key().toUtf8();
        form += '=';
        form += QUrl::toPercentEncoding(it.value().toString());
    }
    if (params.isEmpty())
        return extra.toUtf8();
    if (!extra.isEmpty()) {
        form += '&';
        form += extra.toUtf8();
    }
    return form;
}

QString HttpAccess::redactText(const QString &text)
{
    static const QRegularExpression secretQuery(
        QStringLiteral("([?&](?:access_token|token|security-token|x-oss-security-token|signature)=)[^&#\\s\\]]*"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(secretQuery, QStringLiteral("\\1***"));
    return out;
}

QString HttpAccess::redactUrl(const QString &url)
{
    return redactText(url);
}

bool HttpAccess::isServiceUrl(const QUrl &url)
{
    if (!isHttps(url) || url.host().isEmpty())
        return false;
    const int port = url.port(443);
    auto matches = [&](const QString &host, int hostPort) {
        return !host.isEmpty() && host.compare(url.host(), Qt::CaseInsensitive) == 0
               && (hostPort < 0 ? 443 : hostPort) == port;
    };
    auto configured = [&](const QString &hostWithPort) {
        const QString portText = Constants::hostPort(hostWithPort);
        return matches(Constants::hostName(hostWithPort), portText.isEmpty() ? -1 : portText.mid(1).toInt());
    };
    const CConfig *config = CConfig::instance();
    auto base = [&](const QString &text) {
        const QUrl baseUrl(text);
        return matches(baseUrl.host(), baseUrl.port());
    };
    const Constants &c = Constants::get();
    return base(config->apiBase()) || base(config->uploadBase()) || base(config->previewBase())
           || base(c.previewBase) || configured(c.apiHost) || configured(c.uploadHost);
}

HttpAccess::Outcome HttpAccess::perform(const QUrl &url, QByteArray method, QByteArray body, HeaderSet headers,
                                        const QMap<QString, QVariant> &params, int limitMs, int stallMs,
                                        bool emitProgress, qint64 bodyLimit)
{
    Outcome outcome;
    // Qt also reads file:, qrc: and data: addresses; only the network is ours.
    if (!isHttpUrl(url)) {
        outcome.networkError = QNetworkReply::ProtocolUnknownError;
        outcome.errorText = QStringLiteral("不支持的网址");
        return outcome;
    }

    const std::atomic_bool *stopFlag = m_stopFlag ? m_stopFlag : RequestRunner::stopFlag();
    if (stopFlag && *stopFlag) {
        outcome.ending = Ending::Interrupted;
        outcome.networkError = QNetworkReply::OperationCanceledError;
        outcome.errorText = QStringLiteral("请求被中断");
        return outcome;
    }

    QNetworkAccessManager manager;
    QEventLoop loop;
    bool limitFired = false;
    bool stallFired = false;
    bool overLimit = false;

    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, [&] {
        limitFired = true;
        loop.quit();
    });
    QTimer stall;
    stall.setSingleShot(true);
    connect(&stall, &QTimer::timeout, &loop, [&] {
        stallFired = true;
        loop.quit();
    });
    if (limitMs > 0)
        limit.start(limitMs);

    // Only the service's own requests carry the session; downloads (the
    // updater's among them) never touch the configuration object unless
    // they were asked to carry the token.
    QString token;
    QByteArray appVersion;
    const bool mayCarryToken
        = m_sendsToken && (headers == HeaderSet::Common || (m_downloadsSendToken && m_file));
    if (mayCarryToken)
        token = CConfig::instance()->token();
    if (headers == HeaderSet::Common)
        appVersion = CConfig::instance()->appVersion().toUtf8();

    QUrl current = url;
    for (int hop = 0;; ++hop) {
        if (hop > MaxRedirects) {
            outcome.ending = Ending::TooManyRedirects;
            outcome.networkError = QNetworkReply::TooManyRedirectsError;
            outcome.errorText = QStringLiteral("too many redirects");
            return outcome;
        }
        QNetworkRequest request(current);
        // Redirects are followed here rather than by Qt, so that the headers
        // are worked out again for each new address: Qt would carry the
        // Authorization header along to whatever host a redirect names.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        TlsSetup::prepare(request);
        // No compressed answers: the size limits count what arrives, and a
        // small compressed body could unpack to any size in one piece.
        request.setRawHeader("Accept-Encoding", "identity");
        bool sendsCredentials = !current.userInfo().isEmpty();
        if (headers == HeaderSet::Common)
            request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        // The token goes to the service's own hosts over https only.
        if (mayCarryToken && isServiceUrl(current)) {
            request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(token).toUtf8());
            sendsCredentials = true;
        }
        if (headers == HeaderSet::Common)
            request.setRawHeader("appVer", appVersion);
        for (auto it = params.constBegin(); it != params.constEnd(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());

        qint64 received = 0;
        qint64 stallMark = 0;
        QNetworkReply *reply = method == "GET" ? manager.get(request) : manager.sendCustomRequest(request, method, body);
        m_reply = reply;
        // A download goes to disk as it arrives; when the disk is slower than
        // the network, Qt would otherwise hold the rest of the body in memory.
        // A bounded answer is read in the same steps: without them an endless
        // body piles up in Qt's queue far beyond the limit before the first
        // check runs, and is then worked through on this thread in one go.
        if (m_file || bodyLimit > 0)
            reply->setReadBufferSize(DownloadReadBuffer);
        auto isRedirect = [reply] {
            return isRedirectStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        };
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A body larger than the limit is refused as soon as its length is
        // announced, and otherwise counted as it arrives.
        connect(reply, &QNetworkReply::metaDataChanged, &loop, [&, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (bodyLimit > 0 && !isRedirect() && length.isValid() && length.toLongLong() > bodyLimit) {
                overLimit = true;
                loop.quit();
            }
        });
        connect(reply, &QNetworkReply::readyRead, &loop, [&, reply] {
            if (isRedirect()) {
                reply->readAll(); // the body of a redirect is not the answer
                return;
            }
            const qint64 before = m_file ? m_received : outcome.body.size();
            if (m_file)
                onReadyRead();
            else
                outcome.body += reply->readAll();
            received += (m_file ? m_received : outcome.body.size()) - before;
            if (bodyLimit > 0 && received > bodyLimit) {
                overLimit = true;
                loop.quit();
            }
        });
        if (stallMs > 0) {
            // A transfer that keeps trickling a few bytes at a time is as
            // stuck as one that sends nothing: only real progress counts.
            connect(reply, &QNetworkReply::downloadProgress, &stall, [&stall, &stallMark, stallMs](qint64 got, qint64) {
                if (got - stallMark >= StallProgressBytes) {
                    stallMark = got;
                    stall.start(stallMs);
                }
            });
            stall.start(stallMs);
        }
        qint64 sentMark = 0;
        if (stallMs > 0 && !body.isEmpty()) {
            // An upload makes its progress the other way.
            connect(reply, &QNetworkReply::uploadProgress, &stall, [&stall, &sentMark, stallMs](qint64 sent, qint64) {
                if (sent - sentMark >= StallProgressBytes) {
                    sentMark = sent;
                    stall.start(stallMs);
                }
            });
        }
        QTimer stopPoll;
        if (stopFlag) {
            connect(&stopPoll, &QTimer::timeout, &loop, [&loop, stopFlag] {
                if (*stopFlag)
                    loop.quit();
            });
            stopPoll.start(50);
        }
        if (emitProgress) {
            connect(reply, &QNetworkReply::downloadProgress, this,
                    [this](qint64 got, qint64 total) { emit downloadProgress(got, total); });
        }

        if (!overLimit)
            loop.exec();

        if (overLimit) {
            outcome.ending = Ending::TooLarge;
            outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->disconnect();
            reply->abort();
            delete reply;
            m_reply = nullptr;
            outcome.body.clear();
            outcome.networkError = QNetworkReply::UnknownContentError;
            outcome.errorText = QStringLiteral("答复超过 %1 字节的上限").arg(bodyLimit);
            return outcome;
        }
        if (!reply->isFinished()) {
            // Ended by the time limit, the stall limit, or from outside: an
            // application or thread exit ends every nested event loop, and the
            // unfinished body must then not pass for an answer.
            outcome.ending = limitFired ? Ending::TimedOut : stallFired ? Ending::Stalled : Ending::Interrupted;
            outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Every ending aborts, a timed-out GET too: its network access
            // manager belongs to this call, so nothing could finish it later.
            reply->disconnect();
            reply->abort();
            delete reply;
            m_reply = nullptr;
            outcome.body.clear();
            if (outcome.ending == Ending::Stalled) {
                outcome.networkError = QNetworkReply::TimeoutError;
                outcome.errorText = QStringLiteral("%1 秒内未收到数据").arg(stallMs / 1000.0);
            } else if (outcome.ending == Ending::Interrupted) {
                outcome.networkError = QNetworkReply::OperationCanceledError;
                outcome.errorText = QStringLiteral("请求被中断");
            } else {
                outcome.networkError = QNetworkReply::TimeoutError;
                outcome.errorText = QStringLiteral("请求超时");
            }
            return outcome;
        }
        stall.stop();

        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (m_followsRedirects && isRedirectStatus(outcome.status) && !location.isEmpty()) {
            const QUrl next = current.resolved(QUrl::fromEncoded(location));
            reply->disconnect();
            delete reply;
            m_reply = nullptr;
            outcome.body.clear();
            const QString refusal = redirectRefusal(current, next, !body.isEmpty(), sendsCredentials);
            if (!refusal.isEmpty()) {
                outcome.ending = Ending::RedirectRefused;
                outcome.networkError = isHttpUrl(next) ? QNetworkReply::InsecureRedirectError
                                                       : QNetworkReply::ProtocolUnknownError;
                outcome.errorText = refusal;
                return outcome;
            }
            // As browsers do: 303, and 301/302 after a POST, continue as GET.
            if (outcome.status == 303 || ((outcome.status == 301 || outcome.status == 302) && method != "GET")) {
                method = "GET";
                body.clear();
            }
            current = next;
            continue;
        }

        if (m_file) {
            onReadyRead(); // whatever arrived with the end of the reply
        } else {
            outcome.body += reply->readAll();
        }
        outcome.networkError = reply->error();
        outcome.errorText = reply->errorString();
        if (bodyLimit > 0 && (m_file ? m_received : outcome.body.size()) > bodyLimit) {
            outcome.ending = Ending::TooLarge;
            outcome.body.clear();
            outcome.networkError = QNetworkReply::UnknownContentError;
            outcome.errorText = QStringLiteral("答复超过 %1 字节的上限").arg(bodyLimit);
        }
        reply->disconnect();
        delete reply;
        m_reply = nullptr;
        return outcome;
    }
}

QString HttpAccess::redirectRefusal(const QUrl &from, const QUrl &to, bool carriesBody, bool carriesCredentials)
{
    if (!isHttpUrl(to))
        return QStringLiteral("拒绝重定向到不支持的网址");
    if (isHttps(from) && !isHttps(to))
        return QStringLiteral("拒绝从 https 重定向到 http");
    const bool sameOrigin = from.scheme().compare(to.scheme(), Qt::CaseInsensitive) == 0
                            && from.host().compare(to.host(), Qt::CaseInsensitive) == 0
                            && from.port(isHttps(from) ? 443 : 80) == to.port(isHttps(to) ? 443 : 80);
    // A form or a token is meant for the address it was sent to; a 307/308
    // would send the body again, and any hop could hand on the credentials.
    if (!sameOrigin && (carriesBody || carriesCredentials))
        return QStringLiteral("拒绝把请求内容或凭据重定向到其他地址");
    return QString();
}

bool HttpAccess::isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QByteArray HttpAccess::blockingRequest(const QString &url, bool isPost, bool quiet, int limitMs, int stallMs)
{
    const QMap<QString, QVariant> params = std::exchange(m_params, {});
    Outcome outcome;
    const qint64 bodyLimit = m_bodyLimit < 0 ? DefaultBodyLimit : m_bodyLimit;
    if (isPost) {
        const QByteArray body = formBody(params, std::exchange(m_extraBody, {}));
        outcome = perform(QUrl(url), "POST", body, HeaderSet::Common, {}, limitMs, stallMs, false, bodyLimit);
    } else {
        outcome = perform(QUrl(url), "GET", QByteArray(), HeaderSet::Common, params, limitMs, stallMs, false, bodyLimit);
    }
    if (outcome.ending == Ending::TimedOut) {
        m_lastError = outcome.errorText;
        if (!quiet)
            logCritical(QStringLiteral("请求网址出现超时：") + LogText::quote(url));
        return QByteArray();
    }
    if (outcome.ending != Ending::Finished || outcome.networkError != QNetworkReply::NoError) {
        m_lastError = outcome.errorText;
        if (!quiet)
            logCritical(failureLine("请求网址出现异常：", url, outcome.errorText));
        return QByteArray();
    }
    m_lastError.clear();
    return std::move(outcome.body);
}

QString HttpAccess::get(const QString &url, CallSite site)
{
    checkCaller(site);
    return QString::fromUtf8(blockingRequest(url, false, false, RequestLimitMs));
}

QString HttpAccess::post(const QString &url, CallSite site)
{
    checkCaller(site);
    return QString::fromUtf8(blockingRequest(url, true, false, RequestLimitMs));
}

QString HttpAccess::postQuiet(const QString &url, CallSite site)
{
    checkCaller(site);
    return QString::fromUtf8(blockingRequest(url, true, true, QuietRequestLimitMs));
}

QByteArray HttpAccess::postUntilStall(const QString &url, CallSite site)
{
    checkCaller(site);
    return blockingRequest(url, true, false, 0, m_stallLimitMs);
}

bool HttpAccess::commitTarget()
{
    if (!m_file)
        return false;
    const bool ok = !m_writeFailed && m_file->commit();
    delete m_file;
    m_file = nullptr;
    return ok;
}

bool HttpAccess::blockingDownload(const QString &url, const QString &path, bool withProgress)
{
    const char *prefix = withProgress ? "异步下载任务出现异常：" : "下载任务出现异常：";
    const QMap<QString, QVariant> params = std::exchange(m_params, {});
    m_lastError.clear();

    delete m_file;
    m_file = new QSaveFile(path);
    m_writeFailed = false;
    m_received = 0;
    if (!m_file->open(QIODevice::WriteOnly)) {
        m_lastError = QStringLiteral("无法写入文件 ") + path;
        logCritical(failureLine(prefix, url, m_lastError));
        delete m_file;
        m_file = nullptr;
        return false;
    }

    // Downloads have no limit unless the caller gives one (a picture, a
    // file of known size).
    const qint64 bodyLimit = m_bodyLimit < 0 ? 0 : m_bodyLimit;
    const Outcome outcome = perform(QUrl(url), "GET", QByteArray(), HeaderSet::ParamsOnly, params, m_timeLimitMs,
                                    m_stallLimitMs, withProgress, bodyLimit);

    if (withProgress) {
        const bool preview = url.contains(QLatin1String("/preview/")) || url.contains(QLatin1String("@!avatar_big"));
        if (!preview)
            qDebug("%s", qUtf8Printable(redactUrl(QStringLiteral("Url:%1,status_code:%2").arg(LogText::quote(url)).arg(outcome.status))));
        // Without any HTTP status (refused, stalled before the headers) the
        // failure is a network error below, logged like every other one.
        // A refused redirect or an answer over the limit is a failure of
        // its own, with its own reason, whatever status came with it.
        if (outcome.status != 0 && outcome.status != 200 && outcome.ending != Ending::RedirectRefused
            && outcome.ending != Ending::TooLarge) {
            delete m_file; // discards the temporary file; the target stays as it was
            m_file = nullptr;
            m_lastError = QStringLiteral("HTTP %1").arg(outcome.status);
            emit OnError(outcome.status, url);
            return false;
        }
    }
    if (outcome.ending != Ending::Finished || outcome.networkError != QNetworkReply::NoError || m_writeFailed) {
        const QString error = m_writeFailed ? QStringLiteral("写入文件失败 ") + path : outcome.errorText;
        m_lastError = error;
        delete m_file;
        m_file = nullptr;
        logCritical(failureLine(prefix, url, error));
        if (withProgress)
            emit OnError(m_writeFailed ? int(QNetworkReply::UnknownNetworkError) : outcome.networkError, url);
        return false;
    }
    if (!commitTarget()) {
        m_lastError = QStringLiteral("无法写入文件 ") + path;
        logCritical(failureLine(prefix, url, m_lastError));
        if (withProgress)
            emit OnError(int(QNetworkReply::UnknownNetworkError), url);
        return false;
    }
    emit downfinished();
    return true;
}

bool HttpAccess::download(const QString &url, const QString &path, CallSite site)
{
    checkCaller(site);
    return blockingDownload(url, path, false);
}

bool HttpAccess::downloadWithProgress(const QString &url, const QString &path, CallSite site)
{
    checkCaller(site);
    return blockingDownload(url, path, true);
}

void HttpAccess::replyFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    // The same bound as the blocking requests: an answer over it is none.
    const qint64 limit = m_bodyLimit < 0 ? DefaultBodyLimit : m_bodyLimit;
    m_answer = limit > 0 && reply->bytesAvailable() > limit ? QString() : QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    emit OnQuestCompleted(&m_answer);
}

void HttpAccess::replyDownFinished()
{
    commitTarget();
    if (m_reply) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    emit downfinished();
}

void HttpAccess::onReadyRead()
{
    if (!m_reply || !m_file)
        return;
    const QByteArray data = m_reply->readAll();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isRedirectStatus(status) || data.isEmpty())
        return; // the body of a redirect is not the file
    m_received += data.size();
    if (m_file->write(data) != data.size())
        m_writeFailed = true;
}

namespace {

QByteArray formPart(const QByteArray &boundary, const QByteArray &name, const QByteArray &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data;name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The server's word on a chunk: a JSON document with "code" 1. A missing
// code counts as 999.
// What a server sent, for a log line: at most 256 characters.
QString logged(const QString &text)
{
    return text.size() > 256 ? text.left(256) + QStringLiteral("…") : text;
}

bool chunkAccepted(const QByteArray &answer)
{
    if (answer.isEmpty())
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    if (doc.isNull() || doc.isEmpty())
        return false;
    const QJsonValue code = doc.object().value(QStringLiteral("code"));
    return (code.isUndefined() ? 999 : code.toInt(999)) == 1;
}

} // namespace

bool HttpAccess::uploadChunked(const QString &path, const QString &url, CallSite site)
{
    checkCaller(site);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logCritical(QStringLiteral("文件打开失败:") + path);
        m_lastError = QStringLiteral("文件打开失败");
        return false;
    }
    const qint64 size = file.size();
    const qint64 chunkSize = m_chunkSize;
    const qint64 chunks = size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
    if (chunks == 0)
        return true;

    const QByteArray fileName = QFileInfo(path).fileName().toUtf8();
    // One boundary per upload, in the UUID's text form with its braces.
    const QByteArray boundary = QUuid::createUuid().toString().toUtf8();
    QMap<QString, QVariant> headers;
    headers.insert(QStringLiteral("Content-Type"), QString::fromUtf8("multipart/form-data;boundary=" + boundary));
    headers.insert(QStringLiteral("Connection"), QStringLiteral("keep-alive"));
    const QString uid = QString::fromLatin1(QUrl::toPercentEncoding(CUser::instance()->uid()));
    auto stopped = [this] { return m_stopFlag && *m_stopFlag; };
    // A form of the upload server is meant for it alone.
    m_followsRedirects = false;
    struct RestoreRedirects
    {
        bool &flag;
        ~RestoreRedirects() { flag = true; }
    } restore{m_followsRedirects};

    for (qint64 i = 0; i < chunks; ++i) {
        const qint64 offset = i * chunkSize;
        const qint64 length = std::min(chunkSize, size - offset);
        QByteArray data;
        if (!file.seek(offset) || (data = file.read(length)).size() != length) {
            logCritical(QStringLiteral("文件读取失败:") + path);
            m_lastError = QStringLiteral("文件读取失败");
            return false;
        }
        QByteArray body;
        body.reserve(int(length) + 1024);
        body += formPart(boundary, "id", fileName);
        body += formPart(boundary, "name", fileName);
        body += formPart(boundary, "type", "application/octet-stream");
        body += formPart(boundary, "size", QByteArray::number(length));
        body += formPart(boundary, "chunks", QByteArray::number(chunks));
        body += formPart(boundary, "chunk", QByteArray::number(i));
        body += "--" + boundary + "\r\nContent-Disposition: form-data;name=\"file\";filename=\"" + fileName
                + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        body += data;
        data.clear();
        // The closing line ends with CRLF like every other line: servers
        // that parse strictly refuse the form without it.
        body += "\r\n--" + boundary + "--\r\n";
        // Joined, not arg()-filled: an encoded uid holds "%3" and the like.
        const QUrl target = QUrl::fromEncoded((url + QStringLiteral("?uid=") + uid + QStringLiteral("&chunks=")
                                               + QString::number(chunks) + QStringLiteral("&chunk=") + QString::number(i))
                                                  .toUtf8());

        bool accepted = false;
        for (int attempt = 1; attempt <= m_retryLimit; ++attempt) {
            if (stopped())
                return false;
            const Outcome outcome = perform(target, "POST", body, HeaderSet::ParamsOnly, headers, 0, m_stallLimitMs,
                                            false, DefaultBodyLimit);
            if (stopped())
                return false;
            if (outcome.ending != Ending::Finished || outcome.networkError != QNetworkReply::NoError) {
                m_lastError = outcome.errorText;
                logCritical(QStringLiteral("上传临时服务器异常:%1[分片:%2,重试次数：%3]")
                                .arg(logged(outcome.errorText), QString::number(i + 1), QString::number(attempt)));
            } else if (!chunkAccepted(outcome.body)) {
                m_lastError = QStringLiteral("分片未被接受");
                logCritical(QStringLiteral("上传临时服务器失败:%1[分片:%2,重试次数：%3]")
                                .arg(logged(QString::fromUtf8(outcome.body)), QString::number(i + 1), QString::number(attempt)));
            } else {
                accepted = true;
                break;
            }
            if (attempt == m_retryLimit)
                break;
            // A refusing or unreachable server is not asked again at once.
            const int shift = std::min(attempt - 1, 16);
            const qint64 pause = std::min<qint64>(m_maxRetryPauseMs, qint64(m_retryPauseMs) << shift);
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < pause && !stopped()) {
                QEventLoop nap;
                QTimer::singleShot(int(std::min<qint64>(20, pause - waited.elapsed()) + 1), &nap, &QEventLoop::quit);
                nap.exec();
            }
        }
        if (!accepted)
            return false;
        bool stop = false;
        emit OnProgress(int(offset * 100 / size), &stop);
        if (stop || stopped())
            return false;
    }
    m_lastError.clear();
    return true;
}
