#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace httplib { class Server; struct Request; struct Response; }

class RequestLog;
class FaultTable;
struct Fault;
class SimClock;

// One HTTP or HTTPS server of the simulator on a free 127.0.0.1 port, run on
// its own listener thread (cpp-httplib serves requests from its pool).
//
// Routes added through get()/post()/put()/del() are instrumented: each
// request is recorded in the request log on arrival, may be replaced by an
// injected fault (delay, canned status/body, dropped connection), and an
// exception in a handler becomes a JSON 500 instead of killing the server.
// addFallback() sends every other path to an instrumented JSON 404, so
// faults and the log also cover paths no peer serves yet.
class SimServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // The largest POST body a route accepts (larger: 413, logged like any
    // request). Room for the client's log upload, whose report is bounded.
    static constexpr size_t MaxPostBody = 8 * 1024 * 1024;

    struct Instruments
    {
        RequestLog *log = nullptr;      // null: not recorded (control server)
        FaultTable *faults = nullptr;   // null: no fault injection
        const SimClock *clock = nullptr;
    };

    // Plain http.
    SimServer(std::string name, Instruments instruments);
    // https with the given certificate and key (not taken over; they must
    // outlive the server).
    SimServer(std::string name, Instruments instruments, X509 *cert, EVP_PKEY *key);
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    const std::string &name() const { return m_name; }
    bool isTls() const { return m_tls; }
    int port() const { return m_port; }

    void get(const std::string &pattern, Handler handler);
    void post(const std::string &pattern, Handler handler);
    void put(const std::string &pattern, Handler handler);
    void del(const std::string &pattern, Handler handler);
    void addFallback();

    // The fault the current request took, for handlers that honour a
    // fault's streaming fields; only valid inside a handler.
    static const Fault *currentFault();
    // Ends the request's connection without an answer (for handlers that
    // play a peer hanging up).
    static void drop(const httplib::Request &req);

    // A POST route whose body the library reads and parses itself (a
    // multipart form lands in req.files), instrumented like the others.
    void postForm(const std::string &pattern, Handler handler);

    // Binds to a free loopback port; false when that fails.
    bool bind();
    void start();
    bool isRunning() const;
    void stop();

    // For peers that need cpp-httplib directly (streamed bodies and the like).
    httplib::Server &raw() { return *m_server; }

private:
    Handler instrument(Handler handler);

    std::string m_name;
    Instruments m_instruments;
    bool m_tls = false;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
};
