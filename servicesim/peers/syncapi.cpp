// The task lists, the change sync, task and job detail and the trash of the
// REST API, with the render clock applied before each answer so that jobs
// move as (simulated) time passes; and the control routes of the render
// clock and the push server. Documented in servicesim/README.md.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/peers/pushserver.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Errcode that sendBadBody sends when a task-id body cannot be read. It sits beside the ApiError
// values used by the other answers.
constexpr int kBadRequest = 40000;

// Runs the render clock up to now and sends its push messages.
void advanceRender(SimContext &ctx, int64_t now, int64_t unseenSince)
{
    // apply changes d, so it runs under the state lock. The push messages it returns are collected
    // there and sent only after locked() has returned, so pushToUid never runs while the state is
    // held.
    const auto pushes = ctx.state.locked(
        [&](SimState::Data &d) { return ctx.render.apply(d, now, unseenSince); });
    // pushToUid is tested as a boolean before use. When it is unset, the state changes from apply
    // still stand but their push messages are dropped.
    if (ctx.pushToUid) {
        for (const RenderClock::Push &p : pushes)
            ctx.pushToUid(p.uid, p.message);
    }
}

// The answer format shared by the task query and the change query: the
// task objects (without their jobs) and the jobs grouped by task.
void addTask(json &answer, const TaskRecord &record)
{
    // A copy of the stored task, so erasing "jobs" below leaves the record itself untouched.
    json task = record.task;
    // A task without "jobs" still gets a jobsgrp entry with an empty array, so tasks and jobsgrp
    // keep the same length and order.
    json jobs = task.contains("jobs") ? task["jobs"] : json::array();
    task.erase("jobs");
    answer["tasks"].push_back(task);
    answer["jobsgrp"].push_back(json{{"_id", record.taskId()}, {"jobs", jobs}});
}

// Both lists start as empty arrays, so an answer that matches nothing still carries "tasks": []
// and "jobsgrp": [] rather than leaving them out.
json listAnswer()
{
    json answer = HttpJson::envelope(0);
    answer["tasks"] = json::array();
    answer["jobsgrp"] = json::array();
    return answer;
}

// {"taskids": [...]} from a raw JSON body (sent under the form content
// type); false when the body is not such an object.
bool taskIdsOf(const Req &req, std::vector<std::string> *ids)
{
    // With exceptions off, bad JSON parses to a discarded value. is_object rejects it, so a
    // malformed body returns false instead of throwing.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("taskids") || !body["taskids"].is_array())
        return false;
    for (const json &id : body["taskids"])
        ids->push_back(id.is_string() ? id.get<std::string>() : id.dump());
    return true;
}

void sendBadBody(Res &res)
{
    HttpJson::sendError(res, kBadRequest, "参数错误");
}

// POST /v2.0/task?uid=: every task (empty body) or the named ones.
void taskQuery(SimContext &ctx, const Req &req, Res &res)
{
    const std::string uid = HttpJson::param(req, "uid");
    if (!ApiCommon::requireSameUser(ctx, req, res, uid))
        return;
    std::vector<std::string> ids;
    // An empty body asks for every task. Any other body must be a valid taskids object, or the
    // answer is errcode 40000.
    const bool all = req.body.empty();
    if (!all && !taskIdsOf(req, &ids))
        return sendBadBody(res);
    const int64_t now = ctx.clock.now();
    // Render progress is applied before the state is read below, so the listed jobs are as of the
    // current simulated time.
    advanceRender(ctx, now, now);
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        json a = listAnswer();
        if (all) {
            for (const TaskRecord &t : d.tasks[uid]) {
                if (!t.trashed)
                    addTask(a, t);
            }
        } else {
            // Ids that match no task are skipped silently, so the answer can hold fewer tasks than
            // ids were sent.
            for (const std::string &id : ids) {
                if (const TaskRecord *t = d.task(uid, id))
                    addTask(a, *t);
            }
        }
        return a;
    });
    HttpJson::send(res, answer);
}

// GET /v2.0/sync?syncid=&uid=: the tasks changed after the id, and the
// current id as text. An id this user was never given gets every task.
void changeQuery(SimContext &ctx, const Req &req, Res &res)
{
    const std::string uid = HttpJson::param(req, "uid");
    if (!ApiCommon::requireSameUser(ctx, req, res, uid))
        return;
    const std::string sent = HttpJson::param(req, "syncid");
    const int64_t now = ctx.clock.now();
    advanceRender(ctx, now, now);
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        const Account *account = d.accountByUid(uid);
        // A uid with no account counts as syncid 0. Every sent id is then out of range, and the
        // user gets the full list.
        const int64_t current = account ? account->syncid : 0;
        // since stays -1 (full list) unless the sent id parses completely and lies in 1..current.
        // With current 7: "5" gives since 5, so tasks changed at 6 or 7 are sent; "5x" stops at
        // used 1 ≠ 2; "9" exceeds 7; "" makes stoll throw. Each of the last three gives the full
        // list.
        int64_t since = -1;
        try {
            size_t used = 0;
            const int64_t value = std::stoll(sent, &used);
            if (used == sent.size() && value >= 1 && value <= current)
                since = value;
        } catch (...) {
        }
        json a = listAnswer();
        for (const TaskRecord &t : d.tasks[uid]) {
            // changedAt 0 always counts as changed. Trashed tasks are left out even from a delta,
            // so the delta carries no entry for them.
            if (!t.trashed && (since < 0 || t.changedAt == 0 || t.changedAt > since))
                addTask(a, t);
        }
        // The current id is sent as a string, not a number.
        a["syncid"] = std::to_string(current);
        return a;
    });
    HttpJson::send(res, answer);
}

