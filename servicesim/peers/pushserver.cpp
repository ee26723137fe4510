/*
 * A push server for tests that listens on loopback TCP and speaks frames made of a marker, a
 * four-byte big-endian length and a payload. The accept thread owns the listener and starts one
 * reader thread per connection. Readers record each payload, answer login (ptype 0) and ping
 * (ptype 9), and take the uid from the login. Tests reach connections through send, sendRaw, drop
 * and setRefusing. The connection list, reader threads and marker are shared under m_mutex; bind
 * comes before start, and stop joins every thread.
 */
#include "servicesim/peers/pushserver.h"

#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using nlohmann::json;

// The connection list and its reader thread share it through shared_ptr, so a closed connection
// stays listed until forgetClosed. The reader sets fd to -1 and open to false when it ends.
// writeMutex keeps writes from concurrent senders from interleaving on one socket. uid stays empty
// until a login frame names one.
struct PushServer::Connection
{
    int id = 0;
    int fd = -1;
    std::string uid;
    std::vector<std::string> frames; // payloads received, in order
    bool open = true;
    std::mutex writeMutex;
};

namespace {
// A length that is negative or above this 1 MiB is taken as a false marker match, and the reader
// moves on by one byte.
constexpr int32_t kMaxPayload = 1024 * 1024;
// Poll timeout; it bounds how long the loops take to notice stop or a change of refusal.
constexpr int kPollMs = 100;
} // namespace

PushServer::PushServer(std::string marker) : m_marker(std::move(marker)) {}

PushServer::~PushServer() { stop(); }

// Frames built afterwards carry the new marker; each reader picks it up with its next received
// chunk.
void PushServer::setMarker(const std::string &marker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_marker = marker;
}

bool PushServer::openListener()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_listenFd = fd;
    m_listening = true;
    return true;
}

void PushServer::closeListener()
{
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    m_listening = false;
}

// error must point to a string, since it is written on failure.
bool PushServer::bind(std::string *error)
{
    if (!openListener()) {
        *error = "cannot open the push port";
        return false;
    }
    return true;
}

// If bind was not called, the loop opens the listener itself on its first pass.
void PushServer::start()
{
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

// Runs once, also from the destructor. The accept thread is joined first, so no reader can be
// added afterwards. Every connection is then shut down so its reader sees the end. Readers are
// joined outside the lock because each takes m_mutex while finishing.
void PushServer::stop()
{
    if (m_stop.exchange(true))
        return;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    drop(std::string());
    std::vector<std::thread> readers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        readers.swap(m_readers);
    }
    for (std::thread &t : readers)
        t.join();
}

// While m_refusing is set the listener stays closed, so connects are refused; the loop sleeps 20
// ms between checks. Afterwards the listener reopens on the stored port, and a failed reopen is
// retried after kPollMs.
void PushServer::acceptLoop()
{
    while (!m_stop) {
        // The listener is opened and closed only here, so a refusal takes
        // effect between two polls.
        if (m_refusing && m_listenFd >= 0)
            closeListener();
        if (!m_refusing && m_listenFd < 0 && !openListener()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        if (m_listenFd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 5));
            continue;
        }
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        // The lock covers id, list and thread together, so ids follow list order and stop sees
        // every reader.
        std::lock_guard<std::mutex> lock(m_mutex);
        connection->id = m_nextId++;
        m_connections.push_back(connection);
        m_readers.emplace_back([this, connection] { readLoop(connection); });
    }
    closeListener();
}

// For a payload of "ok" the result is the marker, the bytes 00 00 00 02, then "ok".
std::string PushServer::frame(const std::string &payload) const
{
    std::string out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        out = m_marker;
    }
    const uint32_t length = htonl(static_cast<uint32_t>(payload.size()));
    out.append(reinterpret_cast<const char *>(&length), 4);
    out += payload;
    return out;
}

