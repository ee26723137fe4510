/*
 * Converts faults between the control interface's JSON and the Fault struct, decides which
 * requests a fault applies to, and keeps injected faults in a mutex-guarded list. fromJson
 * validates a new fault and add gives it an id. Each request calls take, which returns the oldest
 * matching fault and counts down its remaining uses.
 */
#include "servicesim/framework/faulttable.h"

using nlohmann::json;

json Fault::toJson() const
{
    json j = {{"id", id},       {"server", server}, {"path", path},     {"delayMs", delayMs},
              {"drop", drop},   {"times", remaining}};
    // Optional knobs appear only when set, so list() shows just the ones in use.
    if (!prefix.empty())
        j["prefix"] = prefix;
    if (truncateAfter >= 0)
        j["truncateAfter"] = truncateAfter;
    if (resetAfter >= 0)
        j["resetAfter"] = resetAfter;
    if (bytesPerSecond > 0)
        j["bytesPerSecond"] = bytesPerSecond;
    if (rateBytesPerSec > 0)
        j["rateBytesPerSec"] = rateBytesPerSec;
    // The answer fields are listed only for faults that replace the answer.
    if (replace) {
        j["status"] = status;
        j["body"] = body;
        j["contentType"] = contentType;
    }
    return j;
}

std::optional<Fault> Fault::fromJson(const json &j, std::string *error)
{
    const bool hasPath = j.is_object() && j.contains("path") && j["path"].is_string();
    const bool hasPrefix = j.is_object() && j.contains("prefix") && j["prefix"].is_string();
    // Exactly one of path and prefix is allowed; both, neither or a non-object input is rejected.
    if (hasPath == hasPrefix) {
        *error = "a fault needs a \"path\" or a \"prefix\"";
        return std::nullopt;
    }
    Fault f;
    f.path = hasPath ? j["path"].get<std::string>() : std::string();
    f.prefix = hasPrefix ? j["prefix"].get<std::string>() : std::string();
    f.truncateAfter = j.value("truncateAfter", int64_t(-1));
    f.resetAfter = j.value("resetAfter", int64_t(-1));
    f.bytesPerSecond = j.value("bytesPerSecond", int64_t(0));
    f.server = j.value("server", std::string());
    f.delayMs = j.value("delayMs", 0);
    f.drop = j.value("drop", false);
    // Either key makes the fault a replacement; a missing status means 200, and contentType keeps
    // its default.
    if (j.contains("status") || j.contains("body")) {
        f.replace = true;
        f.status = j.value("status", 200);
        f.body = j.value("body", std::string());
        f.contentType = j.value("contentType", f.contentType);
    }
    // An absent "times" means -1; take never counts down a negative value, so such a fault stays
    // until cleared.
    f.remaining = j.value("times", -1);
    f.truncateAfter = j.value("truncateAfter", int64_t(-1));
    f.rateBytesPerSec = j.value("rateBytesPerSec", int64_t(0));
    const bool streams = f.truncateAfter >= 0 || f.rateBytesPerSec > 0;
    if (f.remaining == 0 || f.delayMs < 0 || f.status < 100 || f.status > 599) {
        *error = "\"times\" must be positive, \"delayMs\" not negative, \"status\" 100..599";
        return std::nullopt;
    }
    // A fault has to change something; a bare path or prefix alone is rejected.
    if (!f.replace && !f.drop && f.delayMs == 0 && !f.shapesStream() && !streams) {
        *error = "a fault needs \"status\"/\"body\", \"drop\", \"delayMs\", \"truncateAfter\", "
                 "\"resetAfter\", \"bytesPerSecond\" or \"rateBytesPerSec\"";
        return std::nullopt;
    }
    return f;
}

bool Fault::matches(const std::string &onServer, const std::string &requestPath) const
{
    if (!server.empty() && server != onServer)
        return false;
    if (!prefix.empty())
        return requestPath.compare(0, prefix.size(), prefix) == 0;
    return path == requestPath;
}

int FaultTable::add(Fault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1 and keep rising; clear() does not reset them.
    fault.id = m_nextId++;
    m_faults.push_back(fault);
    return fault.id;
}

std::optional<Fault> FaultTable::take(const std::string &server, const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Vector order is insertion order, so the oldest matching fault wins and later matches wait.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!it->matches(server, path))
            continue;
        // The copy is taken before the count-down, so a fault with times 1 is returned with
        // remaining 1 and then erased.
        Fault hit = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            m_faults.erase(it);
        return hit;
    }
    return std::nullopt;
}

void FaultTable::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

json FaultTable::list() const
{
    // The returned array is a snapshot taken under the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    json arr = json::array();
    for (const Fault &f : m_faults)
        arr.push_back(f.toJson());
    return arr;
}
