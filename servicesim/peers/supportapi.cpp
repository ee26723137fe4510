// The log upload (feedback/report) and the update check.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

void installSupportApi(SimServer &api, SimContext &ctx)
{
    // Log messages arrive before any login too (empty uid, empty token), so
    // this one asks for no login.
    api.post("/v2.0/feedback/report", [&ctx](const httplib::Request &req, httplib::Response &res) {
        const json report = {{"report", HttpJson::param(req, "report")},
                             {"type", HttpJson::param(req, "type")},
                             {"uid", HttpJson::param(req, "uid")},
                             {"clock", ctx.clock.now()}};
        ctx.state.locked([&](SimState::Data &d) { d.feedback.push_back(report); });
        HttpJson::send(res, HttpJson::envelope(0));
    });

    // An offer is made only when a test set one and it is not the version
    // asking.
    api.get("/v2.0/unAuth/appUpdate/qt", [&ctx](const httplib::Request &req, httplib::Response &res) {
        const std::string appVer = HttpJson::param(req, "appVer");
        const json answer = ctx.state.locked([&](SimState::Data &d) {
            if (!d.update || d.update->version == appVer) {
                json j = HttpJson::envelope(ApiError::NoUpdate);
                j["message"] = "已是最新版本";
                return j;
            }
            json j = HttpJson::envelope(0);
            j["updateinfo"] = {{"version", d.update->version}, {"app", d.update->app}};
            return j;
        });
        HttpJson::send(res, answer);
    });
}
