// Order numbers and job submission: GET /v2.0/task/OrderId and
// POST /v2.0/job, which turns an uploaded package into a task with one job
// per camera and frame. The package is read with libzip - not the zip code
// the client packs with - so a packing fault cannot be mirrored here.
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <cctype>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Refusals of the job request (documented in servicesim/README.md).
namespace JobError {
constexpr int BadRequest = 40000;       // cameras/frames missing or not lists
constexpr int NoBalance = 40201;        // the account's balance is 0 or less
constexpr int ForeignOrder = 40301;     // the order number was issued to another user
constexpr int UnknownOrder = 40401;     // the order number was never issued
constexpr int ObjectMissing = 40402;    // nothing stored under ossModelPath
constexpr int OrderUsed = 40901;        // the order already made a task from another package
constexpr int ObjectIncomplete = 40903; // the multipart upload is still open
constexpr int SizeMismatch = 40904;     // the object is not fileSize bytes long
constexpr int NotZip = 41501;           // the object is not a zip archive
constexpr int NoScene = 41502;          // the archive holds no scene file
} // namespace JobError

// Folds letters byte by byte; the unsigned char cast keeps tolower defined for bytes above 127,
// which UTF-8 names contain, and leaves those bytes unchanged.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string baseName(const std::string &path)
{
    // Both separators count, so "scene\a.max" and "scene/a.max" both give "a.max"; a path with
    // neither comes back whole, and one ending in a slash gives an empty name.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "http://<bucket>.<endpoint>/<key>" -> bucket and key.
bool splitModelPath(const std::string &url, std::string *bucket, std::string *key)
{
    // Without a scheme the whole text is read as host/key. When there is no slash, it returns
    // false before touching the outputs.
    std::string rest = url;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    const auto slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string host = rest.substr(0, slash);
    *key = rest.substr(slash + 1);
    *bucket = host.substr(0, host.find('.'));
    // A URL ending right after the host's slash, or a host that starts with a dot, leaves a part
    // empty and fails, although both outputs have already been written.
    return !bucket->empty() && !key->empty();
}

// 0 when the archive holds the scene, else the refusal code.
int checkPackage(const std::string &path, const std::string &maxFileName)
{
    int error = 0;
    // ZIP_CHECKCONS asks libzip for its stricter consistency checks on open, so a mispacked or
    // truncated file is refused as NotZip instead of being read in part; the libzip error code
    // itself is dropped.
    zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return JobError::NotZip;
    // Only base names are compared, case-folded, so entry "Scene/Room.MAX" matches maxFileName
    // "room.max". With no maxFileName, any entry ending in ".max" with at least one character
    // before it will do; a bare ".max" fails the size check.
    const std::string wanted = lower(baseName(maxFileName));
    bool found = false;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && !found; ++i) {
        // Entries whose name libzip cannot give are skipped rather than failing the whole check.
        const char *name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name)
            continue;
        const std::string entry = lower(baseName(name));
        found = wanted.empty() ? entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".max") == 0
                               : entry == wanted;
    }
    // The archive was opened read-only, so discarding it just closes it without writing anything.
    zip_discard(archive);
    return found ? 0 : JobError::NoScene;
}

// Parses without exceptions; malformed text or any non-array becomes null, which submitJob refuses
// as BadRequest. An empty array passes here and is refused there.
json listFromText(const std::string &text)
{
    const json j = json::parse(text, nullptr, false);
    return j.is_array() ? j : json();
}

// Used both for a new task and for replaying a repeated order, so both answers have the same
// shape; syncid is sent as text.
json taskAnswer(const TaskRecord &record, const Account &account)
{
    json j = HttpJson::envelope(0);
    j["taskid"] = record.taskId();
    j["jobs"] = record.task.value("jobs", json::array());
    j["syncid"] = std::to_string(account.syncid);
    return j;
}

// atoi gives 0 for a missing or non-numeric parameter and reads "12px" as 12.
int intParam(const Req &req, const char *name)
{
    return std::atoi(HttpJson::param(req, name).c_str());
}

