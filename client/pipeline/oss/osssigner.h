#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// The object-storage header signature: "Authorization: OSS <id>:<base64
// HMAC-SHA1>" over the verb, Content-MD5, Content-Type, Date, the x-oss-*
// headers and the canonical resource (/<bucket>/<key> plus the signed
// sub-resources of the query). Pure functions, callable from any thread.
//
// The caller must send exactly the header values it signs: an absent
// Content-Type is signed as empty and must then not be added by the network
// stack either.
namespace OssSigner {

struct Request
{
    QByteArray verb;                // "PUT"
    QByteArray contentMd5;          // as sent, often empty
    QByteArray contentType;         // as sent
    QByteArray date;                // as sent, httpDate()
    QList<QPair<QByteArray, QByteArray>> ossHeaders; // x-oss-* headers as sent
    QString bucket;
    QString key;                    // the object key, not percent-encoded
    QUrlQuery query;                // the request's query
};

// "Mon, 14 Dec 2026 16:23:27 GMT" - English names whatever the locale.
QByteArray httpDate(const QDateTime &time);

// "/bucket/key?partNumber=1&uploadId=x": only sub-resources that take part
// in the signature, in byte order of their names.
QByteArray canonicalResource(const QString &bucket, const QString &key, const QUrlQuery &query);

QByteArray stringToSign(const Request &request);

// The value of the Authorization header. Contains a signature: never log it.
QByteArray authorization(const QString &accessKeyId, const QString &keySecret,
                         const Request &request);

} // namespace OssSigner
