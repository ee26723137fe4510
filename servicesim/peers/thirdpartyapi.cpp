// The WeChat and QQ sign-in: stand-ins of the two third parties on the
// static host (a foreign origin to the API host), the service's pages that
// the sign-in ends on, the phone binding and registration REST calls, and
// their control routes. Documented in servicesim/README.md.
//
// A sign-in session is one QR page shown by a client. Tests drive it through
// the control interface (scan, confirm, expire, cancel, forge); the page
// polls its state and, once confirmed, sends the top window to the
// redirect_uri with a one-time code, which the service's page redeems.
#include <httplib.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// authCode answers -4 when the same phone asks again within this many seconds of its last issued
// code.
constexpr int64_t kAuthCodeInterval = 60;  // seconds between two codes for one phone
// register rejects a code older than this with -6. For example, a code issued at 1000 is accepted
// through 1300 and rejected at 1301, because the test is "> 300".
constexpr int64_t kAuthCodeValidity = 300; // seconds a code stays valid

// One load of a sign-in page. A new Session is added on every qrconnect or authorize request,
// including invalid ones, and none is ever removed.
struct Session
{
    std::string id;
    std::string kind;   // "wx" or "qq"
    std::string purpose; // QQ: login, bind, unbind; WeChat: from the redirect_uri
    // The decoded query parameters and the raw query text are both kept, so tests can inspect
    // exactly what the client sent.
    std::map<std::string, std::string> params;
    std::string rawQuery;
    std::vector<std::string> cookies; // Cookie headers seen on its page and polls
    // Besides the listed states, the handlers also set "invalid" when a page request is refused.
    std::string state = "waiting";    // waiting, scanned, confirmed, expired, cancelled, forged
    // The outside identity, set by a scan or confirm action. It is copied into the code record on
    // confirm.
    std::string identity;
    // The one-time code made by the confirm action. Poll answers put it into the redirect.
    std::string code;
    std::optional<int> ret;
    std::optional<std::string> result;
    // What the page passes to the bridge once the state is "forged". They default to ret 2 and an
    // empty result.
    int forgeRet = 2;
    std::string forgeResult;
};

// What a confirmed code carries to the service page. ret and result, when set, replace the values
// that servicePage would compute.
struct CodeRecord
{
    std::string kind;
    std::string identity;
    std::string session;
    // Set on the first redeem, so the same code fails a second time.
    bool used = false;
    std::optional<int> ret;
    std::optional<std::string> result;
};

struct AuthCode
{
    std::string code;
    int64_t issuedAt = 0;
};

struct ThirdParty
{
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> identities; // kind, id
    std::vector<Session> sessions;
    std::map<std::string, CodeRecord> codes;
    std::map<std::string, AuthCode> authCodes; // by phone
    // Consumed by the first authCode request that reaches it, then reset to 0.
    int failNext = 0;                          // errcode of the next code request, 0: none

    Session *session(const std::string &id)
    {
        // "latest" names the newest session, so a test can act on it without knowing its id.
        if (id == "latest")
            return sessions.empty() ? nullptr : &sessions.back();
        for (auto &s : sessions)
            if (s.id == id)
                return &s;
        return nullptr;
    }
};

const char *const kAppId = "wx-sim-appid";

std::string apiOrigin(SimContext &ctx) { return "https://localhost:" + std::to_string(ctx.ports["api"]); }
std::string staticOrigin(SimContext &ctx) { return "https://localhost:" + std::to_string(ctx.ports["static"]); }

// A JSON value as a JavaScript literal inside a <script> element.
std::string jsLiteral(const json &value)
{
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<')
            out += "\\u003c";
        else
            out += text[i];
    }
    return out;
}

std::string percentEncode(const std::string &s)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Only the unreserved characters are kept, and every other byte becomes %XX in upper-case
        // hex. For example, "a b/" becomes "a%20b%2F".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void badRequest(Res &res, const std::string &message)
{
    HttpJson::send(res, {{"errcode", 400}, {"message", message}}, 400);
}

bool bodyJson(const Req &req, Res &res, json *out)
{
    *out = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
    if (out->is_discarded() || !out->is_object()) {
        badRequest(res, "the body must be a JSON object");
        return false;
    }
    return true;
}

