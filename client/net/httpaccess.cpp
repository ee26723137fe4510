#include "client/net/httpaccess.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/net/tlssetup.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <utility>

namespace {

constexpr int MaxRedirects = 20;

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

QString failureLine(const char *prefix, const QString &url, const QString &error)
{
    return QString::fromUtf8(prefix) + url + QStringLiteral("[错误信息：") + error + QLatin1Char(']');
}

} // namespace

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
    const QUrl api(config->apiBase());
    const QUrl upload(config->uploadBase());
    const Constants &c = Constants::get();
    return matches(api.host(), api.port()) || matches(upload.host(), upload.port()) || configured(c.apiHost)
           || configured(c.uploadHost);
}

HttpAccess::Outcome HttpAccess::perform(const QUrl &url, QByteArray method, QByteArray body, HeaderSet headers,
                                        const QMap<QString, QVariant> &params, int limitMs, int stallMs,
                                        bool emitProgress)
{
    Outcome outcome;
    QNetworkAccessManager manager;
    QEventLoop loop;
    bool limitFired = false;
    bool stallFired = false;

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

    const QString token = CConfig::instance()->token();
    const QByteArray appVersion = CConfig::instance()->appVersion().toUtf8();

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
        if (headers == HeaderSet::Common) {
            request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
            // The token goes to the service's own hosts over https only.
            if (isServiceUrl(current))
                request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(token).toUtf8());
            request.setRawHeader("appVer", appVersion);
        }
        for (auto it = params.constBegin(); it != params.constEnd(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());

        QNetworkReply *reply = method == "GET" ? manager.get(request) : manager.sendCustomRequest(request, method, body);
        m_reply = reply;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (m_file)
            connect(reply, &QNetworkReply::readyRead, this, &HttpAccess::onReadyRead);
        if (stallMs > 0) {
            connect(reply, &QNetworkReply::readyRead, &stall, [&stall, stallMs] { stall.start(stallMs); });
            connect(reply, &QNetworkReply::downloadProgress, &stall, [&stall, stallMs] { stall.start(stallMs); });
            stall.start(stallMs);
        }
        if (emitProgress) {
            connect(reply, &QNetworkReply::downloadProgress, this,
                    [this](qint64 received, qint64 total) { emit downloadProgress(received, total); });
        }

        loop.exec();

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

        if (m_file)
            onReadyRead(); // whatever arrived with the end of the reply
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (isRedirectStatus(outcome.status) && !location.isEmpty()) {
            const QUrl next = current.resolved(QUrl::fromEncoded(location));
            reply->disconnect();
            delete reply;
            m_reply = nullptr;
            const QString scheme = next.scheme().toLower();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                outcome.networkError = QNetworkReply::ProtocolUnknownError;
                outcome.errorText = QStringLiteral("redirect to an unsupported address");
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

        outcome.networkError = reply->error();
        outcome.errorText = reply->errorString();
        if (!m_file)
            outcome.body = reply->readAll();
        reply->disconnect();
        delete reply;
        m_reply = nullptr;
        return outcome;
    }
}

QString HttpAccess::blockingRequest(const QString &url, bool isPost, bool quiet, int limitMs, int stallMs)
{
    const QMap<QString, QVariant> params = std::exchange(m_params, {});
    Outcome outcome;
    if (isPost) {
        const QByteArray body = formBody(params, std::exchange(m_extraBody, {}));
        outcome = perform(QUrl(url), "POST", body, HeaderSet::Common, {}, limitMs, stallMs, false);
    } else {
        outcome = perform(QUrl(url), "GET", QByteArray(), HeaderSet::Common, params, limitMs, stallMs, false);
    }
    if (outcome.ending == Ending::TimedOut) {
        if (!quiet)
            logCritical(QStringLiteral("请求网址出现超时：") + url);
        return QString();
    }
    if (outcome.ending != Ending::Finished || outcome.networkError != QNetworkReply::NoError) {
        if (!quiet)
            logCritical(failureLine("请求网址出现异常：", url, outcome.errorText));
        return QString();
    }
    return QString::fromUtf8(outcome.body);
}

QString HttpAccess::get(const QString &url)
{
    return blockingRequest(url, false, false, RequestLimitMs);
}

QString HttpAccess::post(const QString &url)
{
    return blockingRequest(url, true, false, RequestLimitMs);
}

QString HttpAccess::postQuiet(const QString &url)
{
    return blockingRequest(url, true, true, QuietRequestLimitMs);
}

QString HttpAccess::postUntilStall(const QString &url)
{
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

    delete m_file;
    m_file = new QSaveFile(path);
    m_writeFailed = false;
    if (!m_file->open(QIODevice::WriteOnly)) {
        logCritical(failureLine(prefix, url, QStringLiteral("无法写入文件 ") + path));
        delete m_file;
        m_file = nullptr;
        return false;
    }

    const Outcome outcome =
        perform(QUrl(url), "GET", QByteArray(), HeaderSet::ParamsOnly, params, 0, m_stallLimitMs, withProgress);

    if (withProgress) {
        const bool preview = url.contains(QLatin1String("/preview/")) || url.contains(QLatin1String("@!avatar_big"));
        if (!preview)
            qDebug("%s", qUtf8Printable(redactUrl(QStringLiteral("Url:%1,status_code:%2").arg(url).arg(outcome.status))));
        // Without any HTTP status (refused, stalled before the headers) the
        // failure is a network error below, logged like every other one.
        if (outcome.status != 0 && outcome.status != 200) {
            delete m_file; // discards the temporary file; the target stays as it was
            m_file = nullptr;
            emit OnError(outcome.status, url);
            return false;
        }
    }
    if (outcome.ending != Ending::Finished || outcome.networkError != QNetworkReply::NoError || m_writeFailed) {
        const QString error = m_writeFailed ? QStringLiteral("写入文件失败 ") + path : outcome.errorText;
        delete m_file;
        m_file = nullptr;
        logCritical(failureLine(prefix, url, error));
        if (withProgress)
            emit OnError(m_writeFailed ? int(QNetworkReply::UnknownNetworkError) : outcome.networkError, url);
        return false;
    }
    if (!commitTarget()) {
        logCritical(failureLine(prefix, url, QStringLiteral("无法写入文件 ") + path));
        if (withProgress)
            emit OnError(int(QNetworkReply::UnknownNetworkError), url);
        return false;
    }
    emit downfinished();
    return true;
}

bool HttpAccess::download(const QString &url, const QString &path)
{
    return blockingDownload(url, path, false);
}

bool HttpAccess::downloadWithProgress(const QString &url, const QString &path)
{
    return blockingDownload(url, path, true);
}

void HttpAccess::replyFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    m_answer = QString::fromUtf8(reply->readAll());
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
    if (m_file->write(data) != data.size())
        m_writeFailed = true;
}
