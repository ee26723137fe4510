// Results: the REST address of a job's result archive, the archives and
// test-render pictures on the storage server (signed, expiring addresses,
// Range and If-Range), job cancel, and the control routes that shape the
// archives. Archives are built by model/results.
#include <cstdio>
#include <fstream>
#include <memory>

#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/pngimage.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

// A form of the service's old API host, listed in client.ini as a former
// base: the client must move such addresses to the current API base.
const char *const kFormerBase = "https://api-old.skyrend.example:8443";

// Result codes this file returns alongside the ApiError ones.
constexpr int Unpaid = -4;
constexpr int AlreadyCancelling = -6;

std::string storageBase(SimContext &ctx)
{
    return "https://localhost:" + std::to_string(ctx.ports["storage"]);
}

std::string apiBase(SimContext &ctx)
{
    return "https://localhost:" + std::to_string(ctx.ports["api"]);
}

// The job and its task of a user; nullptr when the user has no such job.
const json *findJob(SimState::Data &d, const std::string &uid, const std::string &jobId, const TaskRecord **task)
{
    // Searches only the user's own records and skips trashed tasks and tasks without a "jobs"
    // field. It returns the first job whose JobId matches. The pointers point into the state, so
    // they are valid only while the state lock is held.
    auto records = d.tasks.find(uid);
    if (records == d.tasks.end())
        return nullptr;
    for (const TaskRecord &record : records->second) {
        if (record.trashed || !record.task.contains("jobs"))
            continue;
        for (const json &job : record.task["jobs"]) {
            if (job.value("JobId", std::string()) == jobId) {
                *task = &record;
                return &job;
            }
        }
    }
    return nullptr;
}

// The same search as findJob, returning a writable pointer and dropping the task.
json *findJobMutable(SimState::Data &d, const std::string &uid, const std::string &jobId)
{
    const TaskRecord *task = nullptr;
    return const_cast<json *>(findJob(d, uid, jobId, &task));
}

// GET /v2.0/download/realurl/<jobId> (login).
void realUrl(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    const std::string jobId = req.matches[1];
    int code = 0;
    ctx.state.locked([&](SimState::Data &d) {
        const TaskRecord *task = nullptr;
        const json *job = findJob(d, *me, jobId, &task);
        // Only a Status 2 job has an address. Any other job is reported as not found, and payment
        // is checked only after that.
        if (!job || job->value("Status", 0) != 2)
            code = ApiError::NotFound;
        else if (!task->paid)
            code = Unpaid;
    });
    if (code == ApiError::NotFound)
        return HttpJson::sendError(res, code, "结果不存在");
    if (code == Unpaid)
        return HttpJson::sendError(res, code, "任务欠费");
    const std::string path = "/results/" + jobId + ".zip";
    json j = HttpJson::envelope(0);
    // The signature covers the job id, the path and the simulated clock's time. archive verifies
    // it against the request path using the same clock.
    j["realurl"] = storageBase(ctx) + path + "?" + ctx.results.signQuery(jobId, path, ctx.clock.now());
    HttpJson::send(res, j);
}

// POST /v2.0/job/cancel (jobid, IsCancelSave; login).
void cancelJob(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    const std::string jobId = HttpJson::param(req, "jobid");
    int code = 0;
    ctx.state.locked([&](SimState::Data &d) {
        const json *job = findJobMutable(d, *me, jobId);
        if (!job)
            code = ApiError::NotFound;
        else if (job->value("Status", 0) > 1)
            code = ApiError::NotCancellable;
    });
    // A cancel that results.startCancel refuses, as when one is already running, gives
    // AlreadyCancelling. It runs outside the state lock.
    if (code == 0 && !ctx.results.startCancel(jobId))
        code = AlreadyCancelling;
    json j = HttpJson::envelope(code);
    j["message"] = code == 0 ? "取消中" : code == AlreadyCancelling ? "正在取消" : code == ApiError::NotFound ? "子任务不存在" : "子任务无法取消";
    HttpJson::send(res, j);
}

// Storage errors use the storage's XML body, not the API's JSON envelope.
void storageError(httplib::Response &res, int status, const std::string &code)
{
    res.status = status;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code></Error>\n",
                    "application/xml");
}

// Serves bytes [from, from+length) of a file without reading it whole.
void serveFile(httplib::Response &res, const std::string &path, int64_t from, int64_t length,
               const std::string &type)
{
    // Each provider call reads at most 256 KiB, seeking to from+offset first, so every call reads
    // the right bytes whatever offset it is given. A read that returns nothing, or a failed sink
    // write, ends the response.
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    in->seekg(from);
    res.set_content_provider(size_t(length), type,
                             [in, from](size_t offset, size_t size, httplib::DataSink &sink) {
                                 std::vector<char> buffer(std::min<size_t>(size, 256 * 1024));
                                 in->seekg(std::streamoff(from + int64_t(offset)));
                                 in->read(buffer.data(), std::streamsize(buffer.size()));
                                 const std::streamsize got = in->gcount();
                                 return got > 0 && sink.write(buffer.data(), size_t(got));
                             });
}