// "black" is the widget's style for dark pages: light text on the host
// page's own background.
std::string html(const std::string &title, const std::string &body, bool black = false)
{
    const std::string colours = black ? "color:#fff;background:transparent" : "color:#333;background:#fff";
    // The title is escaped, but body is inserted as it stands, so callers must build it from safe
    // markup.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HttpJson::escapeMarkup(title)
           + "</title><style>body{margin:0;font:14px sans-serif;text-align:center;" + colours
           + "}#qr{margin:24px auto 12px;width:220px;height:220px;border:6px solid #fff}"
             "#msg{font-size:16px;margin-top:8px}</style></head><body>"
           + body + "</body></html>";
}

// A QR-like picture drawn from the session id, so two sessions look
// different on a screenshot.
std::string qrSvg(const std::string &seed)
{
    // Seeds the picture from std::hash of the id. The pattern is the same for the same id within
    // one run.
    const size_t h = std::hash<std::string>()(seed);
    std::string svg = "<svg id=\"qr\" viewBox=\"0 0 21 21\" xmlns=\"http://www.w3.org/2000/svg\" "
                      "shape-rendering=\"crispEdges\"><rect width=\"21\" height=\"21\" fill=\"#fff\"/>";
    auto finder = [&svg](int x, int y) {
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y)
               + "\" width=\"7\" height=\"7\" fill=\"#000\"/><rect x=\"" + std::to_string(x + 1) + "\" y=\""
               + std::to_string(y + 1) + "\" width=\"5\" height=\"5\" fill=\"#fff\"/><rect x=\""
               + std::to_string(x + 2) + "\" y=\"" + std::to_string(y + 2)
               + "\" width=\"3\" height=\"3\" fill=\"#000\"/>";
    };
    // Three 7×7 nested squares at the top-left, top-right and bottom-left corners.
    finder(0, 0);
    finder(14, 0);
    finder(0, 14);
    size_t bits = h;
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            // Skips the 8×8 corner zones, which hold each square plus a one-cell gap, so the
            // random cells never overlap them.
            if ((x < 8 && y < 8) || (x > 12 && y < 8) || (x < 8 && y > 12))
                continue;
            // Every remaining cell advances the state once and draws one bit from it, so the
            // picture depends only on the seed.
            bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
            if ((bits >> 33) & 1)
                svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y)
                       + "\" width=\"1\" height=\"1\" fill=\"#000\"/>";
        }
    }
    return svg + "</svg>";
}

// The QR page of a session: it polls its state and acts on it.
std::string qrPage(const std::string &title, const std::string &sessionId, bool black = false)
{
    // The script polls every 250 ms, or 500 ms after a failed fetch, sending cookies so poll can
    // record them. "confirmed" moves the top window to the redirect. "cancelled" reloads the page,
    // which creates a new session. "forged" calls the bridge, or without one navigates to
    // /thirdparty/forge.
    return html(title, "<div id=\"title\">" + HttpJson::escapeMarkup(title) + "</div>" + qrSvg(sessionId)
                           + "<div id=\"msg\">请使用手机扫描二维码</div><script>"
                             "var sid=" + jsLiteral(sessionId) + ";"
                             "function tick(){fetch('/thirdparty/poll?session='+encodeURIComponent(sid),"
                             "{credentials:'include'}).then(function(r){return r.json();}).then(function(s){"
                             "var m=document.getElementById('msg');"
                             "if(s.state==='scanned'){m.textContent='扫描成功';}"
                             "else if(s.state==='confirmed'){window.top.location.href=s.redirect;return;}"
                             "else if(s.state==='expired'){m.textContent='二维码已失效';return;}"
                             "else if(s.state==='cancelled'){window.location.reload();return;}"
                             "else if(s.state==='forged'){forge(s.ret,s.result);return;}"
                             "setTimeout(tick,250);}).catch(function(){setTimeout(tick,500);});}"
                             "function forge(ret,result){"
                             "if(typeof QWebChannel!=='undefined'&&window.qt&&qt.webChannelTransport){"
                             "new QWebChannel(qt.webChannelTransport,function(c){c.objects.content.Accept(ret,result);});}"
                             "else{window.top.location.href='/thirdparty/forge?ret='+ret+'&result='+encodeURIComponent(result);}}"
                             "tick();</script>",
                black);
}

std::string sessionCookies(const Req &req)
{
    // The Cookie header is recorded as one string; an empty string means none was sent.
    return req.has_header("Cookie") ? req.get_header_value("Cookie") : std::string();
}

