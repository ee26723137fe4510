#pragma once

#include <QByteArray>
#include <QMap>

// The object storage's XML answers as OSSUpload reads them, apart from the
// requests that fetch them: the initiate answer's upload id, the pages of a
// part listing, the complete answer, and which parts must go again before
// completing. Nothing here touches the network.
namespace OssAnswers {

bool ok(int status);
// Text of the first element called `name` in an XML answer (empty if none).
QByteArray elementText(const QByteArray &xml, const char *name);
// Whether the answer's root element is called `name`.
bool hasRoot(const QByteArray &xml, const char *name);
// An ETag without its quotes and in upper case, for comparing.
QByteArray plainETag(QByteArray etag);

// The UploadId of a successful initiate answer; empty for anything else.
QByteArray uploadId(int status, const QByteArray &body);
// A 404 whose Code is NoSuchUpload: the storage does not know the upload.
bool unknownUpload(int status, const QByteArray &body);
// Whether a complete answer completed the object. An error can arrive
// inside a 200 answer once the storage has started answering, so the
// answer's root element decides as well.
bool completed(int status, const QByteArray &body);

// The pages of one part listing, read one at a time. The caller asks for
// the first page without a marker and for each further one with marker().
// An upload has at most `maxParts` parts, so even one part per page ends
// within maxParts + 1 pages; a marker that does not move is an error.
class PartListing
{
public:
    enum class Step {
        NextPage,     // truncated: ask again from marker()
        Done,         // the listing is complete
        Refused,      // not a 2xx ListPartsResult answer
        Unreadable,   // a ListPartsResult that is not readable XML
        NoProgress,   // truncated, but the next marker does not move on
        TooManyPages, // truncated after maxParts + 1 pages
    };

    explicit PartListing(int maxParts) : m_maxParts(maxParts) {}

    Step take(int status, const QByteArray &body);
    int marker() const { return m_marker; }
    int pages() const { return m_pages; }
    // Part number -> ETag and size (-1 when not given) of the pages so far.
    const QMap<int, QByteArray> &etags() const { return m_etags; }
    const QMap<int, qint64> &sizes() const { return m_sizes; }

private:
    int m_maxParts;
    int m_marker = 0;
    int m_pages = 0;
    QMap<int, QByteArray> m_etags;
    QMap<int, qint64> m_sizes;
};

// Parts 1..partCount that must be sent again before completing: the parts'
// own answers are what the object is made of; the listing only tells which
// of them the storage no longer holds. A part without an ETag of its own,
// missing from the listing, or listed with another ETag goes again, so a
// short or lying listing can never complete a short object.
QList<int> partsToSendAgain(const QMap<int, QByteArray> &own, const QMap<int, QByteArray> &listed, int partCount);

// The complete request's body naming parts 1..partCount with their ETags.
QByteArray completionBody(const QMap<int, QByteArray> &etags, int partCount);

} // namespace OssAnswers