void jobDetail(SimContext &ctx, const Req &req, Res &res)
{
    // requireLogin gives the caller's uid. Only that user's tasks are searched, so another user's
    // job id answers NotFound.
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    // The capture group of the route pattern ([^/]+), so the id never contains a slash.
    const std::string jobId = req.matches[1];
    const int64_t now = ctx.clock.now();
    advanceRender(ctx, now, now);
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        for (const TaskRecord &t : d.tasks[*me]) {
            if (t.trashed)
                continue;
            // value() with a default gives an empty array for a task without jobs. The first job
            // whose JobId matches, in task order over the non-trashed tasks, is the one returned.
            for (const json &job : t.task.value("jobs", json::array())) {
                if (job.value("JobId", std::string()) == jobId) {
                    json a = HttpJson::envelope(0);
                    a["job"] = job;
                    return a;
                }
            }
        }
        json a = HttpJson::envelope(ApiError::NotFound);
        a["message"] = "作业不存在";
        return a;
    });
    HttpJson::send(res, answer);
}

void taskDetail(SimContext &ctx, const Req &req, Res &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    const std::string taskId = req.matches[1];
    const int64_t now = ctx.clock.now();
    advanceRender(ctx, now, now);
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        const TaskRecord *t = d.task(*me, taskId);
        if (!t) {
            json a = HttpJson::envelope(ApiError::NotFound);
            a["message"] = "任务不存在";
            return a;
        }
        json a = HttpJson::envelope(0);
        a["task"] = t->task;
        // The taskid field is added to the copy in the answer, not to the stored record.
        a["task"]["taskid"] = taskId;
        return a;
    });
    HttpJson::send(res, answer);
}

// POST /v2.0/task/MoveToTrash?uid= with {"taskids": [...]}: the tasks
// leave every answer. Unknown ids are ignored.
void moveToTrash(SimContext &ctx, const Req &req, Res &res)
{
    const std::string uid = HttpJson::param(req, "uid");
    if (!ApiCommon::requireSameUser(ctx, req, res, uid))
        return;
    std::vector<std::string> ids;
    if (!taskIdsOf(req, &ids))
        return sendBadBody(res);
    // Counts every id that resolves, including repeats and tasks that were already trashed. For
    // example, ["a","a","zz"] with only "a" known gives moved 2.
    const int moved = ctx.state.locked([&](SimState::Data &d) {
        int n = 0;
        for (const std::string &id : ids) {
            if (TaskRecord *t = d.task(uid, id)) {
                t->trashed = true;
                ++n;
            }
        }
        return n;
    });
    json answer = HttpJson::envelope(0);
    answer["moved"] = moved;
    HttpJson::send(res, answer);
}

void badControl(Res &res, const std::string &message)
{
    // Control errors use HTTP status 400 as well as errcode 400, unlike the API answers, which are
    // always envelopes.
    HttpJson::send(res, {{"errcode", 400}, {"message", message}}, 400);
}

bool controlBody(const Req &req, Res &res, json *out)
{
    *out = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
    // An empty body counts as {}, so a POST with no body takes every default. Non-object JSON,
    // such as an array, is refused.
    if (out->is_discarded() || !out->is_object()) {
        badControl(res, "the body must be a JSON object");
        return false;
    }
    return true;
}

// Each pair of characters is read by stoi in base 16. An odd length fails at once. A pair that
// starts with no hex digit throws, which sets ok false and also ends the loop.
std::string fromHex(const std::string &hex, bool *ok)
{
    std::string out;
    *ok = hex.size() % 2 == 0;
    for (size_t i = 0; *ok && i < hex.size(); i += 2) {
        try {
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        } catch (...) {
            *ok = false;
        }
    }
    return out;
}

} // namespace

