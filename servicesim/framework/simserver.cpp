#include "servicesim/framework/simserver.h"

#include <chrono>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <httplib.h>

#include "servicesim/framework/faulttable.h"
#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/requestlog.h"
#include "servicesim/framework/simclock.h"

namespace {

int localPortOf(int fd, bool peer)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len)
                        : getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    if (rc != 0 || ss.ss_family != AF_INET)
        return -1;
    return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

// cpp-httplib does not hand plain-http handlers their socket, so a dropped
// connection is found by its two loopback ports among our descriptors.
int findConnection(int localPort, int remotePort)
{
    const int maxFd = static_cast<int>(sysconf(_SC_OPEN_MAX));
    for (int fd = 3; fd < maxFd && fd < 65536; ++fd) {
        if (localPortOf(fd, false) == localPort && localPortOf(fd, true) == remotePort)
            return fd;
    }
    return -1;
}

// Ends the connection without any answer: the peer sees the socket close.
// cpp-httplib's own write of the response then fails and it closes the
// socket as after any broken connection.
void dropConnection(const httplib::Request &req)
{
    int fd = -1;
    if (req.ssl)
        fd = SSL_get_fd(req.ssl);
    if (fd < 0)
        fd = findConnection(req.local_port, req.remote_port);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

} // namespace

SimServer::SimServer(std::string name, Instruments instruments)
    : m_name(std::move(name)), m_instruments(instruments),
      m_server(std::make_unique<httplib::Server>())
{
}

SimServer::SimServer(std::string name, Instruments instruments, X509 *cert, EVP_PKEY *key)
    : m_name(std::move(name)), m_instruments(instruments), m_tls(true),
      m_server(std::make_unique<httplib::SSLServer>(cert, key))
{
}

SimServer::~SimServer() { stop(); }

namespace {
thread_local std::optional<Fault> t_currentFault;
}

const Fault *SimServer::currentFault()
{
    return t_currentFault ? &*t_currentFault : nullptr;
}

SimServer::Handler SimServer::instrument(Handler handler)
{
    return [this, handler](const httplib::Request &req, httplib::Response &res) {
        RequestLog *log = m_instruments.log;
        const int64_t clock = m_instruments.clock ? m_instruments.clock->now() : 0;
        const int64_t seq = log ? log->add(m_name, req, clock) : 0;
        t_currentFault.reset();
        if (m_instruments.faults) {
            if (auto fault = m_instruments.faults->take(m_name, req.path)) {
                t_currentFault = fault;
                if (fault->delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
                if (fault->drop) {
                    dropConnection(req);
                    if (log)
                        log->finish(seq, -1);
                    return;
                }
                if (fault->replace) {
                    res.status = fault->status;
                    res.set_content(fault->body, fault->contentType);
                    if (log)
                        log->finish(seq, res.status);
                    return;
                }
            }
        }
        try {
            handler(req, res);
        } catch (const std::exception &e) {
            res = httplib::Response();
            HttpJson::send(res, {{"errcode", 500}, {"message", e.what()}}, 500);
        }
        if (res.status == -1)
            res.status = 200;
        if (log)
            log->finish(seq, res.status);
    };
}

void SimServer::get(const std::string &pattern, Handler handler)
{
    m_server->Get(pattern, instrument(std::move(handler)));
}

void SimServer::post(const std::string &pattern, Handler handler)
{
    // cpp-httplib (as Debian builds it) answers 413 to any form body over
    // 8 KB before a handler runs, and the client's log upload sends more.
    // So POST bodies are read here, up to MaxPostBody, and a form is parsed
    // as the library would; the request is then logged and handled as any.
    auto shared = std::make_shared<Handler>(std::move(handler));
    m_server->Post(pattern, [this, shared](const httplib::Request &req, httplib::Response &res,
                                           const httplib::ContentReader &reader) {
        httplib::Request full = req;
        bool tooLarge = false;
        reader([&](const char *data, size_t length) {
            if (full.body.size() + length > MaxPostBody) {
                tooLarge = true;
                return false;
            }
            full.body.append(data, length);
            return true;
        });
        if (!tooLarge && full.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
            httplib::detail::parse_query_text(full.body, full.params);
        instrument([shared, tooLarge](const httplib::Request &r, httplib::Response &out) {
            if (tooLarge) {
                HttpJson::send(out, {{"errcode", 413}, {"message", "body too large"}}, 413);
                return;
            }
            (*shared)(r, out);
        })(full, res);
    });
}

void SimServer::put(const std::string &pattern, Handler handler)
{
    m_server->Put(pattern, instrument(std::move(handler)));
}

void SimServer::del(const std::string &pattern, Handler handler)
{
    m_server->Delete(pattern, instrument(std::move(handler)));
}

void SimServer::addFallback()
{
    const Handler notFound = [](const httplib::Request &req, httplib::Response &res) {
        HttpJson::send(res, {{"errcode", 404}, {"message", "no such path: " + req.path}}, 404);
    };
    get(".*", notFound);
    post(".*", notFound);
    put(".*", notFound);
    del(".*", notFound);
}

bool SimServer::bind()
{
    if (!m_server->is_valid())
        return false;
    // Answers go out in more than one write; without TCP_NODELAY each small
    // exchange waits for the peer's delayed acknowledgement (about 40 ms).
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(100);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    return m_port > 0;
}

void SimServer::start()
{
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

bool SimServer::isRunning() const { return m_server->is_running(); }

void SimServer::stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}
