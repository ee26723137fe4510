// The object storage (`storage` server): multipart upload (initiate, part,
// list, complete, abort) and a plain PUT, every request checked for the
// bucket in its Host header, a key issued by /v2.0/token and still valid,
// its security token, a Date close to real time and the header signature.
// Parts and objects are files below DIR/storage.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Only complete checks this limit. Every listed part except the final one must hold at least
// 102400 bytes, so a two-part upload whose first part has 100000 bytes is refused with
// EntityTooSmall.
constexpr int64_t kMinPartSize = 100 * 1024;   // every part but the last
// Gate compares this with the absolute gap between the Date header and the host's wall clock, not
// the simulated clock. A Date 900 seconds off passes and one 901 seconds off is refused.
constexpr int64_t kMaxClockSkew = 15 * 60;     // seconds between Date and real time

// Each byte becomes two uppercase hex digits, high nibble first. For example, 0x3f gives "3F", so
// a 16-byte MD5 digest gives 32 characters.
std::string upperHex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Incremental MD5 (OpenSSL EVP).
class Md5
{
public:
    // The context is created and set up for MD5 at construction, so add can be called at once.
    // Copying is deleted because two copies would free the same context.
    Md5() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(m_ctx); }
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    void add(const char *data, size_t size) { EVP_DigestUpdate(m_ctx, data, size); }
    // This finalises the digest, so it is called once per object. The result is uppercase, which
    // is why complete lower-cases both sides before comparing ETags.
    std::string hex()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx, out, &len);
        return upperHex(out, len);
    }

private:
    EVP_MD_CTX *m_ctx;
};

// The buffer holds four characters per started group of three input bytes, plus the NUL that
// EVP_EncodeBlock writes. For a 20-byte SHA-1 MAC that is 4*7+1 = 29, and it is trimmed to the 28
// characters the call reports.
std::string base64(const unsigned char *data, size_t size)
{
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Each byte goes through unsigned char so bytes above 127 never reach tolower as negative values.
// Header names for signing and ETags for comparison go through here.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Only spaces and tabs are stripped, at both ends, and an empty or all-blank string gives an empty
// result. For "  a b\t" the bounds are 2 and 4, giving "a b".
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// "&amp;" is replaced last, so "&amp;lt;" decodes to "&lt;" and goes no further. After each
// replacement the search for the same entity resumes one character past the replacement point.
std::string xmlUnescape(std::string s)
{
    const std::pair<const char *, const char *> entities[] = {
        {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &[from, to] : entities) {
        for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + 1))
            s.replace(pos, std::strlen(from), to);
    }
    return s;
}

// Every answer, errors included, carries one of these ids in its x-oss-request-id header, and
// error bodies repeat it in RequestId.
std::string newRequestId() { return HttpJson::randomHex(12); }

// The XML declaration is prepended and the id set as a header. The body goes out as given, so
// callers escape any text they put into it.
void sendXml(Res &res, int status, const std::string &body, const std::string &requestId)
{
    res.status = status;
    res.set_header("x-oss-request-id", requestId);
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, "application/xml");
}

// Code and message pass through escapeMarkup, since they may carry fault codes set over the
// control API or exception text. The request id is inserted as it comes.
void sendError(Res &res, int status, const std::string &code, const std::string &message,
               const std::string &requestId)
{
    sendXml(res, status,
            "<Error><Code>" + HttpJson::escapeMarkup(code) + "</Code><Message>" + HttpJson::escapeMarkup(message)
                + "</Message><RequestId>" + requestId + "</RequestId><HostId>localhost</HostId></Error>",
            requestId);
}

