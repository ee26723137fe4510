// Offline and unread messages (/v2.0/sync/offline, /v2.0/sync/unread) and
// their control routes.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;
using Req = httplib::Request;
using Res = httplib::Response;

namespace {

// One instance is shared by the api and control routes through a shared_ptr; every read or write
// of the three maps holds lock.
struct Queues
{
    std::mutex lock;
    // uid -> Base64 elements waiting for the next offline pull.
    std::map<std::string, std::vector<std::string>> offline;
    // uid -> the next offline answer's exact text (replaces the array once).
    std::map<std::string, std::string> raw;
    // uid -> "count" as set (string or number; a null leaves the key out).
    std::map<std::string, json> unread;
};

// Standard Base64 with '=' padding: whole 3-byte groups first, then a 1- or 2-byte rest. For
// example, "ab" packs to 0x616200 and encodes as "YWI=".
std::string base64(const std::string &bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Control refusals carry HTTP status 400 and errcode 400.
void badControl(Res &res, const std::string &message)
{
    HttpJson::send(res, {{"errcode", 400}, {"message", message}}, 400);
}

// An empty body counts as {}. On a malformed or non-object body, the 400 answer has already been
// written by the time nullopt is returned.
std::optional<json> controlBody(const Req &req, Res &res)
{
    json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        badControl(res, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// A message as the push server would send its text: the object's JSON, or
// (quoted) that text again as a JSON string with escaped quotes.
std::string messageText(const json &message, bool quoted)
{
    // A string message is taken as the text itself, not dumped, so "hi" stays hi. With quoted, the
    // object {"a":1} becomes the JSON string "{\"a\":1}".
    const std::string text = message.is_string() ? message.get<std::string>() : message.dump();
    return quoted ? json(text).dump() : text;
}

} // namespace

void installMessageApi(SimServer &api, SimServer &control, SimContext &ctx)
{
    // Each lambda captures the shared_ptr by value, so the queues live as long as any route does.
    auto queues = std::make_shared<Queues>();

    // Handed out once: the queue is emptied by the answer.
    api.get("/v2.0/sync/offline", [&ctx, queues](const Req &req, Res &res) {
        const std::string uid = HttpJson::param(req, "uid");
        if (!ApiCommon::requireSameUser(ctx, req, res, uid))
            return;
        std::lock_guard<std::mutex> guard(queues->lock);
        // A raw answer takes precedence and is used once; queued offline elements stay for the
        // following pull.
        const auto raw = queues->raw.find(uid);
        if (raw != queues->raw.end()) {
            res.set_content(raw->second, "application/json; charset=utf-8");
            queues->raw.erase(raw);
            return;
        }
        json items = json::array();
        // operator[] creates an empty entry for an unknown uid, which is erased at once, so such a
        // uid gets [].
        for (const std::string &element : queues->offline[uid])
            items.push_back(element);
        queues->offline.erase(uid);
        HttpJson::send(res, items);
    });

    api.get("/v2.0/sync/unread", [&ctx, queues](const Req &req, Res &res) {
        const std::string uid = HttpJson::param(req, "uid");
        if (!ApiCommon::requireSameUser(ctx, req, res, uid))
            return;
        json j = HttpJson::envelope(0);
        std::lock_guard<std::mutex> guard(queues->lock);
        const auto it = queues->unread.find(uid);
        // With nothing set, count is the string "0"; a count set to null leaves the key out of the
        // answer.
        const json count = it == queues->unread.end() ? json("0") : it->second;
        if (!count.is_null())
            j["count"] = count;
        HttpJson::send(res, j);
    });

    control.post("/offline", [queues](const Req &req, Res &res) {
        const auto body = controlBody(req, res);
        if (!body)
            return;
        const std::string uid = HttpJson::idText(body->value("uid", json()));
        if (uid.empty())
            return badControl(res, "give \"uid\"");
        const bool quoted = body->value("quoted", false);
        std::lock_guard<std::mutex> guard(queues->lock);
        // raw and messages may come in one call; raw is stored first, and the messages still join
        // the offline queue.
        if (body->contains("raw")) {
            if (!(*body)["raw"].is_string())
                return badControl(res, "\"raw\" must be a string");
            queues->raw[uid] = (*body)["raw"].get<std::string>();
        }
        for (const json &message : body->value("messages", json::array()))
            queues->offline[uid].push_back(base64(messageText(message, quoted)));
        json j = HttpJson::envelope(0);
        // queued is the uid's total waiting count, not just what this call added.
        j["queued"] = queues->offline[uid].size();
        HttpJson::send(res, j);
    });

    control.post("/unread", [queues](const Req &req, Res &res) {
        const auto body = controlBody(req, res);
        if (!body)
            return;
        const std::string uid = HttpJson::idText(body->value("uid", json()));
        if (uid.empty() || !body->contains("count"))
            return badControl(res, "give \"uid\" and \"count\"");
        std::lock_guard<std::mutex> guard(queues->lock);
        // The count is kept as whatever JSON was given and sent back unchanged.
        queues->unread[uid] = (*body)["count"];
        HttpJson::send(res, HttpJson::envelope(0));
    });

    // The push server's own /push/send does the same with more knobs.
    control.post("/push", [&ctx](const Req &req, Res &res) {
        const auto body = controlBody(req, res);
        if (!body)
            return;
        if (!body->contains("message") || !(*body)["message"].is_object())
            return badControl(res, "give \"uid\" and \"message\" (object)");
        // With no pushToUid set, the request is still answered as accepted; the uid itself is not
        // checked here.
        if (ctx.pushToUid)
            ctx.pushToUid(HttpJson::idText(body->value("uid", json())), (*body)["message"]);
        HttpJson::send(res, HttpJson::envelope(0));
    });
}
