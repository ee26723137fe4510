// The object storage's XML answers through OSSUpload's real requests
// against a storage on 127.0.0.1: the initiate answer (initUpload), the
// part listing pages (completeUpload's listing) and the complete answer
// with its errors.
//
// The input: byte 0 picks which answer is the input (0 initiate, 1 listing,
// 2 complete), byte 1 the HTTP status of that answer, the rest its body.
// The other answers are the storage's normal ones; the package is one part.
//
// Invariants: an upload id is taken only from a successful initiate answer
// and is never empty; a listing never ends in a completion that names
// other parts or ETags than the parts' own upload answers gave (a short or
// lying listing makes the part go again), and it ends within MaxParts + 1
// pages; an error answer never counts as completed.

#include "tests/fuzz/fuzzserver.h"

#include "client/core/constants.h"
#include "client/pipeline/oss/ossupload.h"

#include <QTemporaryDir>
#include <QUrlQuery>

namespace {

const QByteArray initiated = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult>"
                             "<Bucket>b</Bucket><Key>k</Key><UploadId>UP1</UploadId></InitiateMultipartUploadResult>";
const QByteArray completed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult>"
                             "<Key>k</Key><ETag>\"X\"</ETag></CompleteMultipartUploadResult>";
const QByteArray listed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListPartsResult><UploadId>UP1</UploadId>"
                          "<IsTruncated>false</IsTruncated><Part><PartNumber>1</PartNumber>"
                          "<ETag>\"E1\"</ETag><Size>10</Size></Part></ListPartsResult>";

int statusFor(quint8 pick)
{
    switch (pick & 7) {
    case 5: return 403;
    case 6: return 404;
    case 7: return 500;
    default: return 200;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static QTemporaryDir dir;
    static Fuzz::ThreadedServer *server = [] {
        auto *s = new Fuzz::ThreadedServer;
        Fuzz::configure({{QStringLiteral("regions/storageScheme"), QStringLiteral("http")}});
        Constants::reload();
        QFile package(dir.filePath(QStringLiteral("package.zip")));
        FUZZ_CHECK(package.open(QIODevice::WriteOnly) && package.write("0123456789") == 10);
        return s;
    }();

    Fuzz::Input input(data, size);
    const int which = input.byte() % 3;
    const int status = statusFor(input.byte());
    const QByteArray body = input.rest();
    server->setHandler([which, status, body](const TestRequest &request) {
        TestResponse response;
        const QByteArray method = request.method;
        const bool initiate = method == "POST" && request.target.contains("?uploads");
        const bool complete = method == "POST" && !initiate;
        if ((which == 0 && initiate) || (which == 1 && method == "GET") || (which == 2 && complete)) {
            response.status = status;
            response.body = body;
        } else if (initiate) {
            response.body = initiated;
        } else if (method == "GET") {
            response.body = listed;
        } else if (method == "PUT") {
            response.headers << qMakePair(QByteArray("ETag"), QByteArray("\"E1\""));
        } else if (complete) {
            response.body = completed;
        } else {
            response.status = 204;
        }
        return response;
    });

    OSSUpload upload(QStringLiteral("id"), QStringLiteral("secret"), QStringLiteral("token"));
    upload.setEndpoint(server->base());
    upload.setBucket(QStringLiteral("bucket"));
    // The server answers at once; only a fuzzer starved of CPU by other
    // work (fuzzing runs niced) could reach a short limit.
    upload.setStallLimit(60000);
    QString uploadId;
    int parts = 0;
    const bool init = upload.initUpload(dir.filePath(QStringLiteral("package.zip")), QStringLiteral("k/package.zip"),
                                        &uploadId, &parts);
    if (which == 0) {
        if (init) {
            FUZZ_CHECK(status == 200);
            FUZZ_CHECK(!uploadId.isEmpty());
        }
        return 0;
    }
    FUZZ_CHECK(init && uploadId == QLatin1String("UP1") && parts == 1);
    FUZZ_CHECK(upload.uploadPart(uploadId, 1));

    const bool done = upload.completeUpload(uploadId);
    const QList<TestRequest> requests = server->requests();
    int pages = 0;
    QByteArray completion;
    bool completionSent = false;
    for (const TestRequest &request : requests) {
        if (request.method == "GET")
            ++pages;
        if (request.method == "POST" && !request.target.contains("?uploads")) {
            completionSent = true;
            completion = request.body;
        }
    }
    FUZZ_CHECK(pages <= OSSUpload::MaxParts + 1);
    if (completionSent) {
        FUZZ_CHECK(completion
                   == "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"E1\"</ETag></Part>"
                      "</CompleteMultipartUpload>");
    }
    if (done) {
        FUZZ_CHECK(completionSent);
        if (which == 2) {
            FUZZ_CHECK(status == 200);
            FUZZ_CHECK(!body.trimmed().startsWith("<Error"));
        }
    }
    return 0;
}
