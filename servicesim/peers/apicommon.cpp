/*
 * Checks a request's access token against the accounts and, on failure, writes the error answer
 * itself, so a handler only has to return. requireLogin looks the token up under the state lock;
 * requireSameUser adds a check that the logged-in uid equals the one asked for.
 */
#include "servicesim/peers/apicommon.h"

#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/simcontext.h"

namespace ApiCommon {

std::optional<std::string> requireLogin(SimContext &ctx, const httplib::Request &req,
                                        httplib::Response &res, const char *tokenParam)
{
    std::string token = HttpJson::bearerToken(req);
    // A query parameter that is present wins over the Authorization header.
    if (tokenParam && req.has_param(tokenParam))
        token = req.get_param_value(tokenParam);
    auto uid = ctx.state.locked([&](SimState::Data &d) -> std::optional<std::string> {
        const Account *a = d.accountByToken(token);
        return a ? std::optional<std::string>(a->uid) : std::nullopt;
    });
    if (!uid)
        HttpJson::sendError(res, ApiError::NotLoggedIn, "请先登录");
    return uid;
}

bool requireSameUser(SimContext &ctx, const httplib::Request &req, httplib::Response &res,
                     const std::string &uid)
{
    const auto me = requireLogin(ctx, req, res);
    if (!me)
        return false;
    if (*me != uid) {
        HttpJson::sendError(res, ApiError::Forbidden, "无权访问该用户");
        return false;
    }
    return true;
}

} // namespace ApiCommon