void installSyncApi(SimServer &api, SimContext &ctx)
{
    using namespace std::placeholders;
    // std::ref binds ctx by reference, so the context must outlive every registered handler.
    api.post("/v2.0/task", std::bind(taskQuery, std::ref(ctx), _1, _2));
    api.get("/v2.0/sync", std::bind(changeQuery, std::ref(ctx), _1, _2));
    // The capture group here is what jobDetail reads as req.matches[1].
    api.get(R"(/v2.0/job/detail/([^/]+))", std::bind(jobDetail, std::ref(ctx), _1, _2));
    api.get(R"(/v2.0/task/detail/([^/]+))", std::bind(taskDetail, std::ref(ctx), _1, _2));
    api.post("/v2.0/task/MoveToTrash", std::bind(moveToTrash, std::ref(ctx), _1, _2));
}

void installRenderClockControl(SimServer &control, SimContext &ctx)
{
    control.get("/render", [&ctx](const Req &, Res &res) {
        json j = HttpJson::envelope(0);
        // The settings are read under the same lock as the writes in POST /render, so a read never
        // sees a half-applied update.
        j["render"] = ctx.state.locked([&](SimState::Data &) { return ctx.render.settings(); });
        HttpJson::send(res, j);
    });
    control.post("/render", [&ctx](const Req &req, Res &res) {
        json body;
        if (!controlBody(req, res, &body))
            return;
        ctx.state.locked([&](SimState::Data &) {
            // Each key that is absent keeps its current value. For example, a body of
            // {"enabled":false} changes only enabled.
            ctx.render.queueSeconds = body.value("queueSeconds", ctx.render.queueSeconds);
            ctx.render.renderSeconds = body.value("renderSeconds", ctx.render.renderSeconds);
            ctx.render.enabled = body.value("enabled", ctx.render.enabled);
        });
        HttpJson::send(res, HttpJson::envelope(0));
    });
}

// Advances the render clock from before to now, passing before as unseenSince. When the clock has
// not moved since before, nothing is applied and nothing is pushed.
void applyRenderClock(SimContext &ctx, int64_t before)
{
    const int64_t now = ctx.clock.now();
    if (now > before)
        advanceRender(ctx, now, before);
}

void installPushControl(SimServer &control, PushServer &push)
{
    control.post("/push/send", [&push](const Req &req, Res &res) {
        json body;
        if (!controlBody(req, res, &body))
            return;
        std::string text;
        // An object "message" wins over "text" and is sent as its compact JSON text. When neither
        // is given, the request is refused with 400.
        if (body.contains("message") && body["message"].is_object())
            text = body["message"].dump();
        else if (body.contains("text") && body["text"].is_string())
            text = body["text"].get<std::string>();
        else
            return badControl(res, "give \"message\" (object) or \"text\", optionally \"uid\" and \"quoted\"");
        json j = HttpJson::envelope(0);
        j["sent"] = push.send(body.value("uid", std::string()), text, body.value("quoted", true));
        HttpJson::send(res, j);
    });
    control.post("/push/raw", [&push](const Req &req, Res &res) {
        json body;
        if (!controlBody(req, res, &body))
            return;
        bool ok = true;
        // "hex" wins over "text" when both are present. ok is read only after fromHex, so a bad
        // hex string is refused before anything is sent.
        const std::string bytes = body.contains("hex") ? fromHex(body.value("hex", std::string()), &ok)
                                                       : body.value("text", std::string());
        if (!ok)
            return badControl(res, "\"hex\" must be pairs of hex digits");
        std::vector<size_t> pieces;
        // Each "writes" entry is read as a size_t and handed to sendRaw as is. connection defaults
        // to -1 and pauseMs to 200.
        for (const json &p : body.value("writes", json::array()))
            pieces.push_back(p.get<size_t>());
        json j = HttpJson::envelope(0);
        j["sent"] = push.sendRaw(body.value("uid", std::string()), body.value("connection", -1), bytes, pieces,
                                 body.value("pauseMs", 200));
        HttpJson::send(res, j);
    });
    control.post("/push/drop", [&push](const Req &req, Res &res) {
        json body;
        if (!controlBody(req, res, &body))
            return;
        json j = HttpJson::envelope(0);
        j["dropped"] = push.drop(body.value("uid", std::string()));
        HttpJson::send(res, j);
    });
    control.post("/push/refuse", [&push](const Req &req, Res &res) {
        json body;
        if (!controlBody(req, res, &body))
            return;
        // "refuse" defaults to true, so an empty body turns refusing on. A false return from
        // setRefusing becomes a 400.
        if (!push.setRefusing(body.value("refuse", true)))
            return badControl(res, "the push port could not be changed");
        HttpJson::send(res, HttpJson::envelope(0));
    });
    control.get("/push/connections", [&push](const Req &, Res &res) {
        json j = HttpJson::envelope(0);
        j["connections"] = push.connections();
        HttpJson::send(res, j);
    });
    control.del("/push/connections", [&push](const Req &, Res &res) {
        // DELETE removes only the connections that are already closed. Open ones stay listed.
        push.forgetClosed();
        HttpJson::send(res, HttpJson::envelope(0));
    });
}
