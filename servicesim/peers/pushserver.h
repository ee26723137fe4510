#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// The push server: plain TCP on a free loopback port. Frames both ways are
// the marker (the web site's host name), a signed 32-bit big-endian length
// and that many bytes of UTF-8 JSON. A client announces itself with
// {"uid":..., "ptype":0} and sends {"ptype":9} heartbeats; each is answered
// with an object without "mtype". Messages to a client go out in the
// quoted form by default (the object text as a JSON string), as the real
// server sends them.
//
// For tests (see the control routes in syncapi.cpp): send a message to a
// uid, write raw bytes in given pieces, drop connections, refuse new ones
// (the port is closed meanwhile), list the connections with the frames
// each sent. One accept thread and one reader thread per connection;
// every method is thread-safe.
class PushServer
{
public:
    explicit PushServer(std::string marker);
    ~PushServer();
    PushServer(const PushServer &) = delete;
    PushServer &operator=(const PushServer &) = delete;

    void setMarker(const std::string &marker);
    bool bind(std::string *error);
    int port() const { return m_port; }
    void start();
    void stop();

    // Frames `text` to every open connection of uid (all when uid is
    // empty), as a JSON string when quoted. Returns the connections reached.
    int send(const std::string &uid, const std::string &text, bool quoted);
    int sendJson(const std::string &uid, const nlohmann::json &message) { return send(uid, message.dump(), true); }
    // Writes bytes to the connections of uid (or the one with id
    // `connection` when >= 0) in pieces of the given sizes (the rest in one
    // last piece), pausing between pieces so they arrive apart.
    int sendRaw(const std::string &uid, int connection, const std::string &bytes,
                const std::vector<size_t> &pieces, int pauseMs);
    // Closes the open connections of uid (all when empty).
    int drop(const std::string &uid);
    // Closes the port (connection attempts are refused) or opens it again;
    // returns when done.
    bool setRefusing(bool refusing);
    nlohmann::json connections() const;
    // Forgets closed connections.
    void forgetClosed();

private:
    struct Connection;

    void acceptLoop();
    void readLoop(std::shared_ptr<Connection> connection);
    bool openListener();
    void closeListener();
    std::string frame(const std::string &payload) const;
    void handleFrame(Connection &connection, const std::string &payload);
    bool writeAll(Connection &connection, const std::string &bytes);

    mutable std::mutex m_mutex;
    std::string m_marker;
    int m_listenFd = -1;
    int m_port = 0;
    int m_nextId = 1;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_refusing{false};
    std::atomic_bool m_listening{false};
    std::thread m_acceptThread;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<std::thread> m_readers;
};
