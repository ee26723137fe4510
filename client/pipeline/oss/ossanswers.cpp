/*
 * Interprets the status codes and XML bodies of the storage service's multipart-upload replies:
 * whether a start returned an UploadId, whether an upload is unknown or completed, and which parts
 * a paged part listing holds. PartListing gathers etags and sizes page by page and decides whether
 * to fetch another page. partsToSendAgain compares the listed etags with the client's own, and
 * completionBody builds the closing request.
 */
#include "client/pipeline/oss/ossanswers.h"

#include <QList>
#include <QXmlStreamReader>

namespace OssAnswers {

bool ok(int status) { return status >= 200 && status < 300; }

// Returns the text of the first element with that name at any depth, or an empty array when there
// is none or the XML breaks before it.
QByteArray elementText(const QByteArray &xml, const char *name)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String(name))
            return reader.readElementText().toUtf8();
    }
    return QByteArray();
}

bool hasRoot(const QByteArray &xml, const char *name)
{
    QXmlStreamReader reader(xml);
    return reader.readNextStartElement() && reader.name() == QLatin1String(name);
}

// Trims whitespace, drops one pair of surrounding quotes and upper-cases, so "\"abc\"" and "ABC"
// compare equal.
QByteArray plainETag(QByteArray etag)
{
    etag = etag.trimmed();
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag.toUpper();
}

QByteArray uploadId(int status, const QByteArray &body)
{
    return ok(status) ? elementText(body, "UploadId") : QByteArray();
}

bool unknownUpload(int status, const QByteArray &body)
{
    return status == 404 && elementText(body, "Code") == "NoSuchUpload";
}

bool completed(int status, const QByteArray &body)
{
    return ok(status) && !hasRoot(body, "Error");
}

PartListing::Step PartListing::take(int status, const QByteArray &body)
{
    // Every call counts as a page, refused ones included.
    ++m_pages;
    if (!ok(status) || !hasRoot(body, "ListPartsResult"))
        return Step::Refused;
    bool truncated = false;
    int next = 0;
    QXmlStreamReader xml(body);
    xml.readNextStartElement(); // ListPartsResult
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("IsTruncated")) {
            // "true" is accepted in any letter case.
            truncated = xml.readElementText().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (xml.name() == QLatin1String("NextPartNumberMarker")) {
            next = xml.readElementText().trimmed().toInt();
        } else if (xml.name() == QLatin1String("Part")) {
            int number = 0;
            qint64 size = -1;
            QByteArray etag;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("PartNumber"))
                    number = xml.readElementText().trimmed().toInt();
                else if (xml.name() == QLatin1String("ETag"))
                    etag = xml.readElementText().trimmed().toUtf8();
                else if (xml.name() == QLatin1String("Size"))
                    size = xml.readElementText().trimmed().toLongLong();
                else
                    xml.skipCurrentElement();
            }
            // Parts without a positive number are ignored; a number listed again keeps the latest
            // values.
            if (number > 0) {
                m_etags.insert(number, etag);
                m_sizes.insert(number, size);
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        return Step::Unreadable;
    if (!truncated)
        return Step::Done;
    // A marker that does not grow would ask for the same page again, so the listing stops.
    if (next <= m_marker)
        return Step::NoProgress;
    // Limits the pages to m_maxParts + 1; with m_maxParts 3, a fourth truncated page ends the
    // listing.
    if (m_pages >= m_maxParts + 1)
        return Step::TooManyPages;
    m_marker = next;
    return Step::NextPage;
}

// A part is sent again when the client has no etag for it, the listing lacks it, or the normalised
// etags differ. With own {1:"a", 2:""}, partCount 2 and listed 1 = "\"A\"", the result is [2].
QList<int> partsToSendAgain(const QMap<int, QByteArray> &own, const QMap<int, QByteArray> &listed, int partCount)
{
    QList<int> again;
    for (int n = 1; n <= partCount; ++n) {
        const QByteArray etag = own.value(n);
        if (etag.isEmpty() || !listed.contains(n) || plainETag(listed.value(n)) != plainETag(etag))
            again << n;
    }
    return again;
}

// Lists every part from 1 to partCount in order. A part without an etag gets an empty ETag
// element, and & and < are escaped.
QByteArray completionBody(const QMap<int, QByteArray> &etags, int partCount)
{
    QByteArray xml = "<CompleteMultipartUpload>";
    for (int n = 1; n <= partCount; ++n) {
        QByteArray etag = etags.value(n);
        xml += "<Part><PartNumber>" + QByteArray::number(n) + "</PartNumber><ETag>"
               + etag.replace('&', "&amp;").replace('<', "&lt;") + "</ETag></Part>";
    }
    xml += "</CompleteMultipartUpload>";
    return xml;
}

} // namespace OssAnswers
