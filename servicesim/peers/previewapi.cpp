// The render preview host: a job's progress record (/preview_meta) and its
// partial image (/preview/<jobId>.jpg), served on the preview server and on
// the API server alike (the client derives the preview base from the API
// address once the resolver answered). Both need the caller's Bearer token
// and show only the caller's jobs. Both follow the simulated clock from the
// job's StartTime; tests steer single jobs over the control interface.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/pngimage.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;
using Req = httplib::Request;
using Res = httplib::Response;

namespace {

// What a test set for one job.
struct Knobs
{
    // An unset optional falls back to what the task record and the render clock give. Both flags
    // stay set until DELETE /preview on the control interface clears all knobs.
    std::optional<int64_t> duration;        // seconds of rendering (default: the render clock's)
    std::optional<std::string> processInfo; // the progress line as given
    std::optional<std::string> done;        // "done" as given
    bool emptyAnswer = false;               // the record answers {}
    bool noImage = false;                   // the image answers 404
};

// One table serves every server; the control routes write it and the preview routes read it, both
// under the one mutex.
struct PreviewKnobs
{
    std::mutex mutex;
    std::map<std::string, Knobs> jobs;
};

// A function-local static, so the table exists once per process and is not tied to any SimContext.
PreviewKnobs &knobs()
{
    static PreviewKnobs instance;
    return instance;
}

// Returns a copy taken under the lock, so the handler does not hold the mutex for the rest of the
// request. An unknown job gets default knobs.
Knobs knobsOf(const std::string &jobId)
{
    std::lock_guard<std::mutex> lock(knobs().mutex);
    auto it = knobs().jobs.find(jobId);
    return it == knobs().jobs.end() ? Knobs() : it->second;
}

// Reads the first six numbers of the text as UTC and ignores any fraction or zone after them. Text
// shorter than 19 characters or unparseable gives 0, which progressOf treats as no start time.
int64_t parseIsoUtc(const std::string &text)
{
    std::tm tm{};
    if (text.size() < 19 || std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm));
}

// Hours are not wrapped at 24: 3725 gives "01:02:05.0" and 90000 gives "25:00:00.0".
std::string clockText(int64_t seconds)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.0", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

// The state of a job's rendering as the preview host sees it.
struct Progress
{
    bool found = false;
    int status = 0;
    int64_t elapsed = 0;
    int64_t duration = 0;
    int percent = 0;
    std::string frame = "0";
};

// Takes the last match among the user's untrashed tasks. Status 1 with a start time counts
// simulated seconds since StartTime, status 2 and above counts as the whole duration, and anything
// else stays at 0. Duration is at least 1, so the division cannot fail. With a duration of 120, an
// elapsed 30 gives 25 percent, and an elapsed 300 is capped at 100.
Progress progressOf(SimContext &ctx, const std::string &uid, const std::string &jobId, const Knobs &knob)
{
    Progress p;
    json job;
    ctx.state.locked([&](SimState::Data &d) {
        auto own = d.tasks.find(uid);
        if (own == d.tasks.end())
            return;
        for (TaskRecord &record : own->second) {
            if (record.trashed)
                continue;
            for (const json &j : record.task["jobs"]) {
                if (j.value("JobId", std::string()) == jobId)
                    job = j;
            }
        }
    });
    if (job.is_null())
        return p;
    p.found = true;
    p.status = job.value("Status", 0);
    const std::string frame = job.value("Frame", std::string("0"));
    // "5,6,7" becomes "5"; a Frame without a comma stays whole.
    p.frame = frame.substr(0, frame.find(','));
    const int64_t start = parseIsoUtc(job.value("StartTime", std::string()));
    p.duration = std::max<int64_t>(1, knob.duration.value_or(ctx.render.renderSeconds));
    if (p.status == 1 && start > 0)
        p.elapsed = std::max<int64_t>(0, ctx.clock.now() - start);
    else if (p.status >= 2)
        p.elapsed = p.duration;
    p.percent = static_cast<int>(std::min<int64_t>(100, p.elapsed * 100 / p.duration));
    return p;
}

