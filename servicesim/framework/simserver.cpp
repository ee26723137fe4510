/*
 * Wraps a cpp-httplib server so that every route passes one instrumentation step. The request is
 * logged on arrival, a fault may delay, drop or replace it, the handler runs with exceptions
 * turned into JSON 500 answers, and the final status goes back to the log. A fault's stream fields
 * are applied by replacing the answer's content provider after the handler, so any body can be
 * cut, reset or slowed. POST bodies are read through a size-limited content reader before
 * instrumentation. bind must succeed before start, which runs the listener thread until stop.
 */
#include "servicesim/framework/simserver.h"

#include <chrono>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <httplib.h>

#include "servicesim/framework/faulttable.h"
#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/requestlog.h"
#include "servicesim/framework/simclock.h"

namespace {

// Returns the local port of fd, or the remote one when peer is set; -1 when the call fails or the
// socket is not IPv4, which rules out descriptors that are not sockets.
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
    // Every descriptor from 3 up is probed; a listening socket has no peer, so only a connected
    // socket with both ports matching is returned.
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
    // shutdown rather than close leaves the descriptor open and in cpp-httplib's hands, so its
    // number is not reused while the library still holds it.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Replaces the answer's body (plain or from a provider) by one that obeys
// the fault's stream knobs. Runs after the handler, so every route can be
// cut, reset or slowed without knowing about it.
void shapeStream(const httplib::Request &req, httplib::Response &res, const Fault &fault)
{
    // A plain body is moved into a shared string and served through a provider in pieces of at
    // most 64 KiB, so the wrapping below treats every body the same way.
    if (!res.content_provider_) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        std::string type = res.get_header_value("Content-Type");
        if (type.empty())
            type = "application/octet-stream";
        res.set_content_provider(body->size(), type,
                                 [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const size_t n = std::min<size_t>(length, 64 * 1024);
                                     return sink.write(body->data() + offset, n);
                                 });
    }
    struct Progress
    {
        int64_t sent = 0;
    };
    // Bytes sent are counted across every call of the provider, since cpp-httplib calls it more
    // than once with growing offsets.
    auto progress = std::make_shared<Progress>();
    httplib::ContentProvider inner = res.content_provider_;
    // Truncation wins when both are set; the connection is reset only when resetAfter alone is
    // given.
    const int64_t cutAt = fault.truncateAfter >= 0 ? fault.truncateAfter : fault.resetAfter;
    const bool reset = fault.truncateAfter < 0 && fault.resetAfter >= 0;
    const int64_t rate = fault.bytesPerSecond;
    const int localPort = req.local_port;
    const int remotePort = req.remote_port;
    const SSL *ssl = req.ssl;
    res.content_provider_ = [inner, progress, cutAt, reset, rate, localPort, remotePort,
                             ssl](size_t offset, size_t length, httplib::DataSink &sink) {
        bool cut = false;
        httplib::DataSink shaped;
        shaped.is_writable = sink.is_writable;
        shaped.done = sink.done;
        shaped.write = [&](const char *data, size_t size) {
            size_t done = 0;
            while (done < size) {
                // With a rate, writes go out in pieces of rate / 20 bytes (at least 1), each
                // followed by a sleep as long as the piece takes at that rate: rate 1000 gives
                // 50-byte pieces and 50 ms sleeps.
                size_t piece = std::min<size_t>(size - done, rate > 0 ? size_t(std::max<int64_t>(1, rate / 20)) : size - done);
                // The piece that would pass cutAt is trimmed to what remains: with cutAt 100 and
                // 80 sent, a 50-byte piece shrinks to 20, is written, and the write then fails.
                if (cutAt >= 0 && progress->sent + int64_t(piece) > cutAt) {
                    piece = size_t(std::max<int64_t>(0, cutAt - progress->sent));
                    cut = true;
                }
                if (piece > 0 && !sink.write(data + done, piece))
                    return false;
                progress->sent += int64_t(piece);
                done += piece;
                if (cut)
                    return false;
                if (rate > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(piece) * 1000000 / rate));
            }
            return true;
        };
        const bool ok = inner(offset, length, shaped);
        if (cut && reset) {
            int fd = ssl ? SSL_get_fd(ssl) : -1;
            if (fd < 0)
                fd = findConnection(localPort, remotePort);
            if (fd >= 0) {
                // A zero linger makes the socket's eventual close abort the connection with a
                // reset instead of an orderly end.
                linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        return ok && !cut;
    };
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
// Set on the pool thread that runs the request, and cleared first, so a handler never sees the
// fault of an earlier request on the same thread.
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
        // Without a clock the entry records time 0; without a log seq stays 0 and nothing is
        // finished.
        const int64_t clock = m_instruments.clock ? m_instruments.clock->now() : 0;
        const int64_t seq = log ? log->add(m_name, req, clock) : 0;
        std::optional<Fault> streamFault;
        t_currentFault.reset();
        if (m_instruments.faults) {
            if (auto fault = m_instruments.faults->take(m_name, req.path)) {
                t_currentFault = fault;
                if (fault->shapesStream())
                    streamFault = fault;
                // The delay comes before a drop or a canned answer, so one fault can both stall
                // and then hang up.
                if (fault->delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
                if (fault->drop) {
                    dropConnection(req);
                    if (log)
                        log->finish(seq, -1);
                    return;
                }
                if (fault->replace) {
                    // Or cpp-httplib applies the request's Range to the
                    // canned answer and sends 416 instead.
                    const_cast<httplib::Request &>(req).ranges.clear();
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
        if (streamFault)
            shapeStream(req, res, *streamFault);
        // The status is logged when the handler returns, before a streamed body has been sent.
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
        // The request is copied so the body read here can be stored; the limit is checked before
        // each append, so an oversized body keeps only what came before the chunk that crossed it.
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
        // The 413 is answered inside the instrumented handler, so oversized posts are logged and
        // can still take faults.
        instrument([shared, tooLarge](const httplib::Request &r, httplib::Response &out) {
            if (tooLarge) {
                HttpJson::send(out, {{"errcode", 413}, {"message", "body too large"}}, 413);
                return;
            }
            (*shared)(r, out);
        })(full, res);
    });
}

void SimServer::drop(const httplib::Request &req)
{
    dropConnection(req);
}

void SimServer::postForm(const std::string &pattern, Handler handler)
{
    // Content-reader routes are tried before plain ones, so the fallback
    // would take this path if it were a plain route: read it the same way.
    auto shared = std::make_shared<Handler>(std::move(handler));
    m_server->Post(pattern, [this, shared](const httplib::Request &req, httplib::Response &res,
                                           const httplib::ContentReader &reader) {
        httplib::Request full = req;
        size_t total = 0;
        bool tooLarge = false;
        bool parsed = true;
        if (req.is_multipart_form_data()) {
            std::vector<httplib::MultipartFormData> items;
            parsed = reader(
                [&](const httplib::MultipartFormData &item) {
                    items.push_back(item);
                    return true;
                },
                [&](const char *data, size_t length) {
                    total += length;
                    // The limit counts all parts together; content that arrives before any part
                    // header also stops reading with 413.
                    if (total > MaxPostBody || items.empty()) {
                        tooLarge = true;
                        return false;
                    }
                    items.back().content.append(data, length);
                    return true;
                });
            for (auto &item : items)
                full.files.emplace(item.name, std::move(item));
        } else {
            // A body that is not multipart is kept raw, without the form parsing that post() does.
            parsed = reader([&](const char *data, size_t length) {
                if (full.body.size() + length > MaxPostBody) {
                    tooLarge = true;
                    return false;
                }
                full.body.append(data, length);
                return true;
            });
        }
        // reader also returns false when the size check stopped it, so tooLarge is tested before
        // parsed to answer 413 rather than 400.
        instrument([shared, tooLarge, parsed](const httplib::Request &r, httplib::Response &out) {
            if (tooLarge) {
                HttpJson::send(out, {{"errcode", 413}, {"message", "body too large"}}, 413);
                return;
            }
            if (!parsed) {
                HttpJson::send(out, {{"errcode", 400}, {"message", "malformed form"}}, 400);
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
    // Each kept-alive connection serves at most 100 requests before it is closed.
    m_server->set_keep_alive_max_count(100);
    // Listens on loopback only; m_port stays below 1 when binding fails, which bind reports as
    // false.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    return m_port > 0;
}

void SimServer::start()
{
    // Must follow a successful bind; the thread runs the accept loop on the already bound socket.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

bool SimServer::isRunning() const { return m_server->is_running(); }

void SimServer::stop()
{
    // Only a started server is stopped; m_server->stop() unblocks the listener so the join can
    // finish, and the destructor relies on this being repeatable.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}
