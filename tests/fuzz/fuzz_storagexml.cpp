// The object storage's XML answers as OSSUpload reads them (OssAnswers,
// which initUpload, listAllParts and completeUpload call on each answer):
// the initiate answer, the pages of a part listing with the parts that must
// go again before completing, and the complete answer with its errors.
//
// The input: byte 0 picks which answer is the input (0 initiate, 1 listing,
// 2 complete), byte 1 the HTTP status of the answers, byte 2 how many parts
// the upload has (1..4, each with the ETag "E<n>" its upload answer gave),
// the rest the body. A listing's pages are separated by form feeds; a
// storage that runs out of pages repeats its last one.
//
// Invariants: an upload id is taken only from a successful answer; a
// listing ends within MaxParts + 1 pages, its markers only move forward,
// and it is complete only on a successful answer; the completion always
// names exactly the parts' own ETags, and every part whose listed ETag is
// missing or another goes again first; an error answer never counts as
// completed (a 200 answer that is a well-formed Error document included),
// and only a 404 can say the upload is unknown.

#include "tests/fuzz/fuzzsupport.h"

#include "client/pipeline/oss/ossanswers.h"
#include "client/pipeline/oss/ossupload.h"

#include <QXmlStreamReader>

namespace {

int statusFor(quint8 pick)
{
    switch (pick & 7) {
    case 5: return 403;
    case 6: return 404;
    case 7: return 500;
    default: return 200;
    }
}

// A well-formed XML document whose root element is Error.
bool wellFormedError(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    QString root;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && root.isEmpty())
            root = reader.name().toString();
    }
    return !reader.hasError() && root == QLatin1String("Error");
}

void checkListing(int status, const QByteArray &body, int partCount)
{
    using Step = OssAnswers::PartListing::Step;
    const QList<QByteArray> pages = body.split('\f');
    OssAnswers::PartListing listing(OSSUpload::MaxParts);
    Step step = Step::NextPage;
    int marker = 0;
    QByteArray page;
    for (int i = 0; step == Step::NextPage; ++i) {
        FUZZ_CHECK(listing.pages() <= OSSUpload::MaxParts);
        page = pages.at(qMin(i, pages.size() - 1));
        step = listing.take(status, page);
        FUZZ_CHECK(listing.pages() == i + 1);
        if (step == Step::NextPage) {
            FUZZ_CHECK(listing.marker() > marker);
            marker = listing.marker();
        }
    }
    FUZZ_CHECK(listing.pages() <= OSSUpload::MaxParts + 1);
    if (step == Step::Refused) {
        FUZZ_CHECK(!OssAnswers::unknownUpload(status, page) || status == 404);
        FUZZ_CHECK(!OssAnswers::ok(status) || !OssAnswers::hasRoot(page, "ListPartsResult"));
    }
    if (step != Step::Done)
        return;
    FUZZ_CHECK(OssAnswers::ok(status));
    for (auto it = listing.etags().constBegin(); it != listing.etags().constEnd(); ++it)
        FUZZ_CHECK(it.key() > 0 && listing.sizes().contains(it.key()));

    QMap<int, QByteArray> own;
    QByteArray expected = "<CompleteMultipartUpload>";
    for (int n = 1; n <= partCount; ++n) {
        own.insert(n, "\"E" + QByteArray::number(n) + '"');
        expected += "<Part><PartNumber>" + QByteArray::number(n) + "</PartNumber><ETag>\"E" + QByteArray::number(n)
                    + "\"</ETag></Part>";
    }
    expected += "</CompleteMultipartUpload>";
    const QList<int> again = OssAnswers::partsToSendAgain(own, listing.etags(), partCount);
    for (int n = 1; n <= partCount; ++n) {
        const QByteArray listed = listing.etags().value(n, "missing").trimmed();
        const QByteArray ownPlain = "E" + QByteArray::number(n);
        const bool same = listed.toUpper() == ownPlain || listed.toUpper() == '"' + ownPlain + '"';
        FUZZ_CHECK(again.contains(n) != same);
    }
    for (int n : again)
        FUZZ_CHECK(n >= 1 && n <= partCount);
    FUZZ_CHECK(OssAnswers::completionBody(own, partCount) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    Fuzz::Input input(data, size);
    const int which = input.byte() % 3;
    const int status = statusFor(input.byte());
    const int partCount = 1 + input.byte() % 4;
    const QByteArray body = input.rest();

    switch (which) {
    case 0: {
        const QByteArray id = OssAnswers::uploadId(status, body);
        if (!id.isEmpty())
            FUZZ_CHECK(status == 200 && body.contains("UploadId"));
        break;
    }
    case 1:
        checkListing(status, body, partCount);
        break;
    default:
        if (OssAnswers::completed(status, body)) {
            FUZZ_CHECK(status == 200);
            FUZZ_CHECK(!wellFormedError(body));
            FUZZ_CHECK(!OssAnswers::unknownUpload(status, body));
        }
        break;
    }
    return 0;
}
