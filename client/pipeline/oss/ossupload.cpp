/*
 * Runs a multipart upload of one package file against object storage. Each operation builds a
 * query and hands it to send(), which signs the request under m_lock. send() then either streams a
 * file range through the transfer engine or posts the request to the access manager in the network
 * thread, and blocks until the answer comes. setPackage (through initUpload or resumeUpload) must
 * come first: it fixes the part size and count and clears the ETags that uploadPart fills and
 * completeUpload turns into the completion body. Failures are logged by logFailure and reported
 * through the noAnswer and unknownUpload flags.
 */
#include "client/pipeline/oss/ossupload.h"

#include "client/core/constants.h"
#include "client/core/logtext.h"
#include "client/net/httpaccess.h"
#include "client/net/tlssetup.h"
#include "client/net/transferengine.h"
#include "client/pipeline/oss/ossanswers.h"
#include "client/pipeline/oss/osssigner.h"

#include <QPointer>
#include <QThread>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using OssAnswers::elementText;
using OssAnswers::ok;

OSSUpload::OSSUpload(const QString &accessKeyId, const QString &keySecret,
                     const QString &securityToken, QObject *parent)
    : QObject(parent), m_netThread(std::make_unique<QThread>()), m_netContext(new QObject),
      m_accessKeyId(accessKeyId), m_keySecret(keySecret),
      m_securityToken(securityToken)
{
    m_netThread->setObjectName(QStringLiteral("OSSUpload network"));
    m_netContext->moveToThread(m_netThread.get());
    // The context, and with it the access manager that send() creates as its child, is deleted
    // once the thread finishes.
    QObject::connect(m_netThread.get(), &QThread::finished, m_netContext, &QObject::deleteLater);
    m_netThread->start();
    setEndpoint(Constants::get().north.endpoint);
    setBucket(Constants::get().north.bucket);
}

void OSSUpload::setEndpoint(const QString &endpoint)
{
    QString host = endpoint.trimmed();
    const int scheme = host.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        host = host.mid(scheme + 3);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    m_endpoint = host;
}

void OSSUpload::setBucket(const QString &bucket) { m_bucket = bucket; }

void OSSUpload::setCredentials(const QString &accessKeyId, const QString &keySecret,
                               const QString &securityToken)
{
    // Taken under m_lock, so a request being signed sees either the old or the new id, secret and
    // token, never a mix.
    QMutexLocker lock(&m_lock);
    m_accessKeyId = accessKeyId;
    m_keySecret = keySecret;
    m_securityToken = securityToken;
}

qint64 OSSUpload::partSizeFor(qint64 fileSize)
{
    qint64 partSize = BasePartSize;
    // Grows until fileSize / partSize is at most 999. For 1000 MiB (1,048,576,000 bytes), 1 MiB
    // gives 1000; one step gives 1,049,600 bytes and 999 whole parts plus a 25,600-byte rest, so
    // 1000 parts.
    while (fileSize / partSize > MaxParts - 1)
        partSize += 1024;
    return partSize;
}

int OSSUpload::partCountFor(qint64 fileSize, qint64 partSize)
{
    if (fileSize <= 0 || partSize <= 0)
        return 0;
    // Rounds up: 2.5 MiB in 1 MiB parts gives 2 + 1 = 3.
    return int(fileSize / partSize + (fileSize % partSize ? 1 : 0));
}

OSSUpload::~OSSUpload()
{
    // quit() ends the thread's event loop and wait() blocks until the thread is done, so the
    // context is deleted before the thread object goes.
    m_netThread->quit();
    m_netThread->wait();
}