// Loops until every byte is sent. MSG_NOSIGNAL turns a closed peer into a false return instead of
// SIGPIPE.
bool PushServer::writeAll(Connection &connection, const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(connection.writeMutex);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(connection.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Every payload is recorded, even one that is not JSON. A numeric uid is stored as its JSON text,
// so 42 becomes "42". The reply is the answer's JSON wrapped as a JSON string. It is sent outside
// m_mutex because frame() locks that mutex itself.
void PushServer::handleFrame(Connection &connection, const std::string &payload)
{
    const json message = json::parse(payload, nullptr, false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connection.frames.push_back(payload);
        if (message.is_object() && message.value("ptype", -1) == 0 && message.contains("uid")) {
            const json &uid = message["uid"];
            connection.uid = uid.is_string() ? uid.get<std::string>() : uid.dump();
        }
    }
    if (!message.is_object())
        return;
    const int ptype = message.value("ptype", -1);
    if (ptype == 0 || ptype == 9) {
        const json answer{{"ptype", ptype}, {"code", 0}, {"message", ptype == 0 ? "login ok" : "pong"}};
        writeAll(connection, frame(json(answer.dump()).dump()));
    }
}

// Bytes before a marker are skipped one at a time. A frame still missing bytes stays buffered
// until later chunks arrive: with a marker of M bytes and a length of 10, M+14 bytes are needed
// from pos. The loop ends on stop, a poll error, EOF or a receive error.
void PushServer::readLoop(std::shared_ptr<Connection> connection)
{
    std::string buffer;
    char chunk[4096];
    while (!m_stop) {
        pollfd p{connection->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const ssize_t n = ::recv(connection->fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        std::string marker;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            marker = m_marker;
        }
        size_t pos = 0;
        while (buffer.size() - pos >= marker.size() + 4) {
            if (buffer.compare(pos, marker.size(), marker) != 0) {
                ++pos;
                continue;
            }
            uint32_t raw = 0;
            std::memcpy(&raw, buffer.data() + pos + marker.size(), 4);
            const int32_t length = static_cast<int32_t>(ntohl(raw));
            if (length < 0 || length > kMaxPayload) {
                ++pos;
                continue;
            }
            if (buffer.size() - pos < marker.size() + 4 + static_cast<size_t>(length))
                break;
            handleFrame(*connection, buffer.substr(pos + marker.size() + 4, static_cast<size_t>(length)));
            pos += marker.size() + 4 + static_cast<size_t>(length);
        }
        buffer.erase(0, pos);
    }
    // writeMutex is taken before m_mutex, so a write in progress finishes before the socket
    // closes. Changing open under m_mutex makes sendRaw and drop skip the connection.
    std::lock_guard<std::mutex> writeLock(connection->writeMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    connection->open = false;
    ::close(connection->fd);
    connection->fd = -1;
}

// An empty uid reaches every open connection; quoted wraps text as a JSON string, as the login and
// ping answers are. Returns the number of connections reached.
int PushServer::send(const std::string &uid, const std::string &text, bool quoted)
{
    return sendRaw(uid, -1, frame(quoted ? json(text).dump() : text), {}, 0);
}

// A connectionId of 0 or more selects that one connection whatever its uid. pieces splits the
// bytes into separate writes with pauseMs between them, and any rest goes in one last write: 10
// bytes with pieces {3,4} are written as 3, 4, then 3. Targets are gathered under the lock and
// written without it. Only connections whose every write succeeded are counted.
int PushServer::sendRaw(const std::string &uid, int connectionId, const std::string &bytes,
                        const std::vector<size_t> &pieces, int pauseMs)
{
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &c : m_connections) {
            if (!c->open)
                continue;
            if (connectionId >= 0 ? c->id == connectionId : (uid.empty() || c->uid == uid))
                targets.push_back(c);
        }
    }
    int reached = 0;
    for (const auto &c : targets) {
        size_t pos = 0;
        bool ok = true;
        for (size_t piece : pieces) {
            if (pos >= bytes.size())
                break;
            const size_t size = std::min(piece, bytes.size() - pos);
            // After a failed write the later pieces are skipped, but pos still advances.
            ok = ok && writeAll(*c, bytes.substr(pos, size));
            pos += size;
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        if (pos < bytes.size())
            ok = ok && writeAll(*c, bytes.substr(pos));
        if (ok)
            ++reached;
    }
    return reached;
}

// shutdown, not close, because the reader owns the fd and closes it when it sees the end. An empty
// uid drops every open connection.
int PushServer::drop(const std::string &uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int dropped = 0;
    for (const auto &c : m_connections) {
        if (c->open && c->fd >= 0 && (uid.empty() || c->uid == uid)) {
            // The reader sees the end and closes the socket.
            ::shutdown(c->fd, SHUT_RDWR);
            ++dropped;
        }
    }
    return dropped;
}

// Waits up to five seconds for the listener to reach the wanted state and returns false on
// timeout. Once the accept loop runs, only that loop closes or reopens the listener.
bool PushServer::setRefusing(bool refusing)
{
    m_refusing = refusing;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_listening == refusing) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The list also holds closed connections, each with every payload it received.
json PushServer::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    json list = json::array();
    for (const auto &c : m_connections)
        list.push_back(json{{"id", c->id}, {"uid", c->uid}, {"open", c->open}, {"frames", c->frames}});
    return list;
}

// Only the list entries go; reader threads stay in m_readers until stop joins them.
void PushServer::forgetClosed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto &c : m_connections) {
        if (c->open)
            open.push_back(c);
    }
    m_connections.swap(open);
}
