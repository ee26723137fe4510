// Temporary storage credentials: GET /v2.0/token?uid=.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

// The uid query parameter must name the logged-in caller; when requireSameUser refuses, the
// handler returns without building an answer of its own.
void installCredentialApi(SimServer &api, SimContext &ctx)
{
    api.get("/v2.0/token", [&ctx](const httplib::Request &req, httplib::Response &res) {
        if (!ApiCommon::requireSameUser(ctx, req, res, HttpJson::param(req, "uid")))
            return;
        const int64_t now = ctx.clock.now();
        StorageCredentials c;
        c.uid = HttpJson::param(req, "uid");
        c.accessKeyId = "STS." + HttpJson::randomAlnum(24);
        c.keySecret = HttpJson::randomAlnum(40);
        c.securityToken = HttpJson::randomAlnum(160);
        // Expiry comes from credentialValidity read under the state lock, e.g. now 1000 with
        // validity 3600 gives 4600; each issue appends to the shared credentials list.
        ctx.state.locked([&](SimState::Data &d) {
            c.expire = now + d.credentialValidity;
            d.credentials.push_back(c);
        });
        json j = HttpJson::envelope(0);
        j["AccessKeyId"] = c.accessKeyId;
        j["KeySecret"] = c.keySecret;
        j["Token"] = c.securityToken;
        // The expiry is stored as a number but sent as ISO UTC text.
        j["Expire"] = HttpJson::isoUtc(c.expire);
        HttpJson::send(res, j);
    });
}