OSSUpload::Reply OSSUpload::send(const QByteArray &verb, const QUrlQuery &query,
                                 const QByteArray &contentType, const Body &body,
                                 const std::atomic_bool *stop)
{
    Reply result;
    // A stop that is already set sends nothing; the reply has status 0 with stopped set.
    if (stop && *stop) {
        result.stopped = true;
        return result;
    }

    QUrl url;
    url.setScheme(Constants::get().storageScheme);
    url.setAuthority(m_endpoint);
    // DecodedMode takes the key as plain text and lets QUrl percent-encode it, while the signer
    // signs it unencoded.
    url.setPath(QLatin1Char('/') + m_objectKey, QUrl::DecodedMode);
    if (!query.isEmpty())
        url.setQuery(query);

    OssSigner::Request sign;
    sign.verb = verb;
    sign.contentType = contentType;
    sign.date = OssSigner::httpDate(QDateTime::currentDateTimeUtc());
    sign.bucket = m_bucket;
    sign.key = m_objectKey;
    sign.query = query;
    QByteArray authorization;
    {
        QMutexLocker lock(&m_lock);
        // The token header and the signature are made under one lock, so both come from the same
        // credentials. The header is added and signed even with an empty token, so it must be sent
        // exactly as here.
        sign.ossHeaders.append({"x-oss-security-token", m_securityToken.toUtf8()});
        authorization = OssSigner::authorization(m_accessKeyId, m_keySecret, sign);
    }

    QNetworkRequest request(url);
    TlsSetup::prepare(request);
    // With manual redirects, a redirect answer comes back as its own status instead of being
    // followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_stallLimitMs);
    // Qt keeps a Host header it is given, so the bucket travels in it while
    // the connection and the certificate check use the endpoint.
    request.setRawHeader("Host", m_bucket.toUtf8() + '.' + m_endpoint.toUtf8());
    request.setRawHeader("Date", sign.date);
    // Content-Type is set only when given, because the signature treats an absent one as empty.
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    for (const auto &h : sign.ossHeaders)
        request.setRawHeader(h.first, h.second);
    request.setRawHeader("Authorization", authorization);
    // Only PUT and POST carry a Content-Length: the byte count of data, or the range's length when
    // a file is streamed.
    const bool hasBody = verb == "PUT" || verb == "POST";
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentLengthHeader,
                          body.path.isEmpty() ? qint64(body.data.size()) : body.length);

    // A part travels through the transfer engine, which reads the file on
    // the thread that writes the socket; the small requests stay here.
    if (!body.path.isEmpty())
        return sendFileRange(verb, url, request, body, stop);

    // The request runs in the network thread, whose one access manager keeps
    // its connections (and their TLS set-up) for the next parts; this thread
    // waits for the answer and turns a stop into an abort.
    struct Pending
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        Reply reply;
        QPointer<QNetworkReply> network; // network thread only
    };
    // Shared by this thread and both lambdas, so it lives until whichever side finishes last.
    auto pending = std::make_shared<Pending>();
    QObject *context = m_netContext;
    QMetaObject::invokeMethod(context, [context, request, verb, body, hasBody, pending] {
        // The access manager is created on the first request as a child of the context and found
        // again for every later one.
        auto *nam = context->findChild<QNetworkAccessManager *>();
        if (!nam)
            nam = new QNetworkAccessManager(context);
        const auto finish = [pending](const Reply &reply) {
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->reply = reply;
            pending->done = true;
            pending->cv.notify_all();
        };
        QNetworkReply *reply = nullptr;
        if (verb == "HEAD") {
            // Qt knows an answer to HEAD has no body only when asked so.
            reply = nam->head(request);
        } else if (!hasBody) {
            // GET and DELETE go without a body.
            reply = nam->sendCustomRequest(request, verb);
        } else {
            reply = nam->sendCustomRequest(request, verb, body.data);
        }
        // The QPointer turns null once the reply is deleted, so a late abort cannot reach a freed
        // reply.
        pending->network = reply;
        // The certificate errors say why a TLS handshake failed; the reply's
        // own text says only that it did.
        auto tlsErrors = std::make_shared<QStringList>();
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [tlsErrors](const QList<QSslError> &errors) {
            for (const QSslError &error : errors)
                *tlsErrors << TlsSetup::describe(error);
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finish, tlsErrors] {
            Reply result;
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.body = reply->readAll();
            result.etag = reply->rawHeader("ETag");
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            result.contentLength = length.isValid() ? length.toLongLong() : -1;
            result.requestId = reply->rawHeader("x-oss-request-id");
            if (reply->error() != QNetworkReply::NoError) {
                result.errorText = reply->errorString();
                // networkError gets a name only when no HTTP status came. A 4xx or 5xx keeps its
                // error text but no name, so withoutAnswer does not count it as missing.
                if (result.status == 0)
                    result.networkError
                        = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
            }
            result.tlsErrors = *tlsErrors;
            // deleteLater, not delete, because this runs inside the reply's own finished signal.
            reply->deleteLater();
            finish(result);
        });
    }, Qt::QueuedConnection);

    bool stopped = false;
    std::unique_lock<std::mutex> lock(pending->mutex);
    // Polls every 50 ms so a stop set meanwhile is seen. The abort is posted only once, and the
    // loop still waits for finished, which the aborted reply emits.
    while (!pending->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return pending->done; })) {
        if (stop && *stop && !stopped) {
            stopped = true;
            QMetaObject::invokeMethod(context, [pending] {
                if (pending->network)
                    pending->network->abort();
            }, Qt::QueuedConnection);
        }
    }
    result = pending->reply;
    // True only if this call asked for the abort; a stop set after the answer arrived leaves it
    // false.
    result.stopped = stopped;
    return result;
}