// Ends the connection at once, without an answer.
void resetConnection(const Req &req)
{
    // Only a TLS request yields a socket here. Without an SSL handle the descriptor stays -1 and
    // nothing is shut down.
    const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Only these query parameter names enter the signed resource. Others, such as max-parts or
// part-number-marker, are left out of the signature.
bool isSubResource(const std::string &name)
{
    static const std::set<std::string> names = {
        "acl", "append", "cors", "delete", "lifecycle", "location", "logging", "objectMeta",
        "partNumber", "position", "referer", "response-cache-control",
        "response-content-disposition", "response-content-encoding", "response-content-language",
        "response-content-type", "response-expires", "security-token", "symlink", "tagging",
        "uploadId", "uploads", "website", "x-oss-process"};
    return names.count(name) > 0;
}

// Only the full form ending in GMT with nothing after it is accepted, e.g. "Sun, 06 Nov 1994
// 08:49:37 GMT". Anything else, an empty header included, yields -1. timegm reads the fields as
// UTC.
int64_t parseHttpDate(const std::string &text)
{
    std::tm tm{};
    const char *end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0')
        return -1;
    return static_cast<int64_t>(timegm(&tm));
}

// sendError turns the status, code and message into an XML Error body.
struct Refusal
{
    int status = 0;
    std::string code;
    std::string message;
};

// What the storage checks before anything else. On success *bucket and
// *key are the request's.
class Gate
{
public:
    // The context is held by reference and must outlive the gate. installStorageApi shares one
    // gate among all its routes.
    explicit Gate(SimContext &ctx) : m_ctx(ctx) {}

    // Every refusal is appended to the storage's rejected list with method, path, code and reason.
    // The resetStats setting clears that list. On refusal, bucket and key may already be partly
    // filled in.
    std::optional<Refusal> check(const Req &req, std::string *bucket, std::string *key)
    {
        auto refusal = checkRequest(req, bucket, key);
        if (refusal) {
            m_ctx.storage.locked([&](StorageState::Data &d) {
                d.rejected.push_back({{"method", req.method}, {"path", req.path},
                                      {"code", refusal->code}, {"reason", refusal->message}});
            });
        }
        return refusal;
    }

private:
    // The checks run in a fixed order and the first failure answers: bucket, key, Authorization
    // form, key id, expiry, security token, Date, signature. Only a request that passes them all
    // is counted in keysUsed.
    std::optional<Refusal> checkRequest(const Req &req, std::string *bucket, std::string *key)
    {
        const std::string host = req.get_header_value("Host");
        // The bucket is the Host text before the first dot, so "media.localhost:9000" gives
        // "media". A Host without a dot gives an empty name.
        const auto dot = host.find('.');
        *bucket = dot == std::string::npos ? std::string() : host.substr(0, dot);
        const bool known = m_ctx.storage.locked(
            [&](StorageState::Data &d) { return d.buckets.count(*bucket) > 0; });
        if (!known)
            return Refusal{404, "NoSuchBucket", "the Host header names no bucket of this storage"};
        *key = req.path.size() > 1 ? req.path.substr(1) : std::string();
        if (key->empty())
            return Refusal{400, "InvalidObjectName", "no object key"};

        const std::string authorization = req.get_header_value("Authorization");
        // The split is at the last colon, so a key id may contain colons while the base64
        // signature cannot. For "OSS id:sig" the key id runs from index 4 up to that colon.
        const auto colon = authorization.rfind(':');
        if (authorization.rfind("OSS ", 0) != 0 || colon == std::string::npos || colon < 4)
            return Refusal{403, "AccessDenied", "no OSS signature"};
        const std::string keyId = authorization.substr(4, colon - 4);
        const std::string signature = authorization.substr(colon + 1);

        // Expiry is judged against the simulated clock, while the Date check below uses real time.
        const int64_t now = m_ctx.clock.now();
        // The first credential with a matching accessKeyId is copied out under the lock, so the
        // checks below run without holding it.
        std::optional<StorageCredentials> creds = m_ctx.state.locked(
            [&](SimState::Data &d) -> std::optional<StorageCredentials> {
                for (const StorageCredentials &c : d.credentials) {
                    if (c.accessKeyId == keyId)
                        return c;
                }
                return std::nullopt;
            });
        if (!creds)
            return Refusal{403, "InvalidAccessKeyId", "the access key was never issued"};
        if (creds->expire <= now)
            return Refusal{403, "SecurityTokenExpired", "the access key has expired"};
        if (req.get_header_value("x-oss-security-token") != creds->securityToken)
            return Refusal{403, "InvalidSecurityToken", "the security token does not belong to the key"};

        const std::string date = req.get_header_value("Date");
        const int64_t sent = parseHttpDate(date);
        const int64_t real = static_cast<int64_t>(std::time(nullptr));
        if (sent < 0)
            return Refusal{403, "AccessDenied", "the Date header is missing or malformed"};
        if (std::llabs(real - sent) > kMaxClockSkew)
            return Refusal{403, "RequestTimeTooSkewed", "the Date is more than 15 minutes off"};

        // The strings are compared byte for byte, base64 padding included.
        const std::string expected = sign(req, *bucket, *key, creds->keySecret);
        if (expected != signature)
            return Refusal{403, "SignatureDoesNotMatch", "the signature does not match"};
        m_ctx.storage.locked([&](StorageState::Data &d) { ++d.keysUsed[keyId]; });
        return std::nullopt;
    }

    // The string to sign is built from the method, Content-MD5, Content-Type and Date, each ending
    // in a newline, then the x-oss- headers, then "/bucket/key" and the sub-resources. The result
    // is the base64 of its HMAC-SHA1 under the key secret.
    static std::string sign(const Req &req, const std::string &bucket, const std::string &key,
                            const std::string &secret)
    {
        std::string text = req.method + "\n" + req.get_header_value("Content-MD5") + "\n"
                           + req.get_header_value("Content-Type") + "\n"
                           + req.get_header_value("Date") + "\n";
        // The map sorts the lower-cased x-oss- header names. Repeated headers are trimmed and
        // joined by commas, so "X-OSS-Meta-A: 1" and "x-oss-meta-a:  2" give "x-oss-meta-a:1,2".
        std::map<std::string, std::string> oss;
        for (const auto &[name, value] : req.headers) {
            const std::string n = lower(name);
            if (n.rfind("x-oss-", 0) == 0)
                oss[n] = oss.count(n) ? oss[n] + "," + trim(value) : trim(value);
        }
        for (const auto &[name, value] : oss)
            text += name + ":" + value + "\n";
        text += "/" + bucket + "/" + key;
        // Sub-resources are sorted by name and appended as a query, and an empty value contributes
        // only its name. Examples are "?partNumber=3&uploadId=ab" or "?uploads".
        std::map<std::string, std::string> subs;
        for (const auto &[name, value] : req.params) {
            if (isSubResource(name))
                subs[name] = value;
        }
        char sep = '?';
        for (const auto &[name, value] : subs) {
            text += sep + name + (value.empty() ? std::string() : "=" + value);
            sep = '&';
        }
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac, &len);
        return base64(mac, len);
    }

    SimContext &m_ctx;
};