// A missing job, another user's job and the emptyAnswer knob all answer {}.
void meta(SimContext &ctx, const Req &req, Res &res)
{
    const auto uid = ApiCommon::requireLogin(ctx, req, res);
    if (!uid)
        return;
    const std::string jobId = HttpJson::param(req, "jobid");
    const Knobs knob = knobsOf(jobId);
    const Progress p = progressOf(ctx, *uid, jobId, knob);
    if (knob.emptyAnswer || !p.found) {
        HttpJson::send(res, json::object());
        return;
    }
    // Rendering: the line with the bracketed elapsed and estimated total
    // time. Waiting: nothing to say yet. Ended (or past its duration): done.
    const bool ended = p.status >= 2 || (p.status == 1 && p.elapsed >= p.duration);
    std::string line;
    if (p.status == 1 && !ended)
        line = "Rendering image...: done " + std::to_string(p.percent) + " % [" + clockText(p.elapsed) + "] ["
               + clockText(p.duration) + " est]";
    // Knobs replace processInfo and done but never process. For status 1 with 30 of 120 seconds
    // the record is "Rendering image...: done 25 % [00:00:30.0] [00:02:00.0 est]", process "25",
    // done "0".
    json record{
        {"processInfo", knob.processInfo.value_or(line)},
        {"process", std::to_string(ended ? 100 : p.percent)},
        {"done", knob.done.value_or(ended ? "1" : "0")},
        {"now", ctx.clock.now()},
        {"frame", p.frame},
    };
    HttpJson::send(res, record);
}

// Waiting jobs (status 0), unknown jobs and the noImage knob answer 404. Otherwise the answer is a
// 400×300 PNG for the current percent, even under the .jpg path. The seed comes from the job id,
// so one job draws alike within a run.
void image(SimContext &ctx, const Req &req, Res &res)
{
    const auto uid = ApiCommon::requireLogin(ctx, req, res);
    if (!uid) {
        res.status = 401;
        return;
    }
    const std::string jobId = req.matches[1].str();
    const Knobs knob = knobsOf(jobId);
    const Progress p = progressOf(ctx, *uid, jobId, knob);
    if (knob.noImage || !p.found || p.status == 0) {
        HttpJson::send(res, {{"errcode", 40400}}, 404);
        return;
    }
    const size_t h = std::hash<std::string>()(jobId);
    res.set_content(PngImage::renderPreview(400, 300, p.percent, static_cast<unsigned>(h)), "image/png");
}

} // namespace

// The lambdas keep a reference to ctx, so it must outlive the server.
void installPreviewApi(SimServer &server, SimContext &ctx)
{
    server.get("/preview_meta", [&ctx](const Req &req, Res &res) { meta(ctx, req, res); });
    server.get(R"(/preview/([^/]+)\.jpg)", [&ctx](const Req &req, Res &res) { image(ctx, req, res); });
}

// Fields that are absent leave the knob unchanged. duration counts only if it is an integer, and a
// non-string processInfo or done clears that override. An empty body creates the job's entry and
// just reports its knobs.
void installPreviewControl(SimServer &control, SimContext &)
{
    control.post(R"(/preview/([^/]+))", [](const Req &req, Res &res) {
        const json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            HttpJson::send(res, {{"errcode", 400}, {"message", "the body must be a JSON object"}}, 400);
            return;
        }
        std::lock_guard<std::mutex> lock(knobs().mutex);
        Knobs &knob = knobs().jobs[req.matches[1].str()];
        if (body.contains("duration") && body["duration"].is_number_integer())
            knob.duration = body["duration"].get<int64_t>();
        if (body.contains("processInfo"))
            knob.processInfo = body["processInfo"].is_string() ? std::optional<std::string>(body["processInfo"].get<std::string>())
                                                               : std::nullopt;
        if (body.contains("done"))
            knob.done = body["done"].is_string() ? std::optional<std::string>(body["done"].get<std::string>())
                                                 : std::nullopt;
        knob.emptyAnswer = body.value("emptyAnswer", knob.emptyAnswer);
        knob.noImage = body.value("noImage", knob.noImage);
        json answer{{"errcode", 0}, {"emptyAnswer", knob.emptyAnswer}, {"noImage", knob.noImage}};
        if (knob.duration)
            answer["duration"] = *knob.duration;
        if (knob.processInfo)
            answer["processInfo"] = *knob.processInfo;
        if (knob.done)
            answer["done"] = *knob.done;
        HttpJson::send(res, answer);
    });
    // Clears the knobs of every job at once.
    control.del("/preview", [](const Req &, Res &res) {
        std::lock_guard<std::mutex> lock(knobs().mutex);
        knobs().jobs.clear();
        HttpJson::send(res, {{"errcode", 0}});
    });
}