OSSUpload::Reply OSSUpload::sendFileRange(const QByteArray &verb, const QUrl &url, const QNetworkRequest &prepared,
    const Body &body, const std::atomic_bool *stop)
{
    TransferRequest request;
    request.url = url;
    request.method = verb;
    // Exactly the signed headers (Content-Length comes from the range).
    for (const QByteArray &name : prepared.rawHeaderList()) {
        // Content-Length is left out because the engine takes the length from uploadLength; every
        // other header is the one signed in send().
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            request.headers.append(qMakePair(name, prepared.rawHeader(name)));
    }
    request.uploadPath = body.path;
    request.uploadOffset = body.offset;
    request.uploadLength = body.length;
    request.stallMs = m_stallLimitMs;
    const TransferResult result = TransferEngine::instance().run(request, stop);

    Reply reply;
    reply.status = result.status;
    reply.body = result.body;
    reply.etag = result.header("ETag");
    bool lengthKnown = false;
    const qint64 length = result.header("Content-Length").toLongLong(&lengthKnown);
    // A missing or non-numeric Content-Length gives -1.
    reply.contentLength = lengthKnown ? length : -1;
    reply.requestId = result.header("x-oss-request-id");
    reply.stopped = result.error == TransferResult::Error::Cancelled;
    if (!result.ok()) {
        reply.errorText = result.errorText;
        if (result.status == 0) {
            // An unreadable package is ours, not the network's.
            reply.networkError
                = result.error == TransferResult::Error::FileError ? QByteArray("PackageUnreadable") : result.errorName;
        }
        if (result.error == TransferResult::Error::Tls)
            reply.tlsErrors << QStringLiteral("reason:") + result.errorText;
    }
    return reply;
}