// The same bucket and key always map to the same file, so a later plain PUT of that key replaces
// it through rename.
std::string objectPath(const std::string &root, const std::string &bucket, const std::string &key)
{
    // Keys come from the network: the file name is a digest of them, never
    // the key itself.
    Md5 md5;
    // Bucket "b" and key "k" under root "/d" give "/d/objects/" followed by the uppercase MD5 of
    // "b/k".
    const std::string name = bucket + "/" + key;
    md5.add(name.data(), name.size());
    return root + "/objects/" + md5.hex();
}

// Applies the slow and hold parts of a fault; true when a status or reset
// fault has already answered.
bool applyFault(SimContext &ctx, const Req &req, Res &res, const std::optional<StorageFault> &fault,
                const std::string &requestId)
{
    // Without a fault the handler carries on normally.
    if (!fault)
        return false;
    // The order is delay, then hold, then reset or status. A fault with both reset and status set
    // only resets.
    if (fault->slowMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->slowMs));
    if (fault->hold)
        ctx.storage.hold();
    if (fault->reset) {
        resetConnection(req);
        return true;
    }
    if (fault->status > 0) {
        sendError(res, fault->status, fault->code, "injected fault", requestId);
        return true;
    }
    return false;
}

// The directory below uploads/ exists before the record is published, so parts that arrive right
// after this answer have a place to be written.
void initiate(SimContext &ctx, const Req &req, Res &res, const std::string &bucket,
              const std::string &key, const std::string &requestId)
{
    if (applyFault(ctx, req, res, ctx.storage.takeFault("initiate", 0), requestId))
        return;
    MultipartUploadRecord upload;
    upload.id = HttpJson::randomHex(16);
    upload.bucket = bucket;
    upload.key = key;
    upload.dir = ctx.storage.locked([](StorageState::Data &d) { return d.root; }) + "/uploads/" + upload.id;
    std::filesystem::create_directories(upload.dir);
    ctx.storage.locked([&](StorageState::Data &d) { d.uploads[upload.id] = upload; });
    sendXml(res, 200,
            "<InitiateMultipartUploadResult><Bucket>" + HttpJson::escapeMarkup(bucket) + "</Bucket><Key>"
                + HttpJson::escapeMarkup(key) + "</Key><UploadId>" + upload.id
                + "</UploadId></InitiateMultipartUploadResult>",
            requestId);
}

// The record is copied under the lock, so its parts map is a snapshot. An id that belongs to a
// different bucket or key counts as unknown.
std::optional<MultipartUploadRecord> findUpload(SimContext &ctx, const std::string &id,
                                                const std::string &bucket, const std::string &key)
{
    return ctx.storage.locked([&](StorageState::Data &d) -> std::optional<MultipartUploadRecord> {
        auto it = d.uploads.find(id);
        if (it == d.uploads.end() || it->second.bucket != bucket || it->second.key != key)
            return std::nullopt;
        return it->second;
    });
}