Session &newSession(ThirdParty &tp, const Req &req, const std::string &kind)
{
    Session s;
    s.id = HttpJson::randomHex(8);
    s.kind = kind;
    for (const auto &p : req.params)
        s.params[p.first] = p.second;
    // The raw query is the undecoded text after the first '?' of the target.
    const size_t q = req.target.find('?');
    s.rawQuery = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    const std::string cookie = sessionCookies(req);
    if (!cookie.empty())
        s.cookies.push_back(cookie);
    tp.sessions.push_back(std::move(s));
    // The reference points into the vector and is valid only until the next push_back. Callers use
    // it while holding the mutex, before any other session is added.
    return tp.sessions.back();
}

bool redirectOnApiHost(SimContext &ctx, const std::string &redirect)
{
    const std::string origin = apiOrigin(ctx) + "/";
    return redirect.compare(0, origin.size(), origin) == 0;
}

json sessionJson(const Session &s)
{
    return json{{"session", s.id}, {"kind", s.kind}, {"purpose", s.purpose}, {"params", s.params},
                {"rawQuery", s.rawQuery}, {"cookies", s.cookies}, {"state", s.state}, {"identity", s.identity}, {"code", s.code}};
}

// ---- the third parties on the static host --------------------------------

void installStandIns(SimServer &web, SimContext &ctx, std::shared_ptr<ThirdParty> tp)
{
    web.get("/thirdparty/wx/wxLogin.js", [&ctx](const Req &, Res &res) {
        const std::string origin = staticOrigin(ctx);
        const std::string js =
            "(function(){window.WxLogin=function(a){"
            "var keys=['appid','scope','redirect_uri','state','style','href'];"
            "var q=keys.map(function(k){return k+'='+(a[k]===undefined?'':a[k]);}).join('&');"
            "var f=document.createElement('iframe');"
            "f.src=" + jsLiteral(origin + "/thirdparty/wx/qrconnect?") + "+q;"
            "f.setAttribute('sandbox','allow-scripts allow-same-origin allow-top-navigation');"
            "f.setAttribute('frameborder','0');f.setAttribute('scrolling','no');"
            "f.width='300px';f.height='400px';"
            "var box=document.getElementById(a.id);if(box){box.innerHTML='';box.appendChild(f);}};})();";
        res.set_content(js, "application/javascript");
    });

    web.get("/thirdparty/wx/qrconnect", [&ctx, tp](const Req &req, Res &res) {
        std::lock_guard<std::mutex> lock(tp->mutex);
        Session &s = newSession(*tp, req, "wx");
        const std::string redirect = HttpJson::param(req, "redirect_uri");
        // Cuts off as many characters as the API origin has, without checking that they match. The
        // purpose is therefore set even for sessions the check below marks invalid.
        const std::string path = redirect.substr(std::min(redirect.size(), apiOrigin(ctx).size()));
        // rfind(prefix, 0) == 0 tests whether path starts with prefix.
        s.purpose = path.rfind("/v2.0/unAuth/processWXLogin", 0) == 0 ? "login"
                    : path.rfind("/v2.0/unAuth/getWXUnionid", 0) == 0 ? "bind"
                    : path.rfind("/v2.0/unAuth/unbindWXLogin", 0) == 0 ? "unbind"
                                                                        : "";
        // WeChat needs the exact appid, scope snsapi_login and a redirect on the API host. QQ
        // below checks only the redirect.
        if (HttpJson::param(req, "appid") != kAppId || HttpJson::param(req, "scope") != "snsapi_login"
            || !redirectOnApiHost(ctx, redirect)) {
            // The refused session stays in the list with state "invalid", so tests can see what
            // the client asked for.
            s.state = "invalid";
            res.set_content(html("微信登录", "<div id=\"msg\">参数错误</div>"), "text/html; charset=utf-8");
            return;
        }
        res.set_content(qrPage("微信登录", s.id, HttpJson::param(req, "style") == "black"), "text/html; charset=utf-8");
    });

    web.get("/thirdparty/qq/authorize", [&ctx, tp](const Req &req, Res &res) {
        std::lock_guard<std::mutex> lock(tp->mutex);
        Session &s = newSession(*tp, req, "qq");
        s.purpose = HttpJson::param(req, "purpose");
        if (!redirectOnApiHost(ctx, HttpJson::param(req, "redirect_uri"))) {
            s.state = "invalid";
            res.set_content(html("QQ登录", "<div id=\"msg\">参数错误</div>"), "text/html; charset=utf-8");
            return;
        }
        res.set_content(qrPage("QQ登录", s.id), "text/html; charset=utf-8");
    });

    web.get("/thirdparty/poll", [tp](const Req &req, Res &res) {
        std::lock_guard<std::mutex> lock(tp->mutex);
        Session *s = tp->session(HttpJson::param(req, "session"));
        // "latest" would resolve to the newest session, but the id comparison then fails. A page
        // can only poll its own exact id.
        if (!s || s->id != HttpJson::param(req, "session"))
            return badRequest(res, "unknown session");
        const std::string cookie = sessionCookies(req);
        if (!cookie.empty())
            s->cookies.push_back(cookie);
        json j{{"state", s->state}};
        if (s->state == "confirmed") {
            const std::string redirect = s->params.count("redirect_uri") ? s->params["redirect_uri"] : "";
            // Joins with '?' or '&' depending on whether the redirect already has a query. Neither
            // the code nor the state is percent-encoded here.
            j["redirect"] = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + s->code
                            + "&state=" + (s->params.count("state") ? s->params["state"] : "");
            // The third party remembers the confirmed user in its own cookie.
            res.set_header("Set-Cookie", "tpsession=" + s->id + "; Path=/; Secure; SameSite=None");
        } else if (s->state == "forged") {
            j["ret"] = s->forgeRet;
            j["result"] = s->forgeResult;
        }
        HttpJson::send(res, j);
    });

    // A page of the third party's own site calling the bridge: the client
    // must ignore it.
    web.get("/thirdparty/forge", [](const Req &req, Res &res) {
        // A ret that does not parse leaves 0. stoi also accepts leading digits, so "3x" gives 3.
        const std::string ret = HttpJson::param(req, "ret");
        const std::string result = HttpJson::param(req, "result");
        int retValue = 0;
        try {
            retValue = std::stoi(ret);
        } catch (...) {
        }
        // ret goes in as a formatted integer and result as a JavaScript string literal, so neither
        // can end the script.
        res.set_content(html("forge", "<div id=\"msg\">forge</div>"
                                      "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>"
                                      "window.addEventListener('load',function(){"
                                      "if(typeof QWebChannel!=='undefined'&&window.qt&&qt.webChannelTransport)"
                                      "new QWebChannel(qt.webChannelTransport,function(c){c.objects.content.Accept("
                                          + std::to_string(retValue) + "," + jsLiteral(result) + ");});});</script>"),
                        "text/html; charset=utf-8");
    });
}

