// The public HTTP DNS resolver and the IP geolocation service the client
// asks at start-up.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

void installResolverPeer(SimServer &server, SimContext &ctx)
{
    // GET /d?dn=<name>: the addresses of the name as text, several separated
    // by ";"; an empty answer for names it does not serve.
    server.get("/d", [&ctx](const httplib::Request &req, httplib::Response &res) {
        const std::string name = HttpJson::param(req, "dn");
        const std::string answer = ctx.state.locked([&](SimState::Data &d) {
            auto it = d.resolverAnswers.find(name);
            return it == d.resolverAnswers.end() ? std::string() : it->second;
        });
        res.set_content(answer, "text/plain; charset=utf-8");
    });

    // GET /geo: {"ret":1,"province":"<name>"}; a failure has another ret and
    // no province.
    server.get("/geo", [&ctx](const httplib::Request &, httplib::Response &res) {
        const json answer = ctx.state.locked([](SimState::Data &d) {
            if (d.geoRet == 1)
                return json{{"ret", 1}, {"province", d.province}};
            return json{{"ret", d.geoRet}, {"province", ""}};
        });
        HttpJson::send(res, answer);
    });
}
