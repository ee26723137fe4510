/*
 * Keeps the simulated object storage's state behind one mutex: the JSON form of injected faults,
 * setup of the storage folders and log, and fault lookup for each request. It also provides a
 * hold/release gate for delayed answers and whole-object MD5s or single files built on demand from
 * an object's piece files. Each public method locks `m_mutex` itself. objectMd5 and objectFile
 * read files with the lock released and relock only to cache the result. toJson calls objectMd5
 * before taking the lock, so a snapshot can carry every object's MD5.
 */
#include "servicesim/model/storagestate.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>

using nlohmann::json;

// Writes `remaining` under the key "times", so this output has the same shape that fromJson reads.
json StorageFault::toJson() const
{
    return {{"id", id},       {"op", op},         {"part", part},     {"status", status},
            {"code", code},   {"reset", reset},   {"slowMs", slowMs}, {"hold", hold},
            {"forget", forget}, {"answerLost", answerLost}, {"times", remaining}};
}

// `error` is written only on a failed parse, so callers must pass a non-null pointer. `j.value`
// throws when a key exists with the wrong JSON type, and also when `j` is not an object.
std::optional<StorageFault> StorageFault::fromJson(const json &j, std::string *error)
{
    static const std::set<std::string> ops = {"initiate", "part", "list", "complete", "abort", "put"};
    StorageFault f;
    f.op = j.value("op", std::string());
    if (!ops.count(f.op)) {
        *error = "\"op\" must be one of initiate, part, list, complete, abort, put";
        return std::nullopt;
    }
    f.part = j.value("part", 0);
    f.status = j.value("status", 0);
    // A missing "code" keeps the member default rather than an empty string.
    f.code = j.value("code", f.code);
    f.reset = j.value("reset", false);
    f.slowMs = j.value("slowMs", 0);
    f.hold = j.value("hold", false);
    f.forget = j.value("forget", false);
    f.answerLost = j.value("answerLost", false);
    // A missing "times" means the fault fires once. -1 makes it fire until the faults are cleared.
    f.remaining = j.value("times", 1);
    if (f.remaining == 0 || f.remaining < -1) {
        *error = "\"times\" must be positive or -1";
        return std::nullopt;
    }
    // A fault that changes nothing is refused; `slowMs` counts as an effect only when positive.
    if (f.status == 0 && !f.reset && f.slowMs <= 0 && !f.hold && !f.forget && !f.answerLost) {
        *error = "give \"status\", \"reset\", \"slowMs\", \"hold\", \"forget\" or \"answerLost\"";
        return std::nullopt;
    }
    if (f.answerLost && f.op != "complete") {
        *error = "\"answerLost\" applies to complete only";
        return std::nullopt;
    }
    if (f.forget && f.op != "part") {
        *error = "\"forget\" applies to parts only";
        return std::nullopt;
    }
    return f;
}

bool StorageState::open(const std::string &dir, std::string *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // All later paths hang off `root`, so open must run before anything that reads files.
    m_data.root = dir + "/storage";
    std::error_code ec;
    std::filesystem::create_directories(m_data.root + "/uploads", ec);
    std::filesystem::create_directories(m_data.root + "/objects", ec);
    // Appends, so the log from earlier runs in the same folder is kept.
    m_log.open(dir + "/storage.log", std::ios::out | std::ios::app);
    if (ec || !m_log) {
        *error = "cannot create " + m_data.root;
        return false;
    }
    return true;
}

// Faults are matched in the order they were added, and only the first match fires. A fault with
// part 0 matches any part number.
std::optional<StorageFault> StorageState::takeFault(const std::string &op, int part)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto &faults = m_data.faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op || (it->part != 0 && it->part != part))
            continue;
        // Copied before the countdown, so the returned fault shows the count before this use. For
        // example, with times 2 the first call returns remaining 2 and leaves 1 in the list. The
        // copy also stays valid after the erase below.
        StorageFault f = *it;
        // A count of -1 is never decremented, so that fault stays until cleared.
        if (it->remaining > 0 && --it->remaining == 0)
            faults.erase(it);
        return f;
    }
    return std::nullopt;
}

void StorageState::hold()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // After releaseForever every hold returns at once.
    if (m_noMoreHolds)
        return;
    // The generation number is recorded before waiting. release bumps it, so only releases that
    // come after this point wake the caller, and the predicate also guards against spurious
    // wakeups.
    const int64_t generation = m_data.releaseGeneration;
    // `held` counts the waiters so toJson can report them. It is decremented whether the wait
    // ended by a release or by the 120 s timeout.
    ++m_data.held;
    m_released.wait_for(lock, std::chrono::seconds(120),
                        [&] { return m_data.releaseGeneration != generation; });
    --m_data.held;
}

