// The control interface for tests and people: plain http on its own port,
// JSON in and out, never recorded in the request log. Documented in
// servicesim/README.md.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/model/taskfactory.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Control errors carry 400 both as the HTTP status and as errcode in the body.
void badRequest(Res &res, const std::string &message)
{
    HttpJson::send(res, {{"errcode", 400}, {"message", message}}, 400);
}

// The request body as a JSON object; an empty body is an empty object.
bool bodyJson(const Req &req, Res &res, json *out)
{
    // An empty body counts as {}, so endpoints whose fields are all optional accept no body at
    // all.
    if (req.body.empty()) {
        *out = json::object();
        return true;
    }
    *out = json::parse(req.body, nullptr, false);
    // Parsing runs without exceptions: broken JSON or a non-object writes the 400 answer here, and
    // the caller must return.
    if (out->is_discarded() || !out->is_object()) {
        badRequest(res, "the body must be a JSON object");
        return false;
    }
    return true;
}

// Base of every success answer; handlers add their own fields to it.
json ok() { return HttpJson::envelope(0); }

void requests(SimServer &control, SimContext &ctx)
{
    control.get("/requests", [&ctx](const Req &req, Res &res) {
        json j = ok();
        // path, prefix and server from the query are handed to the log's filter as they come.
        j["requests"] = ctx.log.select(HttpJson::param(req, "path"), HttpJson::param(req, "prefix"),
                                       HttpJson::param(req, "server"));
        HttpJson::send(res, j);
    });
    const auto clear = [&ctx](const Req &, Res &res) {
        ctx.log.clear();
        HttpJson::send(res, ok());
    };
    // One handler serves both DELETE /requests and POST /requests/clear.
    control.del("/requests", clear);
    control.post("/requests/clear", clear);
}

void faults(SimServer &control, SimContext &ctx)
{
    control.get("/faults", [&ctx](const Req &, Res &res) {
        json j = ok();
        j["faults"] = ctx.faults.list();
        HttpJson::send(res, j);
    });
    control.post("/faults", [&ctx](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        std::string error;
        // fromJson's error text becomes the 400 message; on success the new fault's id from add
        // goes into the answer.
        auto fault = Fault::fromJson(body, &error);
        if (!fault)
            return badRequest(res, error);
        json j = ok();
        j["id"] = ctx.faults.add(*fault);
        HttpJson::send(res, j);
    });
    const auto clear = [&ctx](const Req &, Res &res) {
        ctx.faults.clear();
        HttpJson::send(res, ok());
    };
    control.del("/faults", clear);
    control.post("/faults/clear", clear);
}

void clock(SimServer &control, SimContext &ctx)
{
    // Copied into both handlers; it reads the clock afresh on each call.
    const auto now = [&ctx]() {
        json j = ok();
        j["now"] = ctx.clock.now();
        j["offset"] = ctx.clock.offset();
        j["frozen"] = ctx.clock.frozen();
        return j;
    };
    control.get("/clock", [now](const Req &, Res &res) { HttpJson::send(res, now()); });
    control.post("/clock", [&ctx, now](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        // Each key counts only with the right JSON type, so {"set": "100"} is ignored and, alone,
        // gets the 400 answer.
        const bool set = body.contains("set") && body["set"].is_number_integer();
        const bool advance = body.contains("advance") && body["advance"].is_number_integer();
        const bool freeze = body.contains("freeze") && body["freeze"].is_boolean();
        // The time before any change, so applyRenderClock sees how far the clock moved.
        const int64_t before = ctx.clock.now();
        // "real": true resets the clock and ignores every other key; "real": false alone still
        // gets 400.
        if (body.value("real", false)) {
            ctx.clock.reset();
        } else if (set || advance || freeze) {
            // Freeze first, so that {"set": t, "freeze": true} reads exactly t.
            if (freeze)
                ctx.clock.freeze(body["freeze"].get<bool>());
            if (set)
                ctx.clock.set(body["set"].get<int64_t>());
            // Set comes before advance: {"set": 1000, "advance": 60} ends at 1060.
            if (advance)
                ctx.clock.advance(body["advance"].get<int64_t>());
        } else {
            return badRequest(res, "give \"set\" or \"advance\" (integer seconds), \"freeze\" "
                                   "(true/false) or \"real\": true");
        }
        // Jobs move with the time that passed, before the answer.
        applyRenderClock(ctx, before);
        HttpJson::send(res, now());
    });
}