void listParts(SimContext &ctx, const Req &req, Res &res, const std::string &bucket,
               const std::string &key, const std::string &requestId)
{
    if (applyFault(ctx, req, res, ctx.storage.takeFault("list", 0), requestId))
        return;
    const std::string id = req.get_param_value("uploadId");
    const auto upload = findUpload(ctx, id, bucket, key);
    if (!upload)
        return sendError(res, 404, "NoSuchUpload", "no such upload", requestId);
    // The page size is max-parts clamped to 1..1000, then lowered to the configured listPageSize.
    // A non-numeric max-parts parses as 0 and is raised to 1.
    int maxParts = 1000;
    if (req.has_param("max-parts"))
        maxParts = std::clamp(std::atoi(req.get_param_value("max-parts").c_str()), 1, 1000);
    maxParts = std::min(maxParts, ctx.storage.locked([](StorageState::Data &d) { return d.listPageSize; }));
    // The marker is exclusive: listing starts above it. A negative or non-numeric marker starts at
    // the first part.
    const int marker = std::max(0, std::atoi(req.get_param_value("part-number-marker").c_str()));
    std::string parts;
    // last starts at the marker, so an empty page echoes the marker as NextPartNumberMarker.
    int listed = 0, last = marker;
    bool truncated = false;
    // Truncation is flagged only when another part exists beyond a full page. With parts 1..5, a
    // page of 2 and marker 0, parts 1 and 2 are listed with next marker 2 and IsTruncated true.
    // With exactly two parts, IsTruncated is false.
    for (auto it = upload->parts.upper_bound(marker); it != upload->parts.end(); ++it) {
        if (listed == maxParts) {
            truncated = true;
            break;
        }
        parts += "<Part><PartNumber>" + std::to_string(it->first)
                 + "</PartNumber><LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>\""
                 + it->second.md5 + "\"</ETag><Size>" + std::to_string(it->second.size) + "</Size></Part>";
        ++listed;
        last = it->first;
    }
    sendXml(res, 200,
            "<ListPartsResult><Bucket>" + HttpJson::escapeMarkup(bucket) + "</Bucket><Key>" + HttpJson::escapeMarkup(key)
                + "</Key><UploadId>" + id + "</UploadId><PartNumberMarker>" + std::to_string(marker)
                + "</PartNumberMarker><NextPartNumberMarker>" + std::to_string(last)
                + "</NextPartNumberMarker><MaxParts>" + std::to_string(maxParts)
                + "</MaxParts><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated>"
                + parts + "</ListPartsResult>",
            requestId);
}

// Element text of `name` inside `block`, empty when absent.
std::string element(const std::string &block, const std::string &name)
{
    // The first opening tag and the first closing tag after it are used, and nesting is not
    // tracked. If either tag is missing the result is empty.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const auto b = block.find(open);
    const auto e = b == std::string::npos ? b : block.find(close, b);
    return e == std::string::npos ? std::string() : block.substr(b + open.size(), e - b - open.size());
}