void StorageState::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_data.releaseGeneration;
    }
    // Notifies after dropping the lock, so woken waiters can take the mutex straight away.
    m_released.notify_all();
}

void StorageState::releaseForever()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_noMoreHolds = true;
        ++m_data.releaseGeneration;
    }
    m_released.notify_all();
}

void StorageState::note(const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log << line << std::endl;
}

namespace {

// Streams the files through `sink` in 1 MiB blocks; false when one cannot be read.
template <typename Sink>
bool readPieces(const std::vector<std::string> &pieces, Sink sink)
{
    // One 1 MiB buffer is reused for every file. An empty piece list returns true without calling
    // the sink.
    std::vector<char> buf(1 << 20);
    for (const std::string &piece : pieces) {
        std::ifstream in(piece, std::ios::binary);
        // A piece that fails to open ends the walk, and the sink may already hold part of the
        // content.
        if (!in)
            return false;
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            if (in.gcount() > 0)
                sink(buf.data(), static_cast<size_t>(in.gcount()));
        }
    }
    return true;
}

} // namespace

// A cached MD5 is returned without touching the files.
std::string StorageState::objectMd5(const std::string &name)
{
    std::vector<std::string> pieces;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_data.objects.find(name);
        if (it == m_data.objects.end())
            return std::string();
        if (!it->second.md5.empty())
            return it->second.md5;
        pieces = it->second.pieces;
    }
    // The lock is released while hashing, so other requests are not blocked by large objects.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    const bool ok = readPieces(pieces, [ctx](const char *d, size_t n) { EVP_DigestUpdate(ctx, d, n); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    // The context is freed before this check, so a read failure does not leak it.
    if (!ok)
        return std::string();
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_data.objects.find(name);
    // Caches only if the object still has the same pieces. An object replaced while hashing keeps
    // no digest from its old content.
    if (it != m_data.objects.end() && it->second.pieces == pieces)
        it->second.md5 = hex;
    return hex;
}

std::string StorageState::objectFile(const std::string &name)
{
    std::vector<std::string> pieces;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_data.objects.find(name);
        if (it == m_data.objects.end())
            return std::string();
        if (!it->second.path.empty())
            return it->second.path;
        pieces = it->second.pieces;
        // The joined file sits beside the first piece, as "<first piece>.whole". An object with no
        // pieces gets no file.
        path = pieces.empty() ? std::string() : pieces.front() + ".whole";
    }
    if (path.empty())
        return std::string();
    // Trunc overwrites any joined file left by an earlier, unrecorded attempt.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const bool ok = readPieces(pieces, [&out](const char *d, size_t n) {
        out.write(d, static_cast<std::streamsize>(n));
    });
    out.close();
    if (!ok || !out)
        return std::string();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_data.objects.find(name);
    // The same check as in objectMd5: a path is recorded only for the pieces that were actually
    // joined.
    if (it != m_data.objects.end() && it->second.pieces == pieces)
        it->second.path = path;
    return path;
}

json StorageState::toJson()
{
    // MD5s are computed before the snapshot lock is taken. objectMd5 locks the same non-recursive
    // mutex itself and would deadlock if called under it. An object added between the two phases
    // may show an empty md5.
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &[name, o] : m_data.objects)
            names.push_back(name);
    }
    for (const std::string &name : names)
        objectMd5(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    json uploads = json::array();
    for (const auto &[id, u] : m_data.uploads) {
        json parts = json::array();
        for (const auto &[n, p] : u.parts)
            parts.push_back({{"partNumber", n}, {"size", p.size}, {"etag", p.md5}});
        uploads.push_back({{"uploadId", id}, {"bucket", u.bucket}, {"key", u.key}, {"parts", parts}});
    }
    json objects = json::array();
    for (const auto &[name, o] : m_data.objects)
        objects.push_back({{"bucket", o.bucket}, {"key", o.key}, {"size", o.size}, {"md5", o.md5}});
    json faults = json::array();
    for (const auto &f : m_data.faults)
        faults.push_back(f.toJson());
    return {{"errcode", 0},
            {"uploads", uploads},
            {"objects", objects},
            {"faults", faults},
            {"keysUsed", m_data.keysUsed},
            {"rejected", m_data.rejected},
            {"partsInFlight", m_data.partsInFlight},
            {"maxPartsInFlight", m_data.maxPartsInFlight},
            {"held", m_data.held},
            {"listPageSize", m_data.listPageSize}};
}
