#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib { struct Request; }

// One request as a server received it.
struct LoggedRequest
{
    int64_t seq = 0;
    std::string server;
    std::string method;
    std::string path;   // decoded path, no query
    std::string query;  // raw query text after '?', empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;       // the first 4 MiB
    int64_t bodySize = 0;
    int64_t timeMs = 0;     // real arrival time, Unix milliseconds
    int64_t clock = 0;      // simulated service time at arrival (Unix seconds)
    int status = 0;         // 0 while unanswered; -1 when the connection was dropped

    nlohmann::json toJson() const;
};

// Every request the simulator's servers received, for the control interface
// (full detail) and for DIR/requests.log (one line per answer, for people).
// The file line carries no headers or bodies and redacts the query values
// named access_token and token, so no password, token or key lands in it.
// Thread-safe.
class RequestLog
{
public:
    bool openFile(const std::string &path);
    int64_t add(const std::string &server, const httplib::Request &req, int64_t clock);
    void finish(int64_t seq, int status);
    // Requests whose path equals `path` (or starts with `prefix`), on
    // `server`; empty filters match everything.
    nlohmann::json select(const std::string &path, const std::string &prefix,
                          const std::string &server) const;
    void clear();

    static std::string redactQuery(const std::string &query);

private:
    mutable std::mutex m_mutex;
    std::vector<LoggedRequest> m_entries;
    int64_t m_nextSeq = 1;
    std::ofstream m_file;
};