void complete(SimContext &ctx, const Req &req, Res &res, const std::string &bucket,
              const std::string &key, const std::string &requestId)
{
    // With answerLost set, the fault's delay, hold and status are not applied. The upload
    // completes as usual and only the answer is lost, by resetting the connection.
    const std::optional<StorageFault> fault = ctx.storage.takeFault("complete", 0);
    const bool answerLost = fault && fault->answerLost;
    if (!answerLost && applyFault(ctx, req, res, fault, requestId))
        return;
    const std::string id = req.get_param_value("uploadId");
    const auto upload = findUpload(ctx, id, bucket, key);
    if (!upload)
        return sendError(res, 404, "NoSuchUpload", "no such upload", requestId);

    std::vector<std::pair<int, std::string>> wanted;
    // Each <Part> block is read in document order, and the search resumes one past the previous
    // match.
    for (size_t pos = req.body.find("<Part>"); pos != std::string::npos;
         pos = req.body.find("<Part>", pos + 1)) {
        const auto end = req.body.find("</Part>", pos);
        if (end == std::string::npos)
            return sendError(res, 400, "MalformedXML", "unclosed Part", requestId);
        const std::string block = req.body.substr(pos, end - pos);
        // ETags may come quoted, entity-escaped and in either case. They are unescaped, trimmed,
        // unquoted and lower-cased before the comparison below.
        std::string etag = trim(xmlUnescape(element(block, "ETag")));
        if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
            etag = etag.substr(1, etag.size() - 2);
        // A missing or non-numeric PartNumber becomes 0, which matches no stored part, since parts
        // are only stored as 1..10000.
        wanted.emplace_back(std::atoi(element(block, "PartNumber").c_str()), lower(etag));
    }
    if (wanted.empty())
        return sendError(res, 400, "MalformedXML", "no parts to complete", requestId);
    // Numbers must strictly ascend, so a repeated number is refused. Each part must be stored, its
    // ETag must match, and every part but the last must reach kMinPartSize. Stored parts that are
    // not listed stay out of the object.
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto &[n, etag] = wanted[i];
        if (i > 0 && n <= wanted[i - 1].first)
            return sendError(res, 400, "InvalidPartOrder", "parts must be in ascending order", requestId);
        const auto part = upload->parts.find(n);
        if (part == upload->parts.end())
            return sendError(res, 400, "InvalidPart", "part " + std::to_string(n) + " was not uploaded", requestId);
        if (lower(part->second.md5) != etag)
            return sendError(res, 400, "InvalidPart", "the ETag of part " + std::to_string(n) + " does not match", requestId);
        if (i + 1 < wanted.size() && part->second.size < kMinPartSize)
            return sendError(res, 400, "EntityTooSmall", "part " + std::to_string(n) + " is smaller than 100 KiB", requestId);
    }

    // The parts become the object's pieces where they lie: the upload's
    // folder moves below objects/, nothing is copied.
    const std::string root = ctx.storage.locked([](StorageState::Data &d) { return d.root; });
    // The random suffix keeps this directory apart from earlier completions of the same key.
    const std::string dir = objectPath(root, bucket, key) + ".parts-" + HttpJson::randomHex(4);
    StoredObject object{bucket, key, {}, std::string(), std::string(), 0};
    std::string etags;
    // The rename, the removal of the upload and the new object record happen under one lock. An
    // abort or another completion that removed the record first, or a failed rename, ends in
    // NoSuchUpload.
    const bool stillOpen = ctx.storage.locked([&](StorageState::Data &d) {
        auto it = d.uploads.find(id);
        if (it == d.uploads.end())
            return false;
        std::error_code ec;
        std::filesystem::rename(it->second.dir, dir, ec);
        if (ec)
            return false;
        for (const auto &[n, etag] : wanted) {
            // Pieces follow the requested order, and each points at the part's file name inside
            // the moved directory. The object size is the sum of the part sizes.
            const StoredPart &part = it->second.parts.at(n);
            object.pieces.push_back(dir + "/" + std::filesystem::path(part.path).filename().string());
            object.size += part.size;
            // The uppercase digests are concatenated and hashed again below, giving an ETag of the
            // form "<MD5>-<count>", e.g. ending in "-3" for three parts.
            etags += part.md5;
        }
        d.uploads.erase(it);
        d.objects[bucket + "/" + key] = object;
        return true;
    });
    if (!stillOpen)
        return sendError(res, 404, "NoSuchUpload", "the upload was aborted meanwhile", requestId);
    ctx.storage.note("object " + bucket + "/" + key + " " + std::to_string(object.size) + " bytes from "
                     + std::to_string(wanted.size()) + " parts");
    if (answerLost)
        return resetConnection(req);
    Md5 md5;
    md5.add(etags.data(), etags.size());
    sendXml(res, 200,
            "<CompleteMultipartUploadResult><Location>http://" + HttpJson::escapeMarkup(bucket) + ".localhost/"
                + HttpJson::escapeMarkup(key) + "</Location><Bucket>" + HttpJson::escapeMarkup(bucket) + "</Bucket><Key>"
                + HttpJson::escapeMarkup(key) + "</Key><ETag>\"" + md5.hex() + "-" + std::to_string(wanted.size())
                + "\"</ETag></CompleteMultipartUploadResult>",
            requestId);
}

// HEAD of an object: 200 with its length, or 404 NoSuchKey. The body is
// never sent (a HEAD answer has none), so no provider is ever asked.
void headObject(SimContext &ctx, Res &res, const std::string &bucket, const std::string &key,
                const std::string &requestId)
{
    // -1 marks a missing object, since stored sizes are never negative.
    const int64_t size = ctx.storage.locked([&](StorageState::Data &d) -> int64_t {
        const auto it = d.objects.find(bucket + "/" + key);
        return it == d.objects.end() ? -1 : it->second.size;
    });
    if (size < 0)
        return sendError(res, 404, "NoSuchKey", "no such object", requestId);
    res.status = 200;
    res.set_header("x-oss-request-id", requestId);
    // The declared length sets Content-Length to the object's size.
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink &) { return false; });
}

