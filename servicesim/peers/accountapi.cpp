// Login, the user record, the server time, the daily sign-in and the
// balance check of the REST API.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

void login(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const std::string username = HttpJson::param(req, "username");
    const std::string password = HttpJson::param(req, "password");
    // An empty username is reported before an empty password.
    if (username.empty())
        return HttpJson::sendError(res, ApiError::EmptyUserName, "用户名不能为空");
    if (password.empty())
        return HttpJson::sendError(res, ApiError::EmptyPassword, "密码不能为空");
    const int64_t now = ctx.clock.now();
    // The account lookup, the password check, the last-login update and the token issue all happen
    // under one lock.
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        Account *a = d.accountByPhone(username);
        if (!a || a->password != password) {
            json j = HttpJson::envelope(ApiError::WrongPassword);
            j["message"] = "用户名或密码错误";
            return j;
        }
        a->lastLogin = now;
        json j = HttpJson::envelope(0);
        j["token"] = d.issueToken(a->uid);
        j["uid"] = a->uid;
        // The sync ID is sent as a string, while currentTime stays a number.
        j["syncid"] = std::to_string(a->syncid);
        j["currentTime"] = now;
        return j;
    });
    HttpJson::send(res, answer);
}

void userRecord(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const std::string uid = req.matches[1];
    // The account is used without a null check, so this relies on requireSameUser having answered
    // already for any uid that is not the caller's.
    if (!ApiCommon::requireSameUser(ctx, req, res, uid))
        return;
    const int64_t now = ctx.clock.now();
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        const Account *a = d.accountByUid(uid);
        json j = HttpJson::envelope(0);
        j.update(a->toJson(now));
        return j;
    });
    HttpJson::send(res, answer);
}

// The sign-in counts days in the service's local time: a second sign-in on
// the same day answers -3; signing on consecutive days makes a run, and
// every seventh day of a run is special and earns 10 points instead of 1.
void signIn(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    const std::string uid = HttpJson::param(req, "uid");
    // The uid parameter is optional; when given, it must be the logged-in user.
    if (!uid.empty() && uid != *me)
        return HttpJson::sendError(res, ApiError::Forbidden, "无权访问该用户");
    const int64_t today = HttpJson::localDay(ctx.clock.now());
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        Account *a = d.accountByUid(*me);
        if (a->lastSignDay == today) {
            json j = HttpJson::envelope(ApiError::AlreadySigned);
            j["message"] = "今天已经签过到了";
            return j;
        }
        // A run continues only from yesterday's local day. For example, a run of 6 ending
        // yesterday becomes 7, which is special and earns 10 points. A gap of two days resets the
        // run to 1.
        a->signRun = a->lastSignDay == today - 1 ? a->signRun + 1 : 1;
        a->lastSignDay = today;
        const bool special = a->signRun % 7 == 0;
        const int points = special ? 10 : 1;
        a->jPoints += points;
        json j = HttpJson::envelope(0);
        j["isSpecial"] = special ? 1 : 0;
        j["jpoint"] = points;
        j["consecutiveDays"] = a->signRun;
        return j;
    });
    HttpJson::send(res, answer);
}

// "ok" 1 when the balance covers a new submission (above zero).
void money(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const std::string uid = req.matches[1];
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        const Account *a = d.accountByUid(uid);
        // Another user's uid gets the same NotFound answer as a uid with no account.
        if (!a || a->uid != *me) {
            json j = HttpJson::envelope(ApiError::NotFound);
            j["message"] = "用户不存在";
            return j;
        }
        json j = HttpJson::envelope(0);
        j["ok"] = a->balance > 0 ? 1 : 0;
        j["balance"] = a->balance;
        j["coupon"] = a->coupon;
        return j;
    });
    HttpJson::send(res, answer);
}

} // namespace

void installAccountApi(SimServer &api, SimContext &ctx)
{
    using namespace std::placeholders;
    // std::ref binds the context by reference, so `ctx` must outlive the server's handlers.
    api.post("/v2.0/unAuth/login", std::bind(login, std::ref(ctx), _1, _2));
    api.get(R"(/v2\.0/user/([^/]+))", std::bind(userRecord, std::ref(ctx), _1, _2));
    // The server time is answered without any login check.
    api.get("/v2.0/currentTime", [&ctx](const httplib::Request &, httplib::Response &res) {
        json j = HttpJson::envelope(0);
        j["currentTime"] = ctx.clock.now();
        HttpJson::send(res, j);
    });
    api.post("/v2.0/signin", std::bind(signIn, std::ref(ctx), _1, _2));
    api.get(R"(/v2\.0/money/([^/]+))", std::bind(money, std::ref(ctx), _1, _2));
}
