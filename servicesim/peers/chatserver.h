#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

class SimClock;

// The chat server of the message page: WebSocket over TLS (websocketpp on
// standalone asio) on a free loopback port, path "/ws".
//
// Only the Origin "qrc:" is let in (the embedded browser's bundled pages).
// The first message of a connection opens it: {"uid","i_type":0,"c_type":0,
// "t","token"} where token is the link signature (MD5 hex of
// "uid|t|secret"); any other first message closes the connection with 4001.
// After that every frame is a message record; each is kept, and one for
// channel 1 gets a reply from the service (a new "infoid", the simulated
// clock's "sendtime"). Records queued for a uid go out live once it has an
// open connection; offline records wait for GET /chat/offline, which hands
// them out once.
//
// One network thread; every public method is thread-safe.
class ChatServer
{
public:
    ChatServer(const SimClock &clock, std::string secret);
    ~ChatServer();
    ChatServer(const ChatServer &) = delete;
    ChatServer &operator=(const ChatServer &) = delete;

    // Binds to a free 127.0.0.1 port with the given certificate and key
    // (borrowed; they must outlive the server).
    bool bind(X509 *cert, EVP_PKEY *key, std::string *error);
    int port() const { return m_port; }
    void start();
    void stop();

    // The link signature the page must present for uid and t.
    std::string signature(const std::string &uid, const std::string &t) const;

    // Control: queue records (JSON objects or their texts) for uid, live or
    // for the offline request. Returns how many went out live at once.
    int addRecords(const std::string &uid, const nlohmann::json &records, bool offline);
    // The offline records of uid (as JSON texts), handed out once.
    std::vector<std::string> takeOffline(const std::string &uid);
    // What the server received for uid: opening messages, records, origins.
    nlohmann::json received(const std::string &uid) const;
    // Closes the open connections of uid with code (only the one with id
    // `connection` when >= 0); returns how many.
    int closeConnections(const std::string &uid, int code, int connection = -1);
    // While on, handshakes are refused.
    void setRefusing(bool on) { m_refusing = on; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    std::atomic_bool m_refusing{false};
};