void accounts(SimServer &control, SimContext &ctx)
{
    control.post("/accounts", [&ctx](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        Account a;
        a.phone = body.value("phone", std::string());
        a.password = body.value("password", std::string());
        // Only phone and password are required; every other field has a default.
        if (a.phone.empty() || a.password.empty())
            return badRequest(res, "an account needs \"phone\" and \"password\"");
        a.uid = body.value("uid", std::string());
        // The default nickname is "用户" plus the last four phone characters, so "13800001234" gives
        // "用户1234"; a phone of four characters or fewer is used whole.
        a.nickname = body.value("nickname", "用户" + a.phone.substr(a.phone.size() > 4 ? a.phone.size() - 4 : 0));
        a.balance = body.value("balance", int64_t(0));
        a.coupon = body.value("coupon", 0);
        a.jPoints = body.value("jPoints", 0);
        a.email = body.value("email", std::string());
        // The default registration date is 100 days (8,640,000 seconds) before the simulated now.
        a.regdate = body.value("regdate", ctx.clock.now() - 86400 * 100);
        const std::string uid = ctx.state.locked([&](SimState::Data &d) { return d.addAccount(a); });
        // An empty uid from addAccount means the phone or uid is already taken.
        if (uid.empty())
            return badRequest(res, "the phone or uid is taken");
        json j = ok();
        j["uid"] = uid;
        HttpJson::send(res, j);
    });
    // The uid is the captured path segment, any run of characters without a slash.
    control.get(R"(/accounts/([^/]+))", [&ctx](const Req &req, Res &res) {
        const std::string uid = req.matches[1];
        const int64_t now = ctx.clock.now();
        const json found = ctx.state.locked([&](SimState::Data &d) {
            const Account *a = d.accountByUid(uid);
            if (!a)
                return json();
            json j = a->toJson(now);
            j["syncid"] = std::to_string(a->syncid);
            return j;
        });
        // An unknown uid gives a null result and a 404, unlike the 400 of the other endpoints.
        if (found.is_null())
            return HttpJson::send(res, {{"errcode", 404}, {"message", "no such uid"}}, 404);
        json j = ok();
        j["account"] = found;
        HttpJson::send(res, j);
    });
}

void tasks(SimServer &control, SimContext &ctx)
{
    // Seeds "count" tasks; without "status" they cycle through 0, 1, 2.
    control.post("/tasks", [&ctx](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        const std::string uid = body.value("uid", std::string());
        const int count = body.value("count", 1);
        // count defaults to 1 and is checked before the seed is parsed.
        if (count < 1 || count > 10000)
            return badRequest(res, "\"count\" must be 1..10000");
        // Whether status was given is read from the key itself, before fromJson parses it.
        const bool cycle = !body.contains("status");
        std::string error;
        auto seed = TaskSeed::fromJson(body, &error);
        if (!seed)
            return badRequest(res, error);
        const int64_t now = ctx.clock.now();
        const json ids = ctx.state.locked([&](SimState::Data &d) {
            json arr = json::array();
            // Checked inside the lock, so an unknown uid adds no tasks and ends in the 400 below.
            if (!d.accountByUid(uid))
                return json();
            for (int i = 0; i < count; ++i) {
                // With count 3 the ages are base+180, base+120 and base+60 seconds and the cycled
                // statuses 0, 1 and 2, so the first task added is the oldest.
                TaskSeed s = *seed;
                if (cycle)
                    s.status = i % 3;
                // Spread the order times so the newest-first order is stable.
                s.ageSeconds = seed->ageSeconds + static_cast<int64_t>(count - i) * 60;
                arr.push_back(TaskFactory::add(d, uid, s, now));
            }
            return arr;
        });
        if (ids.is_null())
            return badRequest(res, "no such uid");
        json j = ok();
        j["taskIds"] = ids;
        HttpJson::send(res, j);
    });
    control.get("/tasks", [&ctx](const Req &req, Res &res) {
        const std::string uid = HttpJson::param(req, "uid");
        json j = ok();
        j["tasks"] = ctx.state.locked([&](SimState::Data &d) {
            json arr = json::array();
            for (const TaskRecord &t : d.tasks[uid]) {
                // paid and cancelSave go onto a copy of the stored task JSON, which stays
                // unchanged.
                json task = t.task;
                task["paid"] = t.paid;
                task["cancelSave"] = t.cancelSave;
                arr.push_back(task);
            }
            return arr;
        });
        HttpJson::send(res, j);
    });
}