// The record is removed before the directory is deleted, and errors from remove_all are ignored. A
// part upload still running for this id then finds no record when it stores, and deletes its file.
void abortUpload(SimContext &ctx, const Req &req, Res &res, const std::string &bucket,
                 const std::string &key, const std::string &requestId)
{
    if (applyFault(ctx, req, res, ctx.storage.takeFault("abort", 0), requestId))
        return;
    const std::string id = req.get_param_value("uploadId");
    const auto upload = findUpload(ctx, id, bucket, key);
    if (!upload)
        return sendError(res, 404, "NoSuchUpload", "no such upload", requestId);
    ctx.storage.locked([&](StorageState::Data &d) { d.uploads.erase(id); });
    std::error_code ec;
    std::filesystem::remove_all(upload->dir, ec);
    ctx.storage.note("aborted upload " + id + " of " + bucket + "/" + key);
    res.status = 204;
    res.set_header("x-oss-request-id", requestId);
}

// Counts a part in flight for as long as it lives.
class InFlight
{
public:
    // The count and its peak rise under one lock, so the peak is exact. The destructor lowers the
    // count on every way out of putBody, exceptions included.
    explicit InFlight(SimContext &ctx) : m_ctx(ctx)
    {
        m_ctx.storage.locked([](StorageState::Data &d) {
            d.maxPartsInFlight = std::max(d.maxPartsInFlight, ++d.partsInFlight);
        });
    }
    ~InFlight() { m_ctx.storage.locked([](StorageState::Data &d) { --d.partsInFlight; }); }

private:
    SimContext &m_ctx;
};