void OSSUpload::logFailure(const char *format, const Reply &reply) const
{
    QByteArray code = elementText(reply.body, "Code");
    QByteArray message = elementText(reply.body, "Message");
    // The x-oss-request-id header wins over the RequestId in the XML body.
    QByteArray requestId = reply.requestId.isEmpty() ? elementText(reply.body, "RequestId") : reply.requestId;
    if (code.isEmpty())
        code = reply.stopped ? QByteArray("Stopped") : reply.networkError;
    // Without a storage answer the reply's own text is the message (a TLS
    // or proxy failure), redacted like every logged address.
    QString text = QString::fromUtf8(message);
    if (text.isEmpty())
        text = HttpAccess::redactText(reply.errorText);
    // Fills %1 with the status, %2 the code, %3 the quoted message and %4 the request id, so each
    // format must use exactly these four places.
    QString line = QString::fromLatin1(format).arg(reply.status).arg(QString::fromUtf8(code), LogText::quote(text),
                                                                    QString::fromUtf8(requestId));
    if (!reply.tlsErrors.isEmpty()) {
        // Some formats end in a newline; the TLS list goes before it so the line ending stays
        // last.
        const bool newline = line.endsWith(QLatin1Char('\n'));
        if (newline)
            line.chop(1);
        line += QStringLiteral(", tls_errors:[") + LogText::quote(reply.tlsErrors.join(QStringLiteral("; ")))
                + QLatin1Char(']');
        if (newline)
            line += QLatin1Char('\n');
    }
    qCritical("%s", qUtf8Printable(line));
}

void OSSUpload::setPackage(const QString &localPath, const QString &objectKey)
{
    const QFileInfo info(localPath);
    m_localPath = localPath;
    m_objectKey = objectKey;
    // The sizes fixed here are what partLength, uploadPart and completeUpload rely on, so a
    // package must be set before any part goes.
    m_fileSize = info.size();
    m_partSize = partSizeFor(m_fileSize);
    m_partCount = partCountFor(m_fileSize, m_partSize);
    QMutexLocker lock(&m_lock);
    // Clearing under the lock drops the ETags of an earlier package, so they cannot enter this
    // package's completion body.
    m_etags.clear();
}

qint64 OSSUpload::partLength(int partNumber) const
{
    // Part 3 of a 2.5 MiB file with 1 MiB parts starts at 2 MiB and is min(1 MiB, 0.5 MiB) = 0.5
    // MiB long. Numbers below 1 or past the end give 0.
    const qint64 offset = qint64(partNumber - 1) * m_partSize;
    if (partNumber < 1 || offset >= m_fileSize)
        return 0;
    return std::min(m_partSize, m_fileSize - offset);
}

QMap<int, OSSUpload::StoredPart> OSSUpload::storedParts() const
{
    QMap<int, StoredPart> parts;
    QMutexLocker lock(&m_lock);
    for (auto it = m_etags.constBegin(); it != m_etags.constEnd(); ++it)
        parts.insert(it.key(), StoredPart{partLength(it.key()), it.value()});
    return parts;
}

OSSUpload::StoredPart OSSUpload::storedPart(int partNumber) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_etags.constFind(partNumber);
    return it == m_etags.constEnd() ? StoredPart() : StoredPart{partLength(partNumber), it.value()};
}

OSSUpload::Resume OSSUpload::resumeUpload(const QString &localPath, const QString &objectKey,
                                          const QString &uploadId, const QMap<int, StoredPart> &recorded,
                                          const std::atomic_bool *stop, bool *noAnswer)
{
    // setPackage clears every held ETag first, so afterwards only the parts accepted below count.
    setPackage(localPath, objectKey);
    QMap<int, QByteArray> listed;
    QMap<int, qint64> sizes;
    bool unknown = false;
    if (!listAllParts(uploadId, &listed, stop, &sizes, &unknown, noAnswer))
        return unknown ? Resume::UnknownUpload : Resume::Failed;
    m_initiated = true;
    QMutexLocker lock(&m_lock);
    for (auto it = recorded.constBegin(); it != recorded.constEnd(); ++it) {
        const int n = it.key();
        // Only a part the storage holds exactly as its upload confirmed it
        // counts; anything else is sent again.
        if (n < 1 || n > m_partCount || !listed.contains(n) || it->size != partLength(n)
            || sizes.value(n, -1) != it->size || OssAnswers::plainETag(listed.value(n)) != OssAnswers::plainETag(it->etag))
            continue;
        // The recorded ETag is kept, not the listed one, so the completion is made from the parts'
        // own answers.
        m_etags.insert(n, it->etag);
    }
    return Resume::Resumed;
}