void settings(SimServer &control, SimContext &ctx)
{
    control.post("/resolver", [&ctx](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        if (!body.contains("answer") || !body["answer"].is_string())
            return badRequest(res, "give \"answer\" (text) and optionally \"name\"");
        // Without "name" the answer is stored for "localhost"; a later call for the same name
        // replaces it.
        const std::string name = body.value("name", std::string("localhost"));
        const std::string answer = body["answer"];
        ctx.state.locked([&](SimState::Data &d) { d.resolverAnswers[name] = answer; });
        HttpJson::send(res, ok());
    });
    control.post("/geo", [&ctx](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        ctx.state.locked([&](SimState::Data &d) {
            // "ret" falls back to 1 on every call, while an absent "province" keeps the current
            // one.
            d.geoRet = body.value("ret", 1);
            d.province = body.value("province", d.province);
        });
        HttpJson::send(res, ok());
    });
    control.post("/update", [&ctx](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        const std::string version = body.value("version", std::string());
        std::string app = body.value("app", std::string());
        if (version.empty())
            return badRequest(res, "an update needs \"version\"");
        // Without "app" the simulator builds and serves the package itself.
        std::string error;
        // The package build's error text becomes the 400 message; on success the build fills app.
        if (app.empty() && !buildReleasePackage(ctx, body, &app, &error))
            return badRequest(res, error);
        // A new offer replaces any earlier one; DELETE /update removes it.
        ctx.state.locked([&](SimState::Data &d) { d.update = UpdateOffer{version, app}; });
        HttpJson::send(res, ok());
    });
    control.del("/update", [&ctx](const Req &, Res &res) {
        ctx.state.locked([](SimState::Data &d) { d.update.reset(); });
        HttpJson::send(res, ok());
    });
    control.get("/credentials", [&ctx](const Req &, Res &res) {
        json j = ok();
        j["credentials"] = ctx.state.locked([](SimState::Data &d) {
            json arr = json::array();
            for (const StorageCredentials &c : d.credentials)
                arr.push_back({{"uid", c.uid},
                               {"AccessKeyId", c.accessKeyId},
                               {"KeySecret", c.keySecret},
                               {"Token", c.securityToken},
                               {"expire", c.expire}});
            return arr;
        });
        // Read under a second lock, separately from the list above.
        j["validity"] = ctx.state.locked([](SimState::Data &d) { return d.credentialValidity; });
        HttpJson::send(res, j);
    });
    control.post("/credentials", [&ctx](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        // validity must be an integer; the seconds are stored as sent.
        if (!body.contains("validity") || !body["validity"].is_number_integer())
            return badRequest(res, "give \"validity\" in seconds");
        ctx.state.locked([&](SimState::Data &d) { d.credentialValidity = body["validity"]; });
        HttpJson::send(res, ok());
    });
    control.get("/feedback", [&ctx](const Req &, Res &res) {
        json j = ok();
        j["reports"] = ctx.state.locked([](SimState::Data &d) { return json(d.feedback); });
        HttpJson::send(res, j);
    });
    // The port map is sent as JSON without the envelope.
    control.get("/ports", [&ctx](const Req &, Res &res) { HttpJson::send(res, json(ctx.ports)); });
}

} // namespace

// Registers all control routes on the one server; each group adds its own paths.
void installControlApi(SimServer &control, SimContext &ctx)
{
    requests(control, ctx);
    faults(control, ctx);
    clock(control, ctx);
    accounts(control, ctx);
    tasks(control, ctx);
    settings(control, ctx);
}
