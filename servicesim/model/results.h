#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One entry of a job's result archive as the control interface describes it.
struct ResultEntry
{
    std::string name;
    std::string data;        // content; for a link its target
    int64_t size = 0;        // generated content of this many bytes (data empty)
    bool symlink = false;
    std::string sha256;      // hex of the content, filled when the archive is built
};

// What a job's result archive holds. A default one (two PNG frames in the
// folder "渲染结果") is made on first use; tests replace it through the
// control interface with their own entries, one large entry of a given
// size, an archive with a damaged entry (bad CRC) or a cut archive.
struct ResultSpec
{
    std::vector<ResultEntry> entries;
    bool badCrc = false;       // the first entry's stored data is altered
    int64_t cutTo = -1;        // the archive file is cut to this many bytes
    int64_t expiresIn = 600;   // validity of the signed addresses handed out
};

// The result archives of rendered jobs and their signed, expiring storage
// addresses. Archives are files under DIR/results, built on first request
// with libzip. Thread-safe.
class Results
{
public:
    void open(const std::string &dir);
    void setSecret(const std::string &secret) { m_secret = secret; }

    // Replaces a job's archive; an error text when the form is invalid.
    std::string set(const std::string &jobId, const nlohmann::json &form);
    // {"jobId", "entries": [{name, size, sha256, symlink}], "zipSize", "etag"}.
    nlohmann::json describe(const std::string &jobId);
    // The archive file (built when missing) with its size and ETag.
    struct Archive
    {
        std::string path;
        int64_t size = 0;
        std::string etag;
    };
    std::optional<Archive> archive(const std::string &jobId);

    // "?Expires=<unix>&Signature=<hex>" for a storage path, valid for the
    // job's expiresIn seconds from now (a negative value: already expired).
    std::string signQuery(const std::string &jobId, const std::string &path, int64_t now);
    // Whether the query of a request to path carries a valid, unexpired signature.
    bool verify(const std::string &path, const std::string &expires, const std::string &signature,
                int64_t now) const;

    // Job cancellation requests already under way.
    bool startCancel(const std::string &jobId);

private:
    std::string build(const std::string &jobId, ResultSpec &spec, std::string *error);
    std::string sign(const std::string &path, const std::string &expires) const;

    mutable std::mutex m_mutex;
    std::string m_dir;
    std::string m_secret;
    std::map<std::string, ResultSpec> m_specs;
    std::map<std::string, Archive> m_built;
    std::set<std::string> m_cancelling;
    int64_t m_builds = 0;
};
