/*
 * Builds the header signature for object-storage requests. httpDate formats the Date value, and
 * canonicalResource reduces the bucket, key and query to the signed resource. stringToSign joins
 * the verb, Content-MD5, Content-Type, Date, the sorted x-oss-* headers and that resource, one per
 * line. authorization keys HMAC-SHA1 with the secret over that text. Each function works only on
 * its arguments.
 */
#include "client/pipeline/oss/osssigner.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace OssSigner {
namespace {

// Query names that belong to the resource being signed; paging and other
// plain parameters (max-parts, part-number-marker) do not.
const char *const kSubResources[] = {
    "acl", "append", "cors", "delete", "lifecycle", "location", "logging", "objectMeta",
    "partNumber", "position", "referer", "response-cache-control", "response-content-disposition",
    "response-content-encoding", "response-content-language", "response-content-type",
    "response-expires", "security-token", "symlink", "tagging", "uploadId", "uploads",
    "website", "x-oss-process",
};

bool isSubResource(const QString &name)
{
    // A linear scan with a case-sensitive match, so a query name such as "uploadid" is left out of
    // the signature.
    for (const char *s : kSubResources) {
        if (name == QLatin1String(s))
            return true;
    }
    return false;
}

} // namespace

QByteArray httpDate(const QDateTime &time)
{
    // Qt's dayOfWeek runs from 1 (Monday) to 7 and month from 1 to 12, hence the "- 1" indexing;
    // the fixed English tables keep the text independent of the locale.
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QByteArray(days[d.dayOfWeek() - 1]) + ", "
           + QByteArray::number(d.day()).rightJustified(2, '0') + ' ' + months[d.month() - 1] + ' '
           + QByteArray::number(d.year()) + ' '
           + t.toString(QStringLiteral("HH:mm:ss")).toLatin1() + " GMT";
}

QByteArray canonicalResource(const QString &bucket, const QString &key, const QUrlQuery &query)
{
    QList<QPair<QByteArray, QByteArray>> subs;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (!isSubResource(item.first))
            continue;
        subs.append({item.first.toUtf8(), item.second.toUtf8()});
    }
    // Sorted by name only. A name with an empty value, such as "uploads" at initiation, is written
    // bare and gives "/bucket/key?uploads".
    std::sort(subs.begin(), subs.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray resource = '/' + bucket.toUtf8() + '/' + key.toUtf8();
    for (int i = 0; i < subs.size(); ++i) {
        resource += (i == 0 ? '?' : '&');
        resource += subs[i].first;
        if (!subs[i].second.isEmpty())
            resource += '=' + subs[i].second;
    }
    return resource;
}

QByteArray stringToSign(const Request &request)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    // Names are lower-cased and both sides trimmed before sorting, so "X-OSS-Security-Token " is
    // signed as "x-oss-security-token".
    for (const auto &h : request.ossHeaders)
        headers.append({h.first.toLower().trimmed(), h.second.trimmed()});
    std::sort(headers.begin(), headers.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // Each field is followed by a newline even when empty, so an absent Content-MD5 shows up as an
    // empty line.
    QByteArray text = request.verb + '\n' + request.contentMd5 + '\n' + request.contentType + '\n'
                      + request.date + '\n';
    for (const auto &h : headers)
        text += h.first + ':' + h.second + '\n';
    text += canonicalResource(request.bucket, request.key, request.query);
    return text;
}

QByteArray authorization(const QString &accessKeyId, const QString &keySecret,
                         const Request &request)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(stringToSign(request),
                                                            keySecret.toUtf8(),
                                                            QCryptographicHash::Sha1);
    return "OSS " + accessKeyId.toUtf8() + ':' + mac.toBase64();
}

} // namespace OssSigner
