#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One injected fault: what a request to `path` (exact, without the query)
// or to any path starting with `prefix`, on `server` (empty = any server),
// gets instead of the normal answer. The stream knobs shape the normal
// answer's body instead: cut after N bytes (the connection closes, short of
// its Content-Length), reset after N bytes (the socket is shut down under
// the writer), or sent at a given rate.
struct Fault
{
    int id = 0;
    std::string server;
    std::string path;
    std::string prefix;
    int delayMs = 0;           // wait before answering (or dropping)
    bool drop = false;         // close the connection without an answer
    bool replace = false;      // answer status/body instead of the handler
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    int remaining = -1;        // times left; -1 = until cleared
    int64_t truncateAfter = -1; // body bytes sent before the connection closes
    int64_t resetAfter = -1;    // body bytes sent before the socket is shut down
    int64_t bytesPerSecond = 0; // body rate; 0 = as fast as it goes

    bool shapesStream() const { return truncateAfter >= 0 || resetAfter >= 0 || bytesPerSecond > 0; }
    bool matches(const std::string &server, const std::string &path) const;
    // Honoured by the routes that stream a file themselves (the release
    // package): send at most this fast. 0: off.
    int64_t rateBytesPerSec = 0;

    nlohmann::json toJson() const;
    // Reads the control interface's form; returns an error text when invalid.
    static std::optional<Fault> fromJson(const nlohmann::json &j, std::string *error);
};

// The faults tests injected through the control interface. Each request
// takes (and counts down) at most one matching fault, oldest first.
class FaultTable
{
public:
    int add(Fault fault);
    std::optional<Fault> take(const std::string &server, const std::string &path);
    void clear();
    nlohmann::json list() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    int m_nextId = 1;
};
