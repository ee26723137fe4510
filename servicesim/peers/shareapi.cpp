// Sharing: the share address of one or more rendered jobs, the address of
// a job's picture, the pictures themselves (the storage's share style is
// asked for with "?x-oss-process=style/client_share") and the share page,
// both on the static host.
#include <sstream>

#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/pngimage.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// A job that has no picture to share (waiting, rendering, failed, or
// cancelled before any output).
constexpr int NotShareable = 40024;

std::string staticBase(SimContext &ctx)
{
    return "https://localhost:" + std::to_string(ctx.ports["static"]);
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator))
        out.push_back(item);
    return out;
}

// 0 when the user's job has a picture; else the refusal code.
int shareable(SimState::Data &d, const std::string &uid, const std::string &jobId)
{
    for (const auto &[owner, records] : d.tasks) {
        for (const TaskRecord &record : records) {
            if (record.trashed || !record.task.contains("jobs"))
                continue;
            for (const json &job : record.task["jobs"]) {
                if (job.value("JobId", std::string()) != jobId)
                    continue;
                if (owner != uid)
                    return ApiError::Forbidden;
                const int status = job.value("Status", 0);
                const bool output = !job.value("OssOutput", std::string()).empty();
                if (status == 2 || status == 5 || status == 6 || (status == 4 && output))
                    return 0;
                return NotShareable;
            }
        }
    }
    return ApiError::NotFound;
}

const char *refusalText(int code)
{
    switch (code) {
    case ApiError::Forbidden: return "无权访问该子任务";
    case ApiError::NotFound: return "子任务不存在";
    default: return "子任务没有可分享的效果图";
    }
}

// POST /v2.0/job/shareAddress form jobid (one id or ids joined by ",") *login*.
void shareAddress(SimContext &ctx, const Req &req, Res &res)
{
    const auto uid = ApiCommon::requireLogin(ctx, req, res);
    if (!uid)
        return;
    const std::vector<std::string> ids = split(HttpJson::param(req, "jobid"), ',');
    if (ids.empty())
        return HttpJson::sendError(res, ApiError::BadValue, "jobid 缺失");
    int refusal = 0;
    ctx.state.locked([&](SimState::Data &d) {
        for (const std::string &id : ids) {
            if (id.empty() || (refusal = shareable(d, *uid, id)) != 0) {
                refusal = refusal ? refusal : ApiError::BadValue;
                return;
            }
        }
    });
    if (refusal)
        return HttpJson::sendError(res, refusal, refusalText(refusal));
    std::string joined;
    for (const std::string &id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    json j = HttpJson::envelope(0);
    j["shareAddress"] = staticBase(ctx) + "/share/?jobs=" + joined + "&k=" + HttpJson::randomAlnum(8);
    HttpJson::send(res, j);
}

// GET /v2.0/job/previewPic?jobid= *login*.
void previewPic(SimContext &ctx, const Req &req, Res &res)
{
    const auto uid = ApiCommon::requireLogin(ctx, req, res);
    if (!uid)
        return;
    const std::string jobId = HttpJson::param(req, "jobid");
    const int refusal = ctx.state.locked([&](SimState::Data &d) { return shareable(d, *uid, jobId); });
    if (refusal)
        return HttpJson::sendError(res, refusal, refusalText(refusal));
    json j = HttpJson::envelope(0);
    j["picAddress"] = staticBase(ctx) + "/static/share/" + jobId + ".png";
    HttpJson::send(res, j);
}

} // namespace

void installShareApi(SimServer &api, SimContext &ctx)
{
    api.post("/v2.0/job/shareAddress", [&ctx](const Req &req, Res &res) { shareAddress(ctx, req, res); });
    api.get("/v2.0/job/previewPic", [&ctx](const Req &req, Res &res) { previewPic(ctx, req, res); });
}

void installShareStatic(SimServer &staticHost, SimContext &)
{
    // The share style gives the card's picture; without it the original,
    // larger one. The picture depends on the job id.
    staticHost.get(R"(/static/share/(\d+)\.png)", [](const Req &req, Res &res) {
        const unsigned seed = unsigned(std::hash<std::string>()(req.matches[1].str()));
        const bool shareStyle = req.get_param_value("x-oss-process") == "style/client_share";
        res.set_content(shareStyle ? PngImage::renderPreview(320, 240, 100, seed)
                                   : PngImage::renderPreview(1280, 960, 100, seed),
                        "image/png");
    });
    staticHost.get("/share/", [](const Req &req, Res &res) {
        std::string jobs;
        for (char c : req.get_param_value("jobs")) {
            if (std::isdigit(static_cast<unsigned char>(c)) || c == ',')
                jobs += c;
        }
        res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>效果图分享</title></head>"
                        "<body><h1>效果图分享</h1><p>" + jobs + "</p></body></html>",
                        "text/html; charset=utf-8");
    });
}
