/*
 * Runs the chat peer as a TLS WebSocket server and keeps, per uid, what arrived and what waits to
 * go out. The validate handler registers each accepted handshake as a Connection; its first
 * message either opens it for a uid or gets it closed with 4001, and later messages are stored as
 * records. Control calls change a uid's Box under the one mutex and post socket work to the
 * network thread, where flushLive sends queued texts. bind must succeed before start, and stop
 * joins the thread.
 */
#include "servicesim/peers/chatserver.h"

#define ASIO_STANDALONE
#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <deque>
#include <set>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simclock.h"

namespace {

using WsServer = websocketpp::server<websocketpp::config::asio_tls>;
using Hdl = websocketpp::connection_hdl;

// Lowercase hex of the MD5 digest: 16 bytes give 32 characters, and buf holds two digits plus the
// terminating null.
std::string md5Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

} // namespace

struct ChatServer::Impl
{
    // One accepted handshake; id counts from 1 in handshake order and names the connection for
    // /chat/close.
    struct Connection
    {
        int id = 0;
        std::string origin;
        std::string uid;   // set once the opening message checked out
        bool open = false; // the opening message was accepted
    };
    // Everything kept for one uid: openings and records are what arrived and are never emptied,
    // live holds texts waiting for an open connection, offline holds texts waiting for GET
    // /chat/offline.
    struct Box
    {
        nlohmann::json openings = nlohmann::json::array();
        nlohmann::json records = nlohmann::json::array();
        std::deque<std::string> live;
        std::vector<std::string> offline;
    };

    const SimClock &clock;
    std::string secret;
    WsServer server;
    std::thread thread;
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    mutable std::mutex mutex;
    // Keyed by the weak connection handle, which owner_less orders; an entry exists from an
    // accepted handshake until close or failure.
    std::map<Hdl, Connection, std::owner_less<Hdl>> connections;
    std::map<std::string, Box> boxes;
    // The Origin header of every handshake, refused ones included, for all uids together.
    nlohmann::json origins = nlohmann::json::array();
    int nextConnection = 1;
    // Pre-incremented before use, so the first reply's infoid is "svc900001".
    int64_t nextInfoId = 900000;

    Impl(const SimClock &c, std::string s) : clock(c), secret(std::move(s)) {}

    void sendText(Hdl hdl, const std::string &text)
    {
        websocketpp::lib::error_code ec;
        server.send(hdl, text, websocketpp::frame::opcode::text, ec);
    }

