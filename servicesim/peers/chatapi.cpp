// The chat's HTTP side: the offline messages on the static host and the
// chat server's knobs on the control interface.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/chatserver.h"
#include "servicesim/peers/peers.h"

namespace {

// The embedded browser's bundled pages send this Origin; no other page may
// read a user's messages.
const char *const kPageOrigin = "qrc:";

// Allow-Origin is set only for an Origin of exactly "qrc:", so a browser hides the answer from any
// other page; Vary: Origin stops caches from reusing one origin's answer for another.
void corsHeaders(const httplib::Request &req, httplib::Response &res)
{
    if (req.get_header_value("Origin") == kPageOrigin)
        res.set_header("Access-Control-Allow-Origin", kPageOrigin);
    res.set_header("Vary", "Origin");
}

// A malformed or non-object body becomes an empty object, so the later value() lookups fall back
// to their defaults instead of throwing.
nlohmann::json body(const httplib::Request &req)
{
    nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

} // namespace

void installChatApi(SimServer &staticHost, SimServer &control, ChatServer &chat)
{
    ChatServer *server = &chat;
    // CORS preflight for the offline list: only GET is allowed, and the browser may cache the
    // permission for 600 seconds.
    staticHost.raw().Options("/chat/offline", [](const httplib::Request &req, httplib::Response &res) {
        corsHeaders(req, res);
        res.set_header("Access-Control-Allow-Methods", "GET");
        res.set_header("Access-Control-Max-Age", "600");
        res.status = 204;
    });
    staticHost.get("/chat/offline", [server](const httplib::Request &req, httplib::Response &res) {
        corsHeaders(req, res);
        const std::string uid = req.get_param_value("uid");
        const std::string t = req.get_param_value("t");
        const std::string token = req.get_param_value("token");
        // The token must be the link signature for this uid and t, MD5 hex of "uid|t|secret"; a
        // missing uid or t is refused before comparing.
        if (uid.empty() || t.empty() || token != server->signature(uid, t)) {
            HttpJson::send(res, {{"err", 403}, {"msg", "bad token"}}, 403);
            return;
        }
        nlohmann::json infos = nlohmann::json::array();
        // takeOffline empties the queue, so repeating the same request returns an empty infos
        // array.
        for (const std::string &text : server->takeOffline(uid))
            infos.push_back(text);
        HttpJson::send(res, {{"err", 0}, {"infos", infos}});
    });

    control.post("/chat/messages", [server](const httplib::Request &req, httplib::Response &res) {
        const nlohmann::json b = body(req);
        const std::string uid = HttpJson::idText(b.value("uid", nlohmann::json()));
        const nlohmann::json records = b.value("records", nlohmann::json::array());
        // A missing records key counts as an empty array, but a records value of another type is
        // refused.
        if (uid.empty() || !records.is_array()) {
            HttpJson::send(res, {{"error", "uid and records (array) needed"}}, 400);
            return;
        }
        // live is the record count when uid has an open connection, else 0; the records are queued
        // either way.
        const int live = server->addRecords(uid, records, b.value("offline", false));
        HttpJson::send(res, {{"queued", records.size()}, {"live", live}});
    });
    control.get("/chat/received", [server](const httplib::Request &req, httplib::Response &res) {
        HttpJson::send(res, server->received(req.get_param_value("uid")));
    });
    control.post("/chat/close", [server](const httplib::Request &req, httplib::Response &res) {
        const nlohmann::json b = body(req);
        // An absent code closes with 1000, and an absent connection (-1) closes every open
        // connection of uid.
        const int closed = server->closeConnections(HttpJson::idText(b.value("uid", nlohmann::json())), b.value("code", 1000),
                                                    b.value("connection", -1));
        HttpJson::send(res, {{"closed", closed}});
    });
    control.post("/chat/refuse", [server](const httplib::Request &req, httplib::Response &res) {
        // An empty body turns refusal on, since on defaults to true.
        const bool on = body(req).value("on", true);
        server->setRefusing(on);
        HttpJson::send(res, {{"refusing", on}});
    });
}
