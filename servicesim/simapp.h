#pragma once

#include <memory>
#include <string>
#include <vector>

#include "servicesim/framework/testca.h"
#include "servicesim/simcontext.h"

class PushServer;
class ChatServer;
class SimServer;

// The simulator as a whole: makes the test CA, starts every server on free
// loopback ports, writes DIR/client.ini, DIR/ports.json and the request log,
// prints "ready" and serves until SIGTERM or SIGINT.
class SimApp
{
public:
    explicit SimApp(std::string dir);
    ~SimApp();
    SimApp(const SimApp &) = delete;
    SimApp &operator=(const SimApp &) = delete;

    // Must be called from main() before any thread exists: it blocks the
    // stop signals so that only run()'s sigwait() receives them.
    static void prepareSignals();
    // Returns the process exit code: 0 after a clean stop, 1 when start-up
    // failed (the reason on stderr).
    int run();

private:
    bool start(std::string *error);
    SimServer &addServer(const std::string &name, bool tls);
    bool reservePort(const std::string &name, std::string *error);
    void seedDemo();
    bool writeClientIni(std::string *error) const;
    bool writePortsJson(std::string *error) const;
    void stop();

    SimContext m_ctx;
    TestCa m_ca;
    std::vector<std::unique_ptr<SimServer>> m_servers;
    std::vector<int> m_reservedSockets;
    std::unique_ptr<PushServer> m_push;
    std::unique_ptr<ChatServer> m_chat;
};