    // Sends what waits for uid to its open connections (network thread).
    void flushLive(const std::string &uid)
    {
        std::vector<Hdl> targets;
        std::deque<std::string> texts;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto &c : connections) {
                if (c.second.open && c.second.uid == uid)
                    targets.push_back(c.first);
            }
            // With no open connection the live queue is left as it is; it goes out when an opening
            // for uid arrives.
            if (targets.empty())
                return;
            // Swapping the queue out lets the sends run without the mutex; each text goes to every
            // target, in queue order.
            texts.swap(boxes[uid].live);
        }
        for (const std::string &text : texts) {
            for (const Hdl &hdl : targets)
                sendText(hdl, text);
        }
    }

    void onMessage(Hdl hdl, const std::string &payload)
    {
        nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
        std::string uid;
        bool opened = false;
        bool rejected = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = connections.find(hdl);
            if (it == connections.end())
                return;
            Connection &c = it->second;
            if (!c.open) {
                // The opening must be an object with i_type 0 and c_type 0; otherwise u, t and
                // token stay empty and valid is false.
                const bool shape = message.is_object() && message.value("i_type", -1) == 0
                                   && message.value("c_type", -1) == 0;
                const std::string u = shape ? HttpJson::idText(message.value("uid", nlohmann::json())) : std::string();
                const std::string t = shape ? HttpJson::idText(message.value("t", nlohmann::json())) : std::string();
                const std::string token = shape ? HttpJson::idText(message.value("token", nlohmann::json())) : std::string();
                const bool valid = !u.empty() && !t.empty() && token == md5Hex(u + "|" + t + "|" + secret);
                // Every opening is kept, valid or not, under the uid it claimed; a misshaped one
                // lands under the empty uid, and a payload that is not JSON is kept as its raw
                // text.
                boxes[u].openings.push_back({{"message", message.is_discarded() ? nlohmann::json(payload) : message},
                                             {"valid", valid},
                                             {"origin", c.origin},
                                             {"connection", c.id}});
                if (!valid) {
                    rejected = true;
                } else {
                    c.open = true;
                    c.uid = u;
                    opened = true;
                    uid = u;
                }
            } else {
                uid = c.uid;
                boxes[uid].records.push_back(message.is_discarded() ? nlohmann::json(payload) : message);
            }
        }
        if (rejected) {
            // Outside the lock: closing may run the close handler.
            websocketpp::lib::error_code ec;
            server.close(hdl, 4001, "bad token", ec);
            return;
        }
        if (opened) {
            // An opening gets no reply; it only releases what was queued live for uid.
            flushLive(uid);
            return;
        }
        // Only records with i_type 1 get an answer; a non-string info throws here, and the message
        // handler swallows it.
        if (message.is_object() && message.value("i_type", 0) == 1) {
            int64_t id;
            {
                std::lock_guard<std::mutex> lock(mutex);
                id = ++nextInfoId;
            }
            const std::string info = message.value("info", std::string());
            const nlohmann::json reply = {{"c_type", 1},
                                          {"i_type", 1},
                                          {"info_type", 0},
                                          {"info", "客服已收到：" + info},
                                          {"infoid", "svc" + std::to_string(id)},
                                          {"sendtime", clock.now()},
                                          {"touid", uid},
                                          {"uid", uid}};
            sendText(hdl, reply.dump());
        }
    }
};

ChatServer::ChatServer(const SimClock &clock, std::string secret)
    : m_impl(std::make_unique<Impl>(clock, std::move(secret)))
{
}

ChatServer::~ChatServer() { stop(); }

std::string ChatServer::signature(const std::string &uid, const std::string &t) const
{
    return md5Hex(uid + "|" + t + "|" + m_impl->secret);
}

bool ChatServer::bind(X509 *cert, EVP_PKEY *key, std::string *error)
{
    Impl &d = *m_impl;
    d.cert = cert;
    d.key = key;
    d.server.clear_access_channels(websocketpp::log::alevel::all);
    d.server.clear_error_channels(websocketpp::log::elevel::all);
    websocketpp::lib::error_code ec;
    d.server.init_asio(ec);
    if (ec) {
        *error = "chat server: " + ec.message();
        return false;
    }
    d.server.set_reuse_addr(true);
    d.server.set_tls_init_handler([&d](Hdl) {
        // Each connection gets its own context, TLS 1.2 or newer, with the stored certificate and
        // key.
        auto ctx = websocketpp::lib::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        SSL_CTX *native = ctx->native_handle();
        SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
        SSL_CTX_use_certificate(native, d.cert);
        SSL_CTX_use_PrivateKey(native, d.key);
        return ctx;
    });
    d.server.set_validate_handler([this, &d](Hdl hdl) {
        WsServer::connection_ptr con = d.server.get_con_from_hdl(hdl);
        const std::string origin = con->get_request_header("Origin");
        std::lock_guard<std::mutex> lock(d.mutex);
        // The origin is logged before the decision, so /chat/received shows refused attempts too.
        d.origins.push_back(origin);
        // Refused while refusing is on, for any path other than /ws, or for any Origin other than
        // "qrc:"; accepted connections start out not open.
        if (m_refusing || con->get_resource() != "/ws" || origin != "qrc:")
            return false;
        Impl::Connection c;
        c.id = d.nextConnection++;
        c.origin = origin;
        d.connections[hdl] = c;
        return true;
    });
    d.server.set_message_handler([&d](Hdl hdl, WsServer::message_ptr msg) {
        // A field of an unexpected type must not end the simulator.
        try {
            d.onMessage(hdl, msg->get_payload());
        } catch (const std::exception &) {
        }
    });
    // A closed or failed connection leaves the map, so later control calls no longer count or
    // target it.
    const auto forget = [&d](Hdl hdl) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.connections.erase(hdl);
    };
    d.server.set_close_handler(forget);
    d.server.set_fail_handler(forget);
    d.server.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (ec) {
        *error = "chat server: " + ec.message();
        return false;
    }
    const auto endpoint = d.server.get_local_endpoint(ec);
    if (ec) {
        *error = "chat server: " + ec.message();
        return false;
    }
    m_port = endpoint.port();
    return true;
}