// ---- the service's pages on the API host ---------------------------------

std::string acceptPage(int ret, const std::string &result)
{
    // Calls Accept on load with ret as a number and result as a string literal. It runs only in a
    // host that provides qt.webChannelTransport.
    return html("澜绘", "<div id=\"msg\">正在处理…</div>"
                        "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>"
                        "function send(){new QWebChannel(qt.webChannelTransport,function(c){c.objects.content.Accept("
                        + std::to_string(ret) + "," + jsLiteral(result)
                        + ");});}"
                          "if(document.readyState==='complete')send();else window.addEventListener('load',send);"
                          "</script>");
}

std::string errorPage()
{
    return html("澜绘", "<div id=\"msg\">授权已失效，请重新扫码</div>");
}

// Redeems a code once. Empty when unknown or used.
std::optional<CodeRecord> redeem(ThirdParty &tp, const std::string &kind, const std::string &code)
{
    // redeem takes the mutex itself, so callers must not already hold it.
    std::lock_guard<std::mutex> lock(tp.mutex);
    auto it = tp.codes.find(code);
    // The code must exist, be unused, be non-empty and match the kind. A WeChat code presented at
    // a QQ callback is refused.
    if (code.empty() || it == tp.codes.end() || it->second.used || it->second.kind != kind)
        return std::nullopt;
    // The code is spent before the account lookup in servicePage. The caller receives a copy of
    // the record.
    it->second.used = true;
    return it->second;
}