// A part (?partNumber&uploadId) or a plain PUT: the body is streamed into a
// file while its MD5 is computed, never held in memory.
void putBody(SimContext &ctx, Gate &gate, const Req &req, Res &res,
             const httplib::ContentReader &reader)
{
    const std::string requestId = newRequestId();
    std::string bucket, key;
    // Before each early error answer, the unread body is read and discarded.
    const auto drain = [&reader] { reader([](const char *, size_t) { return true; }); };
    if (auto refusal = gate.check(req, &bucket, &key)) {
        drain();
        return sendError(res, refusal->status, refusal->code, refusal->message, requestId);
    }
    // Either parameter makes the request a part upload. Then uploadId must name an upload of this
    // bucket and key, and partNumber must be in 1..10000. A missing partNumber parses as 0 and
    // gets 400.
    const bool isPart = req.has_param("partNumber") || req.has_param("uploadId");
    const int partNumber = std::atoi(req.get_param_value("partNumber").c_str());
    std::optional<MultipartUploadRecord> upload;
    if (isPart) {
        upload = findUpload(ctx, req.get_param_value("uploadId"), bucket, key);
        if (!upload || partNumber < 1 || partNumber > 10000) {
            drain();
            return sendError(res, upload ? 400 : 404, upload ? "InvalidArgument" : "NoSuchUpload",
                             upload ? "bad part number" : "no such upload", requestId);
        }
    }
    // A plain PUT looks up its fault with part number 0, since the absent parameter parses as 0.
    const auto fault = ctx.storage.takeFault(isPart ? "part" : "put", partNumber);
    std::unique_ptr<InFlight> inFlight;
    if (isPart)
        inFlight = std::make_unique<InFlight>(ctx);

    const std::string root = ctx.storage.locked([](StorageState::Data &d) { return d.root; });
    // A part goes to "<upload dir>/<n>.part" and a plain object to its digest path. Both are first
    // written to a temporary sibling and renamed only after every check passes.
    const std::string target = isPart ? upload->dir + "/" + std::to_string(partNumber) + ".part"
                                      : objectPath(root, bucket, key);
    const std::string temp = target + ".tmp-" + HttpJson::randomHex(4);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    Md5 md5;
    int64_t size = 0;
    bool reset = false;
    if (fault && fault->slowMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->slowMs));
    // Each chunk is written and hashed as it arrives. A reset fault stops reading once 16384 bytes
    // have arrived, e.g. after the second of several 8 KiB chunks.
    const bool received = reader([&](const char *data, size_t length) {
        out.write(data, static_cast<std::streamsize>(length));
        md5.add(data, length);
        size += static_cast<int64_t>(length);
        // A reset comes after the first bytes, in the middle of the body.
        if (fault && fault->reset && size >= 16 * 1024) {
            reset = true;
            return false;
        }
        return true;
    });
    out.close();
    std::error_code ec;
    if (fault && fault->hold)
        ctx.storage.hold();
    // A reset fault also applies when the whole body was shorter than 16 KiB and the reader
    // finished.
    if (reset || (fault && fault->reset)) {
        std::filesystem::remove(temp, ec);
        resetConnection(req);
        return;
    }
    if (fault && fault->status > 0) {
        std::filesystem::remove(temp, ec);
        return sendError(res, fault->status, fault->code, "injected fault", requestId);
    }
    // A body cut short (the client went away) is never stored.
    const std::string announced = req.get_header_value("Content-Length");
    // When Content-Length is present, the byte count must equal it exactly. Without it, only the
    // reader's result decides.
    if (!received || (!announced.empty() && std::to_string(size) != announced)) {
        std::filesystem::remove(temp, ec);
        return sendError(res, 400, "IncompleteBody", "the body ended early", requestId);
    }
    // Failures to open or write the temporary file show up in the stream state only here, after
    // close.
    if (!out) {
        std::filesystem::remove(temp, ec);
        return sendError(res, 500, "InternalError", "cannot store the body", requestId);
    }
    const std::string etag = md5.hex();
    // With forget, the body is discarded and nothing is recorded, yet the answer below is still
    // 200 with the computed ETag.
    const bool forget = fault && fault->forget;
    if (forget) {
        std::filesystem::remove(temp, ec);
        ctx.storage.note("part " + std::to_string(partNumber) + " of upload " + upload->id + ": "
                         + std::to_string(size) + " bytes acknowledged and forgotten");
    } else {
        std::filesystem::rename(temp, target, ec);
        // A plain object is recorded with its file as the only piece. A part is recorded,
        // replacing any earlier entry with the same number, only if its upload still exists;
        // otherwise its renamed file is deleted.
        const bool stored = ctx.storage.locked([&](StorageState::Data &d) {
            if (!isPart) {
                d.objects[bucket + "/" + key] = StoredObject{bucket, key, {target}, target, etag, size};
                return true;
            }
            auto it = d.uploads.find(upload->id);
            if (it == d.uploads.end())
                return false;
            it->second.parts[partNumber] = StoredPart{size, etag, target};
            return true;
        });
        if (!stored) {
            std::filesystem::remove(target, ec);
            return sendError(res, 404, "NoSuchUpload", "the upload was aborted meanwhile", requestId);
        }
        ctx.storage.note(isPart ? "part " + std::to_string(partNumber) + " of upload " + upload->id
                                      + ": " + std::to_string(size) + " bytes"
                                : "object " + bucket + "/" + key + ": " + std::to_string(size) + " bytes");
    }
    res.status = 200;
    res.set_header("ETag", "\"" + etag + "\"");
    res.set_header("x-oss-request-id", requestId);
}

} // namespace

