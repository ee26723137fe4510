#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One injected fault: what a request to `path` (exact, without the query)
// on `server` (empty = any server) gets instead of the normal answer.
struct Fault
{
    int id = 0;
    std::string server;
    std::string path;
    int delayMs = 0;           // wait before answering (or dropping)
    bool drop = false;         // close the connection without an answer
    bool replace = false;      // answer status/body instead of the handler
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    int remaining = -1;        // times left; -1 = until cleared
    // Honoured by the routes that stream a file (the release package):
    // announce the whole length, close after this many bytes / send at most
    // this fast. -1 / 0: off.
    int64_t truncateAfter = -1;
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