// GET /results/<jobId>.zip?Expires=&Signature= on the storage server.
void archive(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const std::string jobId = req.matches[1];
    // Verification uses req.path, which has no query, matching the path that realUrl signed.
    if (!ctx.results.verify(req.path, HttpJson::param(req, "Expires"), HttpJson::param(req, "Signature"),
                            ctx.clock.now()))
        return storageError(res, 403, "AccessDenied");
    const auto file = ctx.results.archive(jobId);
    if (!file)
        return storageError(res, 404, "NoSuchKey");

    // By default the whole archive is sent. For an empty archive, to is -1 and the length is 0.
    int64_t from = 0, to = file->size - 1;
    bool partial = false;
    const std::string range = req.get_header_value("Range");
    const std::string ifRange = req.get_header_value("If-Range");
    // Only a range of the same archive is sent; otherwise the whole one.
    if (!range.empty() && (ifRange.empty() || ifRange == file->etag)) {
        long long a = -1, b = -1;
        // "bytes=100-" sets only a, so the range runs to the end. "bytes=-500" reads a as -500 and
        // is ignored, so the whole archive is sent. An end at or past the size is clamped to the
        // last byte.
        if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &a, &b) >= 1 && a >= 0) {
            if (a >= file->size) {
                res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
                return storageError(res, 416, "InvalidRange");
            }
            from = a;
            if (b >= a && b < file->size)
                to = b;
            partial = true;
        }
    }
    // cpp-httplib would apply the Range header on its own; this handler has
    // answered it already (If-Range included).
    const_cast<httplib::Request &>(req).ranges.clear();
    res.set_header("ETag", file->etag);
    res.set_header("Accept-Ranges", "bytes");
    if (partial) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/"
                                            + std::to_string(file->size));
    } else {
        res.status = 200;
    }
    // Worked example: size 1000 with bytes=100- gives 206, Content-Range bytes 100-999/1000, and
    // 900 bytes.
    serveFile(res, file->path, from, to - from + 1, "application/zip");
}

// GET /renders/<jobId>.png (any query): a test render's picture.
void render(const httplib::Request &req, httplib::Response &res)
{
    const std::string jobId = req.matches[1];
    // The seed is the hash of the job id, and its two low bytes go to PngImage::avatar. So one job
    // id always gives the same picture within a run.
    const unsigned seed = static_cast<unsigned>(std::hash<std::string>()(jobId));
    res.set_content(PngImage::avatar(80, static_cast<unsigned char>(seed), static_cast<unsigned char>(seed >> 8), 200),
                    "image/png");
}

} // namespace

// A numeric id picks one of three forms by its remainder mod 3. For example, 9 gets the former
// base, 7 the current download address, and 8 the realurl form. strtoull reads leading digits
// only: "12ab" counts as 12, and an id without leading digits counts as 0.
std::string resultAddressFor(SimContext &ctx, const std::string &jobId, bool testRender)
{
    if (testRender)
        return storageBase(ctx) + "/renders/" + jobId + ".png?x-oss-process=style%2Fpreview&v=1";
    // The three forms the service has used, spread over the jobs.
    const unsigned long long n = std::strtoull(jobId.c_str(), nullptr, 10);
    switch (n % 3) {
    case 0:
        return std::string(kFormerBase) + "/v2.0/download/" + jobId;
    case 1:
        return apiBase(ctx) + "/v2.0/download/" + jobId;
    default:
        return apiBase(ctx) + "/v2.0/download/realurl/" + jobId;
    }
}

// The value client.ini lists as a former base, so the client can recognise addresses built from
// it.
std::string formerApiBaseForClient()
{
    return kFormerBase;
}

void installResultApi(SimServer &api, SimContext &ctx)
{
    api.get(R"(/v2\.0/download/realurl/([^/]+))",
            [&ctx](const httplib::Request &req, httplib::Response &res) { realUrl(ctx, req, res); });
    api.post("/v2.0/job/cancel",
             [&ctx](const httplib::Request &req, httplib::Response &res) { cancelJob(ctx, req, res); });
}

void installResultStorage(SimServer &storage, SimContext &ctx)
{
    storage.get(R"(/results/([^/]+)\.zip)",
                [&ctx](const httplib::Request &req, httplib::Response &res) { archive(ctx, req, res); });
    storage.get(R"(/renders/([^/]+)\.png)", [](const httplib::Request &req, httplib::Response &res) { render(req, res); });
}

void installResultControl(SimServer &control, SimContext &ctx)
{
    control.get(R"(/results/([^/]+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
        HttpJson::send(res, ctx.results.describe(req.matches[1]));
    });
    control.post(R"(/results/([^/]+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
        // An empty body counts as {}. Invalid JSON does not throw; it parses to a discarded value,
        // which is handed to results.set as it is.
        const json form = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
        const std::string error = ctx.results.set(req.matches[1], form);
        // results.set returns an empty string on success. Otherwise its error text goes back with
        // status 400 and the description is not sent.
        if (!error.empty())
            return HttpJson::send(res, {{"error", error}}, 400);
        HttpJson::send(res, ctx.results.describe(req.matches[1]));
    });
}