void ChatServer::start()
{
    Impl &d = *m_impl;
    d.server.start_accept();
    // run() serves the io loop on this thread until stop(); the captured Impl reference stays
    // usable because m_impl lives as long as the ChatServer.
    d.thread = std::thread([&d] { d.server.run(); });
}

void ChatServer::stop()
{
    Impl &d = *m_impl;
    if (!d.thread.joinable())
        return;
    d.server.stop();
    d.thread.join();
}

int ChatServer::addRecords(const std::string &uid, const nlohmann::json &records, bool offline)
{
    Impl &d = *m_impl;
    int live = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        Impl::Box &box = d.boxes[uid];
        for (const auto &record : records) {
            // String records are kept as they are, anything else as its JSON text.
            const std::string text = record.is_string() ? record.get<std::string>() : record.dump();
            if (offline)
                box.offline.push_back(text);
            else
                box.live.push_back(text);
        }
        if (!offline) {
            for (const auto &c : d.connections) {
                if (c.second.open && c.second.uid == uid)
                    ++live;
            }
        }
    }
    // Sending is posted to the network thread; uid is captured by value because this call returns
    // first.
    if (!offline)
        asio::post(d.server.get_io_service(), [&d, uid] { d.flushLive(uid); });
    // All or nothing: with 3 records and at least one open connection this is 3, with none it is
    // 0, and offline requests always get 0.
    return live > 0 ? int(records.size()) : 0;
}

std::vector<std::string> ChatServer::takeOffline(const std::string &uid)
{
    Impl &d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    std::vector<std::string> out;
    // The swap hands out the texts and leaves the queue empty; an unknown uid gets an empty Box
    // created.
    out.swap(d.boxes[uid].offline);
    return out;
}

nlohmann::json ChatServer::received(const std::string &uid) const
{
    const Impl &d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    // origins covers every handshake, not only this uid's; an unknown uid gives empty openings and
    // records without creating a Box.
    nlohmann::json answer = {{"openings", nlohmann::json::array()},
                             {"records", nlohmann::json::array()},
                             {"origins", d.origins}};
    const auto it = d.boxes.find(uid);
    if (it != d.boxes.end()) {
        answer["openings"] = it->second.openings;
        answer["records"] = it->second.records;
    }
    return answer;
}

int ChatServer::closeConnections(const std::string &uid, int code, int connection)
{
    Impl &d = *m_impl;
    std::vector<Hdl> targets;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (const auto &c : d.connections) {
            // Only open connections of uid count; a connection of 0 or more narrows it to that id.
            if (c.second.open && c.second.uid == uid && (connection < 0 || c.second.id == connection))
                targets.push_back(c.first);
        }
    }
    // The closes run later on the network thread, so the count is what was found, not what was
    // closed.
    asio::post(d.server.get_io_service(), [&d, targets, code] {
        for (const Hdl &hdl : targets) {
            websocketpp::lib::error_code ec;
            d.server.close(hdl, websocketpp::close::status::value(code), "closed by control", ec);
        }
    });
    return int(targets.size());
}
