#pragma once

#include <optional>
#include <string>

namespace httplib { struct Request; struct Response; }
struct SimContext;

// Error codes of the simulated REST API besides 0. 40001, 40006 and 40007
// are the login's documented codes; the others are the simulator's choice.
namespace ApiError {
constexpr int WrongPassword = 40001;
constexpr int EmptyUserName = 40006;
constexpr int EmptyPassword = 40007;
constexpr int NotLoggedIn = 40100;     // no or unknown Bearer token
constexpr int Forbidden = 40300;       // another user's data
constexpr int NotFound = 40400;        // unknown user or task
constexpr int NoUpdate = 40010;        // update check: nothing newer
constexpr int NotCancellable = 40020;  // task cancel: task is not waiting or rendering
constexpr int BadValue = 40022;        // a request value that is not what the endpoint takes
constexpr int AlreadySigned = -3;      // daily sign-in: already signed today
} // namespace ApiError

namespace ApiCommon {

// The uid of the request's access token ("Authorization: Bearer <token>",
// or `tokenParam` from the query when given and present). On failure the
// error answer is already written to res.
std::optional<std::string> requireLogin(SimContext &ctx, const httplib::Request &req,
                                        httplib::Response &res,
                                        const char *tokenParam = nullptr);

// requireLogin, and the uid must be `uid` (the path or form value).
bool requireSameUser(SimContext &ctx, const httplib::Request &req, httplib::Response &res,
                     const std::string &uid);

} // namespace ApiCommon