bool OSSUpload::withoutAnswer(const Reply &reply)
{
    // Status 0 with neither a stop nor a local file failure means the storage gave no answer at
    // all.
    return reply.status == 0 && !reply.stopped && reply.networkError != "PackageUnreadable";
}

bool OSSUpload::initUpload(const QString &localPath, const QString &objectKey, QString *uploadId,
                           int *partCount, bool *noAnswer)
{
    setPackage(localPath, objectKey);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uploads"), QString());
    // There is no stop flag, so initiation always runs to its answer.
    const Reply reply = send("POST", query, "application/octet-stream", Body(), nullptr);
    const QByteArray id = OssAnswers::uploadId(reply.status, reply.body);
    // An empty id covers both a refused answer and a 2xx answer without an UploadId.
    if (id.isEmpty()) {
        if (noAnswer)
            *noAnswer = withoutAnswer(reply);
        logFailure("Init multipart upload failed, code:%1, error_code:%2, error_msg:%3, request_id:%4\n",
                   reply);
        return false;
    }
    m_initiated = true;
    if (uploadId)
        *uploadId = QString::fromUtf8(id);
    if (partCount)
        *partCount = m_partCount;
    return true;
}

bool OSSUpload::uploadPart(const QString &uploadId, int partNumber, const std::atomic_bool *stop,
                           bool *noAnswer)
{
    const qint64 offset = qint64(partNumber - 1) * m_partSize;
    // A part number past the end sends nothing and counts as finished, so the caller still sees
    // its signal.
    if (offset >= m_fileSize) {
        emit OnPartUploadFinish(partNumber);
        return true;
    }
    Body range;
    range.path = m_localPath;
    range.offset = offset;
    range.length = std::min(m_partSize, m_fileSize - offset);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("partNumber"), QString::number(partNumber));
    query.addQueryItem(QStringLiteral("uploadId"), uploadId);
    const Reply reply = send("PUT", query, "application/octet-stream", range, stop);
    // A 2xx without an ETag, or a stopped request, is a failure, because completion needs that
    // ETag.
    if (!ok(reply.status) || reply.etag.isEmpty() || reply.stopped) {
        if (noAnswer)
            *noAnswer = withoutAnswer(reply);
        logFailure("Multipart upload part from file failed, code:%1, error_code:%2, error_msg:%3, request_id:%4",
                   reply);
        return false;
    }
    int stored = 0;
    {
        QMutexLocker lock(&m_lock);
        // Stored trimmed but with its quotes; comparisons elsewhere go through plainETag.
        m_etags.insert(partNumber, reply.etag.trimmed());
        stored = m_etags.size();
    }
    emit OnPartUploadFinish(partNumber);
    // Percent of the parts held, including parts kept by resumeUpload: 3 of 8 gives 37. Both
    // signals are emitted outside the lock.
    emit OnUploadProgress(m_partCount > 0 ? int(qint64(stored) * 100 / m_partCount) : 100);
    return true;
}

bool OSSUpload::listAllParts(const QString &uploadId, QMap<int, QByteArray> *parts,
                             const std::atomic_bool *stop, QMap<int, qint64> *sizes, bool *unknownUpload,
                             bool *noAnswer)
{
    using Step = OssAnswers::PartListing::Step;
    OssAnswers::PartListing listing(MaxParts);
    // One request per page. The marker is added only after the first page, and PartListing ends
    // the loop once there are too many pages or the marker stops moving.
    for (;;) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("uploadId"), uploadId);
        query.addQueryItem(QStringLiteral("max-parts"), QString::number(MaxParts));
        if (listing.marker() > 0)
            query.addQueryItem(QStringLiteral("part-number-marker"), QString::number(listing.marker()));
        const Reply reply = send("GET", query, QByteArray(), Body(), stop);
        switch (listing.take(reply.status, reply.body)) {
        case Step::NextPage:
            continue;
        case Step::Done:
            *parts = listing.etags();
            if (sizes)
                *sizes = listing.sizes();
            return true;
        case Step::Refused:
            // Only a refused answer sets unknownUpload and noAnswer; the later cases come from
            // answers the listing could not use and set no flag.
            if (unknownUpload)
                *unknownUpload = OssAnswers::unknownUpload(reply.status, reply.body);
            if (noAnswer)
                *noAnswer = withoutAnswer(reply);
            logFailure("List multipart failed, code:%1, error_code:%2, error_msg:%3, request_id:%4", reply);
            return false;
        case Step::Unreadable:
            qCritical("List multipart failed: the answer is not readable XML");
            return false;
        case Step::NoProgress:
            qCritical("List multipart failed: the listing does not advance");
            return false;
        case Step::TooManyPages:
            qCritical("List multipart failed: too many pages");
            return false;
        }
    }
}