// Checks run in a fixed order (login, uid, order, reuse, lists, package, balance), so the first
// one that fails decides the code the client sees.
void submitJob(SimContext &ctx, const Req &req, Res &res)
{
    const auto uid = ApiCommon::requireLogin(ctx, req, res);
    if (!uid)
        return;
    // A logged-in user may submit only under their own uid.
    if (HttpJson::param(req, "uid") != *uid)
        return HttpJson::sendError(res, ApiError::Forbidden, "无权访问该用户");
    const std::string orderSn = HttpJson::param(req, "orderSn");
    const std::string modelPath = HttpJson::param(req, "ossModelPath");
    const auto order = ctx.orders.find(orderSn);
    if (!order)
        return HttpJson::sendError(res, JobError::UnknownOrder, "订单号不存在");
    if (order->uid != *uid)
        return HttpJson::sendError(res, JobError::ForeignOrder, "订单号不属于该用户");
    if (!order->taskId.empty()) {
        // A repeat of a submitted order (an answer that got lost) gets the
        // task it made; another package under the same order is refused.
        if (order->ossModelPath != modelPath)
            return HttpJson::sendError(res, JobError::OrderUsed, "订单号已使用");
        // If the stored task or the account has gone, the earlier answer cannot be rebuilt and the
        // order is reported as used.
        const json answer = ctx.state.locked([&](SimState::Data &d) {
            TaskRecord *t = d.task(*uid, order->taskId);
            Account *a = d.accountByUid(*uid);
            return t && a ? taskAnswer(*t, *a) : json();
        });
        if (answer.is_null())
            return HttpJson::sendError(res, JobError::OrderUsed, "订单号已使用");
        return HttpJson::send(res, answer);
    }

    // The lists are checked before the package, so a malformed request never costs a zip read.
    const json cameras = listFromText(HttpJson::param(req, "cameras"));
    const json frames = listFromText(HttpJson::param(req, "frames"));
    if (cameras.is_null() || frames.is_null() || cameras.empty() || frames.empty())
        return HttpJson::sendError(res, JobError::BadRequest, "cameras 与 frames 须为非空列表");

    // A package the HTTP upload server assembled ("http://<upload host>/upload/<name>").
    std::string uploaded;
    // When uploadedPackage returns true with an empty path, the package counts as missing.
    if (uploadedPackage(ctx, modelPath, &uploaded)) {
        std::error_code ec;
        // The error_code overload of file_size does not throw; a missing file sets ec and is
        // answered with ObjectMissing.
        const auto size = uploaded.empty() ? 0 : std::filesystem::file_size(uploaded, ec);
        if (uploaded.empty() || ec)
            return HttpJson::sendError(res, JobError::ObjectMissing, "模型文件不存在");
        // Sizes are compared as decimal text, so a fileSize of "0100" does not match a 100-byte
        // file.
        if (std::to_string(size) != HttpJson::param(req, "fileSize"))
            return HttpJson::sendError(res, JobError::SizeMismatch, "模型文件大小不符");
        if (const int refusal = checkPackage(uploaded, HttpJson::param(req, "maxFileName")))
            return HttpJson::sendError(res, refusal, refusal == JobError::NotZip ? "模型文件不是zip压缩包"
                                                                               : "压缩包中没有场景文件");
    } else {
        std::string bucket, key;
        // Otherwise modelPath must be a bucket URL; the stored object's name is "<bucket>/<key>".
        if (!splitModelPath(modelPath, &bucket, &key))
            return HttpJson::sendError(res, JobError::ObjectMissing, "模型文件不存在");
        const std::string name = bucket + "/" + key;
        // One lock covers both the object lookup and the scan of open multipart uploads, so the
        // two answers agree; the object is copied out for use after the lock is released.
        const auto [object, open] = ctx.storage.locked([&](StorageState::Data &d) {
            std::optional<StoredObject> o;
            if (auto it = d.objects.find(name); it != d.objects.end())
                o = it->second;
            bool uploading = false;
            for (const auto &[id, u] : d.uploads)
                uploading = uploading || (u.bucket == bucket && u.key == key);
            return std::make_pair(o, uploading);
        });
        // An object that is absent while a multipart upload for the same bucket and key is still
        // open is reported as incomplete, not missing.
        if (!object)
            return HttpJson::sendError(res, open ? JobError::ObjectIncomplete : JobError::ObjectMissing,
                                       open ? "模型文件未上传完成" : "模型文件不存在");
        if (std::to_string(object->size) != HttpJson::param(req, "fileSize"))
            return HttpJson::sendError(res, JobError::SizeMismatch, "模型文件大小不符");
        if (const int refusal = checkPackage(ctx.storage.objectFile(name), HttpJson::param(req, "maxFileName")))
            return HttpJson::sendError(res, refusal, refusal == JobError::NotZip ? "模型文件不是zip压缩包"
                                                                               : "压缩包中没有场景文件");
    }

    // The order is claimed before the state lock is taken; a failed claim counts as the order
    // being used, and a claim that leads to no task is released below.
    if (!ctx.orders.claim(orderSn, modelPath))
        return HttpJson::sendError(res, JobError::OrderUsed, "订单号已使用");
    const int64_t now = ctx.clock.now();
    const json answer = ctx.state.locked([&](SimState::Data &d) -> json {
        Account *account = d.accountByUid(*uid);
        // Returning null signals a balance of 0 or less; the caller turns that into NoBalance.
        if (!account || account->balance <= 0)
            return json();
        // Task and job ids come from counters in the shared state, taken under its lock.
        const std::string taskId = std::to_string(d.nextTaskId++);
        const int width = intParam(req, "width"), height = intParam(req, "height");
        json jobs = json::array();
        // One job per camera and frame, cameras in the outer loop: 2 cameras and 3 frames give 6
        // jobs with consecutive JobIds.
        for (const json &camera : cameras) {
            for (const json &frame : frames) {
                jobs.push_back({{"JobId", std::to_string(d.nextJobId++)},
                                {"TaskId", taskId},
                                {"Camera", camera.is_string() ? camera.get<std::string>() : camera.dump()},
                                {"Frame", frame.is_string() ? frame.get<std::string>() : frame.dump()},
                                {"Cores", 0},
                                {"ElapsedMinutes", 0},
                                {"StartTime", ""},
                                {"FinishTime", ""},
                                {"Status", 0},
                                {"Width", width},
                                {"Height", height},
                                {"Price", 0},
                                {"OssOutput", ""},
                                {"jPoints", 0},
                                {"ShareOk", 0}});
            }
        }
        TaskRecord record;
        // IsAnim is 1 only when there is more than one frame; ModelExist takes isSaveModel, which
        // the model routes read to decide whether the package is kept.
        record.task = json{{"TaskId", taskId},
                           {"OrderSn", orderSn},
                           {"OrderTime", order->orderTime},
                           {"SubmitTime", HttpJson::isoUtc(now)},
                           {"FinishTime", ""},
                           {"TaskName", HttpJson::param(req, "taskName")},
                           {"MaxFileName", HttpJson::param(req, "maxFileName")},
                           {"Status", 0},
                           {"Width", width},
                           {"Height", height},
                           {"Cameras", cameras},
                           {"Frames", frames},
                           {"framesString", HttpJson::param(req, "framesString")},
                           {"IsAnim", frames.size() > 1 ? 1 : 0},
                           {"UseVrmap", HttpJson::param(req, "useVrmap")},
                           {"Speed", intParam(req, "speed")},
                           {"FileSize", HttpJson::param(req, "fileSize")},
                           {"TotalPrice", 0},
                           {"TotalTimes", 0},
                           {"JobNum", static_cast<int>(jobs.size())},
                           {"FinishNum", 0},
                           {"AppVer", HttpJson::param(req, "appVer")},
                           {"IsPre", intParam(req, "isPre")},
                           {"PreWidth", intParam(req, "preWidth")},
                           {"PreHeight", intParam(req, "preHeight")},
                           {"HasFinish", 0},
                           {"IsRenderID", intParam(req, "isRenderID")},
                           {"IsAO", intParam(req, "isAO")},
                           {"ShareOk", 0},
                           {"DownOk", 0},
                           {"ModelExist", intParam(req, "isSaveModel")},
                           {"ossModelPath", modelPath},
                           {"jobs", jobs}};
        d.tasks[*uid].push_back(record);
        // syncid moves on every new task.
        ++account->syncid;
        return taskAnswer(record, *account);
    });
    // Releasing the claim lets the same order be submitted again once there is balance.
    if (answer.is_null()) {
        ctx.orders.release(orderSn);
        return HttpJson::sendError(res, JobError::NoBalance, "余额不足");
    }
    // Recording the task id on the order is what lets a repeat of this order replay the answer
    // instead of being refused.
    ctx.orders.setTask(orderSn, answer["taskid"].get<std::string>());
    HttpJson::send(res, answer);
}

} // namespace

void installJobApi(SimServer &api, SimContext &ctx)
{
    api.get("/v2.0/task/OrderId", [&ctx](const Req &req, Res &res) {
        const auto uid = ApiCommon::requireLogin(ctx, req, res);
        if (!uid)
            return;
        // Each call issues a fresh order number stamped with the simulated clock.
        const OrderRecord order = ctx.orders.issue(*uid, ctx.clock.now());
        json j = HttpJson::envelope(0);
        j["OrderSn"] = order.orderSn;
        // ISO 8601 with its zone, as the service sends it; the client
        // converts it to its local time.
        j["OrderTime"] = HttpJson::isoUtc(order.issuedAt);
        HttpJson::send(res, j);
    });
    api.post("/v2.0/job", [&ctx](const Req &req, Res &res) { submitJob(ctx, req, res); });
}

void installOrderControl(SimServer &control, SimContext &ctx)
{
    // Lists every order the order book holds.
    control.get("/orders", [&ctx](const Req &, Res &res) {
        json j = HttpJson::envelope(0);
        j["orders"] = ctx.orders.toJson();
        HttpJson::send(res, j);
    });
}
