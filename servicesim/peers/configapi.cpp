// The user's reminder settings (/v2.0/config/jobwarn).
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

#include <cstdlib>
#include <optional>

using nlohmann::json;

namespace {

// A whole decimal number, or nothing.
std::optional<int> number(const std::string &text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return int(value);
}

// GET /v2.0/config/jobwarn?uid=&clientjobwarn=&weixinjobwarn=&jobwarninterval=
// The three values become the account's reminder settings, which the next
// user record (/v2.0/user/<uid>) reports. A value that is not a number is
// refused with 40022 and changes nothing.
void jobWarn(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const std::string uid = HttpJson::param(req, "uid");
    if (!ApiCommon::requireSameUser(ctx, req, res, uid))
        return;
    const auto client = number(HttpJson::param(req, "clientjobwarn"));
    const auto weixin = number(HttpJson::param(req, "weixinjobwarn"));
    const auto interval = number(HttpJson::param(req, "jobwarninterval"));
    if (!client || !weixin || !interval) {
        json j = HttpJson::envelope(ApiError::BadValue);
        j["message"] = "参数错误";
        HttpJson::send(res, j);
        return;
    }
    ctx.state.locked([&](SimState::Data &d) {
        if (Account *account = d.accountByUid(uid)) {
            account->clientJobWarn = *client;
            account->weixinJobWarn = *weixin;
            account->jobWarnInterval = *interval;
        }
        return 0;
    });
    HttpJson::send(res, HttpJson::envelope(0));
}

} // namespace

void installConfigApi(SimServer &api, SimContext &ctx)
{
    api.get("/v2.0/config/jobwarn",
        [&ctx](const httplib::Request &req, httplib::Response &res) { jobWarn(ctx, req, res); });
}