bool OSSUpload::completeUpload(const QString &uploadId, const std::atomic_bool *stop, bool *noAnswer,
                               bool *unknownUpload)
{
    QMap<int, QByteArray> listed;
    // Only the listing's ETags decide which parts go again, so its sizes are not asked for.
    if (!listAllParts(uploadId, &listed, stop, nullptr, unknownUpload, noAnswer))
        return false;

    QMap<int, QByteArray> own;
    {
        QMutexLocker lock(&m_lock);
        // A snapshot taken under the lock, so parts finishing on other threads do not change the
        // map while it is compared.
        own = m_etags;
    }
    for (int n : OssAnswers::partsToSendAgain(own, listed, m_partCount)) {
        qCritical("%s", qUtf8Printable(QStringLiteral("Part %1 is missing from the storage's list, sending it again").arg(n)));
        // Each resend adds its ETag to m_etags, from which the body below is built; the first
        // failure ends the completion.
        if (!uploadPart(uploadId, n, stop, noAnswer))
            return false;
    }

    QByteArray xml;
    {
        QMutexLocker lock(&m_lock);
        // Built from the ETags that the parts' own uploads returned, for parts 1..partCount in
        // order.
        xml = OssAnswers::completionBody(m_etags, m_partCount);
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uploadId"), uploadId);
    Body list;
    list.data = xml;
    const Reply reply = send("POST", query, "application/xml", list, stop);
    // completed() also checks the root element, because an error can arrive inside a 200 answer.
    if (!OssAnswers::completed(reply.status, reply.body)) {
        if (noAnswer)
            *noAnswer = withoutAnswer(reply);
        if (unknownUpload)
            *unknownUpload = OssAnswers::unknownUpload(reply.status, reply.body);
        logFailure("Complete multipart upload from file failed, code:%1, error_code:%2, error_msg:%3, request_id:%4\n",
                   reply);
        return false;
    }
    return true;
}

bool OSSUpload::objectHeld(const std::atomic_bool *stop, bool *noAnswer)
{
    const Reply reply = send("HEAD", QUrlQuery(), QByteArray(), Body(), stop);
    // A 2xx counts only with a Content-Length equal to the package size; a missing length is -1
    // and never matches.
    if (ok(reply.status))
        return reply.contentLength == m_fileSize;
    if (noAnswer)
        *noAnswer = withoutAnswer(reply);
    // A 404 is the expected answer when the object is absent, so it is not logged.
    if (reply.status != 404)
        logFailure("Head object failed, code:%1, error_code:%2, error_msg:%3, request_id:%4", reply);
    return false;
}

bool OSSUpload::abortUpload(const QString &uploadId)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uploadId"), uploadId);
    // There is no stop flag, so an abort runs to its answer even while the upload is being
    // stopped.
    const Reply reply = send("DELETE", query, QByteArray(), Body(), nullptr);
    if (!ok(reply.status)) {
        logFailure("Abort multipart upload failed, code:%1, error_code:%2, error_msg:%3, request_id:%4\n",
                   reply);
        return false;
    }
    return true;
}