void servicePage(SimContext &ctx, ThirdParty &tp, const std::string &kind, const std::string &purpose,
                 const Req &req, Res &res)
{
    const auto record = redeem(tp, kind, HttpJson::param(req, "code"));
    if (!record) {
        res.set_content(errorPage(), "text/html; charset=utf-8");
        return;
    }
    const int64_t now = ctx.clock.now();
    int ret = 1;
    json result = json::object();
    ctx.state.locked([&](SimState::Data &d) {
        Account *bound = nullptr;
        // The last matching account wins. An empty identity matches none, so bound stays null.
        for (auto &a : d.accounts) {
            const std::string &id = kind == "wx" ? a.second.wxunionid : a.second.qqopenid;
            if (!record->identity.empty() && id == record->identity)
                bound = &a.second;
        }
        // A login with a bound account gives ret 2 and a fresh token. A login with no bound
        // account, and every bind, fall to the last branch with ret 1 and thirdLoginId. An unbind
        // clears the bound id and answers errcode 0 even when nothing was bound.
        if (purpose == "login" && bound) {
            ret = 2;
            bound->lastLogin = now;
            result = HttpJson::envelope(0);
            result["token"] = d.issueToken(bound->uid);
            result["uid"] = bound->uid;
            result["syncid"] = std::to_string(bound->syncid);
            result["currentTime"] = now;
        } else if (purpose == "unbind") {
            if (bound)
                (kind == "wx" ? bound->wxunionid : bound->qqopenid).clear();
            result["errcode"] = 0;
        } else {
            result["thirdLoginId"] = record->identity;
        }
    });
    // A ret or result stored at confirm replaces the computed answer, but the changes already made
    // above, such as an issued token or a cleared id, still stand.
    if (record->ret)
        ret = *record->ret;
    const std::string text = record->result ? *record->result : result.dump();
    // The service's own session cookie, so tests can see whether a later
    // sign-in window sends it back.
    res.set_header("Set-Cookie", "svcsession=" + HttpJson::randomHex(8) + "; Path=/; Secure");
    res.set_content(acceptPage(ret, text), "text/html; charset=utf-8");
}

void installServicePages(SimServer &api, SimContext &ctx, std::shared_ptr<ThirdParty> tp)
{
    // kind and purpose are string literals, so the captured pointers stay valid for the server's
    // lifetime.
    const auto page = [&ctx, tp](const char *kind, const char *purpose) {
        return [&ctx, tp, kind, purpose](const Req &req, Res &res) { servicePage(ctx, *tp, kind, purpose, req, res); };
    };
    api.get("/v2.0/unAuth/processWXLogin", page("wx", "login"));
    api.get("/v2.0/unAuth/getWXUnionid", page("wx", "bind"));
    api.get("/v2.0/unAuth/unbindWXLogin", page("wx", "unbind"));
    api.get("/v2.0/unAuth/qqLoginCallback", page("qq", "login"));
    api.get("/v2.0/unAuth/qqBindCallback", page("qq", "bind"));
    api.get("/v2.0/unAuth/qqUnbindCallback", page("qq", "unbind"));

    const auto toQq = [&ctx](const char *purpose, const char *callback) {
        return [&ctx, purpose, callback](const Req &, Res &res) {
            const std::string redirect = apiOrigin(ctx) + callback;
            res.set_redirect(staticOrigin(ctx) + "/thirdparty/qq/authorize?purpose=" + purpose
                                 + "&redirect_uri=" + percentEncode(redirect) + "&state=",
                             302);
        };
    };
    api.get("/v2.0/unAuth/ThirdLogin", toQq("login", "/v2.0/unAuth/qqLoginCallback"));
    api.get("/v2.0/unAuth/getThirdLoginId", toQq("bind", "/v2.0/unAuth/qqBindCallback"));
    api.get("/v2.0/unAuth/unbindThirdLogin", toQq("unbind", "/v2.0/unAuth/qqUnbindCallback"));

    api.get("/html/static/wx.css", [](const Req &, Res &res) {
        res.set_content(".impowerBox .qrcode{width:200px;border:1px solid #e2e2e2}"
                        ".impowerBox .title{display:none}body{background:#fff}",
                        "text/css");
    });
}

// ---- REST ------------------------------------------------------------------

