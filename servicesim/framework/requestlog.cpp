/*
 * Keeps an in-memory list of every request the servers received and, when a file is open, appends
 * one summary line per answered request. add copies a request into a new entry and returns its
 * sequence number; the server later passes that number and the status to finish, which marks the
 * entry and writes the line. select and toJson serve the control interface, and clear empties the
 * list but leaves the file alone. One mutex guards the entries, the counter and the file.
 */
#include "servicesim/framework/requestlog.h"

#include <chrono>
#include <ctime>

#include <httplib.h>

using nlohmann::json;

namespace {

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// httplib adds the connection's addresses to the header map; they were not
// sent by the peer.
bool isConnectionPseudoHeader(const std::string &name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR"
           || name == "LOCAL_PORT";
}

// Formats Unix milliseconds as local time with a millisecond suffix; 5123 ms gives second 5 and
// ".123".
std::string timeText(int64_t ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms % 1000));
    return out;
}

} // namespace

json LoggedRequest::toJson() const
{
    json h = json::object();
    // Repeated header names are folded into one JSON string, joined by ", ".
    for (const auto &kv : headers) {
        if (h.contains(kv.first))
            h[kv.first] = h[kv.first].get<std::string>() + ", " + kv.second;
        else
            h[kv.first] = kv.second;
    }
    // Bodies may be binary (uploads); invalid UTF-8 is replaced rather than
    // failing the whole listing.
    json j = {{"seq", seq},   {"server", server}, {"method", method}, {"path", path},
              {"query", query}, {"headers", h},  {"body", body}, {"bodySize", bodySize},     {"timeMs", timeMs},
              {"clock", clock}, {"status", status}};
    return j;
}

bool RequestLog::openFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.open(path, std::ios::out | std::ios::app);
    return m_file.is_open();
}

int64_t RequestLog::add(const std::string &server, const httplib::Request &req, int64_t clock)
{
    LoggedRequest e;
    e.server = server;
    e.method = req.method;
    e.path = req.path;
    const auto q = req.target.find('?');
    if (q != std::string::npos)
        e.query = req.target.substr(q + 1);
    for (const auto &kv : req.headers) {
        if (!isConnectionPseudoHeader(kv.first))
            e.headers.emplace_back(kv.first, kv.second);
    }
    // Uploads can be large; the log keeps their start and their size.
    constexpr size_t kMaxLoggedBody = 4 * 1024 * 1024;
    e.bodySize = static_cast<int64_t>(req.body.size());
    e.body = req.body.substr(0, kMaxLoggedBody);
    e.timeMs = nowMs();
    e.clock = clock;
    // Only the sequence number is assigned under the lock, so entries are stored in seq order even
    // when requests arrive on several threads.
    std::lock_guard<std::mutex> lock(m_mutex);
    e.seq = m_nextSeq++;
    m_entries.push_back(std::move(e));
    return m_entries.back().seq;
}

void RequestLog::finish(int64_t seq, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries are appended in seq order, so the one we want is near the end.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        // A seq that is not present, for example after clear(), changes nothing and writes no
        // line.
        if (it->seq != seq)
            continue;
        it->status = status;
        if (m_file.is_open()) {
            m_file << timeText(it->timeMs) << " [" << it->server << "] " << it->method << ' '
                   << it->path;
            if (!it->query.empty())
                m_file << '?' << redactQuery(it->query);
            // A negative status, which the fault path records for a dropped connection, is written
            // as "dropped"; the time is measured from arrival to this call.
            m_file << " -> " << (status < 0 ? std::string("dropped") : std::to_string(status))
                   << " (" << (nowMs() - it->timeMs) << " ms)\n";
            m_file.flush();
        }
        return;
    }
}

json RequestLog::select(const std::string &path, const std::string &prefix,
                        const std::string &server) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    json arr = json::array();
    for (const LoggedRequest &e : m_entries) {
        if (!path.empty() && e.path != path)
            continue;
        // When both path and prefix are given, an entry must match both; results come back in
        // arrival order.
        if (!prefix.empty() && e.path.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (!server.empty() && e.server != server)
            continue;
        arr.push_back(e.toJson());
    }
    return arr;
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::string RequestLog::redactQuery(const std::string &query)
{
    std::string out;
    size_t start = 0;
    // Rebuilds the query pair by pair, replacing only the values of access_token and token:
    // "token=abc&x=1" becomes "token=***&x=1", and a name with no '=' is left as is.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(start, end - start);
        const auto eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        if (eq != std::string::npos && (name == "access_token" || name == "token"))
            pair = name + "=***";
        // The start > 0 test keeps a leading empty pair, so "&a" comes back as "&a" and no
        // separator is lost.
        if (!out.empty() || start > 0)
            out += '&';
        out += pair;
        start = end + 1;
    }
    return out;
}