// The bucket names accepted by Gate are registered before any route can run.
void installStorageApi(SimServer &storage, SimContext &ctx, const std::vector<std::string> &buckets)
{
    ctx.storage.locked([&](StorageState::Data &d) { d.buckets.insert(buckets.begin(), buckets.end()); });
    // Five parts in flight, a held completion and keep-alive connections
    // must never starve each other of server threads.
    storage.raw().new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One gate is shared by the four routes, each capturing the shared_ptr by value, so it lives
    // as long as the handlers.
    auto gate = std::make_shared<Gate>(ctx);

    // "?uploads" starts an upload and "?uploadId" completes one. When both are present, uploads
    // wins.
    storage.post(R"(/.+)", [&ctx, gate](const Req &req, Res &res) {
        const std::string requestId = newRequestId();
        std::string bucket, key;
        if (auto refusal = gate->check(req, &bucket, &key))
            return sendError(res, refusal->status, refusal->code, refusal->message, requestId);
        if (req.has_param("uploads"))
            return initiate(ctx, req, res, bucket, key, requestId);
        if (req.has_param("uploadId"))
            return complete(ctx, req, res, bucket, key, requestId);
        sendError(res, 400, "InvalidArgument", "POST needs ?uploads or ?uploadId", requestId);
    });
    // cpp-httplib also serves HEAD requests through Get handlers, which is why the method is
    // tested here. An uploadId listing takes precedence over HEAD.
    storage.get(R"(/.+)", [&ctx, gate](const Req &req, Res &res) {
        const std::string requestId = newRequestId();
        std::string bucket, key;
        if (auto refusal = gate->check(req, &bucket, &key))
            return sendError(res, refusal->status, refusal->code, refusal->message, requestId);
        if (req.has_param("uploadId"))
            return listParts(ctx, req, res, bucket, key, requestId);
        if (req.method == "HEAD")
            return headObject(ctx, res, bucket, key, requestId);
        sendError(res, 400, "InvalidArgument", "only part listings are served", requestId);
    });
    storage.del(R"(/.+)", [&ctx, gate](const Req &req, Res &res) {
        const std::string requestId = newRequestId();
        std::string bucket, key;
        if (auto refusal = gate->check(req, &bucket, &key))
            return sendError(res, refusal->status, refusal->code, refusal->message, requestId);
        if (req.has_param("uploadId"))
            return abortUpload(ctx, req, res, bucket, key, requestId);
        sendError(res, 400, "InvalidArgument", "only uploads can be deleted", requestId);
    });
    // PUT bodies are streamed, so this route bypasses SimServer's buffered
    // handlers and records itself in the request log.
    storage.raw().Put(R"(/.+)", [&ctx, gate, name = storage.name()](const Req &req, Res &res,
                                                                    const httplib::ContentReader &reader) {
        // The entry is logged before the body is read and finished afterwards with the final
        // status.
        const int64_t seq = ctx.log.add(name, req, ctx.clock.now());
        try {
            putBody(ctx, *gate, req, res, reader);
        } catch (const std::exception &e) {
            // After an exception, any partly built answer is dropped and replaced with a 500 under
            // a fresh request id.
            res = httplib::Response();
            sendError(res, 500, "InternalError", e.what(), newRequestId());
        }
        ctx.log.finish(seq, res.status == -1 ? -1 : res.status);
    });
}

void installStorageControl(SimServer &control, SimContext &ctx)
{
    // An empty body counts as an empty object. A body that does not parse (parsing without
    // exceptions yields a discarded value) or is not an object gets 400.
    const auto body = [](const Req &req, json *out) {
        *out = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
        return !out->is_discarded() && out->is_object();
    };
    const auto bad = [](Res &res, const std::string &message) {
        HttpJson::send(res, {{"errcode", 400}, {"message", message}}, 400);
    };
    control.get("/storage", [&ctx](const Req &, Res &res) { HttpJson::send(res, ctx.storage.toJson()); });
    control.post("/storage/faults", [&ctx, body, bad](const Req &req, Res &res) {
        json j;
        if (!body(req, &j))
            return bad(res, "the body must be a JSON object");
        std::string error;
        auto fault = StorageFault::fromJson(j, &error);
        if (!fault)
            return bad(res, error);
        // Ids come from a counter under the lock, so each added fault gets a new id, which the
        // answer returns.
        const int id = ctx.storage.locked([&](StorageState::Data &d) {
            fault->id = d.nextFaultId++;
            d.faults.push_back(*fault);
            return fault->id;
        });
        json answer = HttpJson::envelope(0);
        answer["id"] = id;
        HttpJson::send(res, answer);
    });
    control.del("/storage/faults", [&ctx](const Req &, Res &res) {
        // Clearing the faults also releases whatever requests are held.
        ctx.storage.locked([](StorageState::Data &d) { d.faults.clear(); });
        ctx.storage.release();
        HttpJson::send(res, HttpJson::envelope(0));
    });
    control.post("/storage/release", [&ctx](const Req &, Res &res) {
        ctx.storage.release();
        HttpJson::send(res, HttpJson::envelope(0));
    });
    control.post("/storage/settings", [&ctx, body, bad](const Req &req, Res &res) {
        json j;
        if (!body(req, &j))
            return bad(res, "the body must be a JSON object");
        if (j.contains("listPageSize")) {
            // The setting only shrinks listing pages below the requested max-parts, and it must be
            // at least 1.
            if (!j["listPageSize"].is_number_integer() || j["listPageSize"].get<int>() < 1)
                return bad(res, "\"listPageSize\" must be a positive integer");
            ctx.storage.locked([&](StorageState::Data &d) { d.listPageSize = j["listPageSize"]; });
        }
        if (j.value("resetStats", false)) {
            ctx.storage.locked([](StorageState::Data &d) {
                d.keysUsed.clear();
                d.rejected.clear();
                // The counters restart: key use counts and refusals are cleared, and the peak
                // starts again from the parts in flight right now.
                d.maxPartsInFlight = d.partsInFlight;
            });
        }
        HttpJson::send(res, ctx.storage.toJson());
    });
}