bool elevenDigits(const std::string &phone)
{
    // Exactly 11 ASCII digits, so "+8613..." or a phone with spaces fails.
    if (phone.size() != 11)
        return false;
    for (char c : phone)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Gives the same fields as the login branch of servicePage.
json loginAnswer(SimState::Data &d, Account &a, int64_t now)
{
    a.lastLogin = now;
    json j = HttpJson::envelope(0);
    j["token"] = d.issueToken(a.uid);
    j["uid"] = a.uid;
    j["syncid"] = std::to_string(a.syncid);
    j["currentTime"] = now;
    return j;
}

// from "1" means the QQ id; any other value means the WeChat id, and callers check for "0" or "1"
// first. The id is cleared from every account, including a, before it is set on a.
void bindIdentity(SimState::Data &d, Account &a, const std::string &from, const std::string &openid)
{
    // One outside account is bound to one service account at most.
    for (auto &other : d.accounts) {
        std::string &id = from == "1" ? other.second.qqopenid : other.second.wxunionid;
        if (id == openid)
            id.clear();
    }
    (from == "1" ? a.qqopenid : a.wxunionid) = openid;
}

json errorJson(int code)
{
    return HttpJson::envelope(code);
}

void installRest(SimServer &api, SimContext &ctx, std::shared_ptr<ThirdParty> tp)
{
    api.post("/v2.0/bindWithPhone", [&ctx](const Req &req, Res &res) {
        const auto me = ApiCommon::requireLogin(ctx, req, res);
        if (!me)
            return;
        const std::string uid = HttpJson::param(req, "uid");
        const std::string from = HttpJson::param(req, "from");
        const std::string openid = HttpJson::param(req, "openid");
        // The uid in the query must be the logged-in user's, or the answer is Forbidden.
        if (uid != *me)
            return HttpJson::sendError(res, ApiError::Forbidden, "无权访问该用户");
        if ((from != "0" && from != "1") || openid.empty())
            return HttpJson::sendError(res, ApiError::BadValue, "参数错误");
        ctx.state.locked([&](SimState::Data &d) { bindIdentity(d, *d.accountByUid(uid), from, openid); });
        HttpJson::send(res, HttpJson::envelope(0));
    });

    api.get("/v2.0/unAuth/phone/isExist", [&ctx](const Req &req, Res &res) {
        const std::string phone = HttpJson::param(req, "phone");
        // Errcodes are negative numbers chosen per route, so one number can mean different things
        // on different routes: -4 is a rate limit here but a missing password in register.
        if (phone.empty())
            return HttpJson::send(res, errorJson(-1));
        const bool exists = ctx.state.locked([&](SimState::Data &d) { return d.accountByPhone(phone) != nullptr; });
        json j = HttpJson::envelope(0);
        j["isPhoneExist"] = exists ? 1 : 0;
        HttpJson::send(res, j);
    });

    api.post("/v2.0/unAuth/authCode", [&ctx, tp](const Req &req, Res &res) {
        const std::string phone = HttpJson::param(req, "phone");
        const int64_t now = ctx.clock.now();
        // Locked before the checks, so the rate-limit read, failNext and the new code are handled
        // as one step.
        std::lock_guard<std::mutex> lock(tp->mutex);
        if (phone.empty())
            return HttpJson::send(res, errorJson(-1));
        if (!elevenDigits(phone))
            return HttpJson::send(res, errorJson(-5));
        auto it = tp->authCodes.find(phone);
        // Example: a code issued at 100 makes a request at 159 fail with -4, while one at 160 is
        // allowed.
        if (it != tp->authCodes.end() && now - it->second.issuedAt < kAuthCodeInterval)
            return HttpJson::send(res, errorJson(-4));
        // Checked after validation and the rate limit, so a bad phone does not consume it. A
        // forced failure records no code, so no rate limit starts.
        if (tp->failNext != 0) {
            const int code = tp->failNext;
            tp->failNext = 0;
            return HttpJson::send(res, errorJson(code));
        }
        AuthCode code;
        // Six digits in 100000..999999. Any earlier code for the phone is replaced.
        code.code = std::to_string(100000 + std::hash<std::string>()(HttpJson::randomHex(8)) % 900000);
        code.issuedAt = now;
        tp->authCodes[phone] = code;
        HttpJson::send(res, HttpJson::envelope(0));
    });

    api.post("/v2.0/unAuth/bindWithPhone", [&ctx](const Req &req, Res &res) {
        const std::string phone = HttpJson::param(req, "phone");
        const std::string from = HttpJson::param(req, "from");
        const std::string openid = HttpJson::param(req, "openid");
        const std::string password = HttpJson::param(req, "password");
        const int64_t now = ctx.clock.now();
        if (phone.empty())
            return HttpJson::send(res, errorJson(-1));
        if (!elevenDigits(phone))
            return HttpJson::send(res, errorJson(-2));
        if ((from != "0" && from != "1") || openid.empty())
            return HttpJson::send(res, errorJson(ApiError::BadValue));
        const json answer = ctx.state.locked([&](SimState::Data &d) {
            // An unknown phone gives -3 and a wrong password -10. Otherwise the identity is bound
            // and the account logged in, in one locked step.
            Account *a = d.accountByPhone(phone);
            if (!a)
                return errorJson(-3);
            if (a->password != password)
                return errorJson(-10);
            bindIdentity(d, *a, from, openid);
            return loginAnswer(d, *a, now);
        });
        HttpJson::send(res, answer);
    });

    api.post("/v2.0/unAuth/register", [&ctx, tp](const Req &req, Res &res) {
        const std::string phone = HttpJson::param(req, "phone");
        const std::string from = HttpJson::param(req, "from");
        const std::string openid = HttpJson::param(req, "openid");
        const std::string password = HttpJson::param(req, "password");
        const std::string authcode = HttpJson::param(req, "authcode");
        const int64_t now = ctx.clock.now();
        if (phone.empty())
            return HttpJson::send(res, errorJson(-1));
        if (!elevenDigits(phone))
            return HttpJson::send(res, errorJson(-2));
        // The checks run in this order, so the first failing one picks the errcode. For example, a
        // known phone with no password answers -3.
        if (ctx.state.locked([&](SimState::Data &d) { return d.accountByPhone(phone) != nullptr; }))
            return HttpJson::send(res, errorJson(-3));
        if (password.empty())
            return HttpJson::send(res, errorJson(-4));
        if (authcode.empty())
            return HttpJson::send(res, errorJson(-5));
        if ((from != "0" && from != "1") || openid.empty())
            return HttpJson::send(res, errorJson(ApiError::BadValue));
        {
            std::lock_guard<std::mutex> lock(tp->mutex);
            auto it = tp->authCodes.find(phone);
            // A wrong or absent code gives -7 and leaves the stored code in place. A code that
            // matches but is too old gives -6.
            if (it == tp->authCodes.end() || it->second.code != authcode)
                return HttpJson::send(res, errorJson(-7));
            if (now - it->second.issuedAt > kAuthCodeValidity)
                return HttpJson::send(res, errorJson(-6));
            // Erased before the account is created, so the code cannot be reused even if
            // addAccount then fails.
            tp->authCodes.erase(it);
        }
        const json answer = ctx.state.locked([&](SimState::Data &d) {
            Account a;
            a.phone = phone;
            a.password = password;
            // A new account's nickname starts as its phone.
            a.nickname = phone;
            a.regdate = now;
            const std::string uid = d.addAccount(a);
            // addAccount's empty uid is answered with the same -3 as a known phone.
            if (uid.empty())
                return errorJson(-3);
            Account *added = d.accountByUid(uid);
            bindIdentity(d, *added, from, openid);
            return loginAnswer(d, *added, now);
        });
        HttpJson::send(res, answer);
    });
}

// ---- control ---------------------------------------------------------------

void installControl(SimServer &control, SimContext &ctx, std::shared_ptr<ThirdParty> tp)
{
    // Registers an outside identity and, when a uid is given, binds it to that account. The id is
    // first cleared from every account, so with no uid it ends up bound to none.
    control.post("/thirdparty/identities", [&ctx, tp](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        const std::string kind = body.value("kind", std::string());
        const std::string id = body.value("id", std::string());
        const std::string uid = body.value("uid", std::string());
        if ((kind != "wx" && kind != "qq") || id.empty())
            return badRequest(res, "kind (wx, qq) and id are required");
        const bool ok = ctx.state.locked([&](SimState::Data &d) {
            Account *a = uid.empty() ? nullptr : d.accountByUid(uid);
            if (!uid.empty() && !a)
                return false;
            for (auto &other : d.accounts) {
                std::string &bound = kind == "qq" ? other.second.qqopenid : other.second.wxunionid;
                if (bound == id)
                    bound.clear();
            }
            if (a)
                (kind == "qq" ? a->qqopenid : a->wxunionid) = id;
            return true;
        });
        if (!ok)
            return badRequest(res, "unknown uid");
        {
            std::lock_guard<std::mutex> lock(tp->mutex);
            bool known = false;
            // A linear search, so each kind and id pair is listed once however often it is posted.
            for (const auto &i : tp->identities)
                known = known || (i.first == kind && i.second == id);
            if (!known)
                tp->identities.emplace_back(kind, id);
        }
        HttpJson::send(res, HttpJson::envelope(0));
    });

    control.get("/thirdparty/identities", [&ctx, tp](const Req &, Res &res) {
        // Copied under the tp lock and looked up later under the state lock, so the two locks
        // never nest.
        std::vector<std::pair<std::string, std::string>> identities;
        {
            std::lock_guard<std::mutex> lock(tp->mutex);
            identities = tp->identities;
        }
        json list = json::array();
        ctx.state.locked([&](SimState::Data &d) {
            for (const auto &i : identities) {
                std::string uid;
                // The last account holding the id wins; uid stays empty when none holds it.
                for (const auto &a : d.accounts)
                    if ((i.first == "qq" ? a.second.qqopenid : a.second.wxunionid) == i.second)
                        uid = a.first;
                list.push_back({{"kind", i.first}, {"id", i.second}, {"uid", uid}});
            }
        });
        json j = HttpJson::envelope(0);
        j["identities"] = list;
        HttpJson::send(res, j);
    });

    control.get("/thirdparty/sessions", [tp](const Req &, Res &res) {
        std::lock_guard<std::mutex> lock(tp->mutex);
        json list = json::array();
        for (const auto &s : tp->sessions)
            list.push_back(sessionJson(s));
        json j = HttpJson::envelope(0);
        j["sessions"] = list;
        HttpJson::send(res, j);
    });

    control.post("/thirdparty/act", [tp](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        if (!body.contains("session") || !body["session"].is_string() || !body.contains("action")
            || !body["action"].is_string())
            return badRequest(res, "session and action are required");
        // ret and result are type-checked before the lock, so the get<> calls below cannot throw
        // on a wrong type.
        if (body.contains("ret") && !body["ret"].is_number_integer())
            return badRequest(res, "ret must be an integer");
        if (body.contains("result") && !body["result"].is_string())
            return badRequest(res, "result must be a text");
        std::lock_guard<std::mutex> lock(tp->mutex);
        // Accepts "latest" as well as an exact id.
        Session *s = tp->session(body["session"].get<std::string>());
        if (!s)
            return badRequest(res, "unknown session");
        const std::string action = body["action"].get<std::string>();
        const std::string id = body.value("id", std::string());
        if (action == "scan") {
            if (!id.empty())
                s->identity = id;
            s->state = "scanned";
        } else if (action == "confirm") {
            if (!id.empty())
                s->identity = id;
            if (s->identity.empty())
                return badRequest(res, "confirm needs the id of the scanning identity");
            s->code = HttpJson::randomHex(12);
            CodeRecord code;
            code.kind = s->kind;
            code.identity = s->identity;
            code.session = s->id;
            // Stored on the code, these replace the answer that the service page would compute.
            if (body.contains("ret"))
                code.ret = body["ret"].get<int>();
            if (body.contains("result"))
                code.result = body["result"].get<std::string>();
            tp->codes[s->code] = code;
            s->state = "confirmed";
        } else if (action == "expire") {
            s->state = "expired";
        } else if (action == "cancel") {
            s->state = "cancelled";
        } else if (action == "forge") {
            // ret defaults to 2 and result to an empty string when the body leaves them out.
            s->forgeRet = body.value("ret", 2);
            s->forgeResult = body.value("result", std::string());
            s->state = "forged";
        } else {
            return badRequest(res, "unknown action");
        }
        json j = HttpJson::envelope(0);
        j["session"] = s->id;
        HttpJson::send(res, j);
    });

    // Lets a test read the code that the authCode route issued for a phone, and when it was
    // issued.
    control.get("/authcodes", [tp](const Req &req, Res &res) {
        const std::string phone = HttpJson::param(req, "phone");
        std::lock_guard<std::mutex> lock(tp->mutex);
        auto it = tp->authCodes.find(phone);
        if (it == tp->authCodes.end())
            return HttpJson::send(res, {{"errcode", 404}, {"message", "no code for this phone"}}, 404);
        json j = HttpJson::envelope(0);
        j["phone"] = phone;
        j["code"] = it->second.code;
        j["issuedAt"] = it->second.issuedAt;
        HttpJson::send(res, j);
    });

    // Arms one failure of the next code request; 0 disarms it.
    control.post("/authcodes", [tp](const Req &req, Res &res) {
        json body;
        if (!bodyJson(req, res, &body))
            return;
        if (!body.contains("failNext") || !body["failNext"].is_number_integer())
            return badRequest(res, "failNext (an integer errcode) is required");
        std::lock_guard<std::mutex> lock(tp->mutex);
        tp->failNext = body["failNext"].get<int>();
        HttpJson::send(res, HttpJson::envelope(0));
    });
}

} // namespace

std::string thirdPartyAppId() { return kAppId; }

// One ThirdParty instance is shared by the static host, the API host and the control routes, so
// sessions created on one are seen on the others.
void installThirdPartyPeer(SimServer &api, SimServer &staticHost, SimServer &control, SimContext &ctx)
{
    auto tp = std::make_shared<ThirdParty>();
    installStandIns(staticHost, ctx, tp);
    installServicePages(api, ctx, tp);
    installRest(api, ctx, tp);
    installControl(control, ctx, tp);
}
