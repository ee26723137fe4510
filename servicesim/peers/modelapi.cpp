// Scene packages kept at the service: the REST address of a task's package
// and its deletion, the package archives on the storage server, and the
// control routes that size them and inject their faults.
//
// An archive is a real zip (one stored entry) whose content is generated
// from the task id while it is streamed, so a 1 GiB package costs no disk.
// Its CRC and SHA-256 are worked out once when the archive is made.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

constexpr int Unfinished = 40905;  // the task has not finished rendering
constexpr int NotKept = 40406;     // the task's package was not kept (or was deleted)
// Size of an archive made at first use or by POST /models without a size.
constexpr int64_t DefaultSize = 256 * 1024;
// Unit of data generation, and the chunk size for the CRC and SHA-256 passes.
constexpr size_t Block = 64 * 1024;

// Set per task through the control route; serveArchive takes one use of it on each request.
struct ArchiveFault
{
    std::string mode;          // "", "ignoreRange", "wrongRange", "status"
    int status = 503;
    int64_t cutAfter = -1;     // body bytes sent before the connection closes
    // 0 means no throttling.
    int64_t bytesPerSecond = 0;
    int times = -1;            // requests left; -1 until cleared
};

// One task's package archive: local header, stored data, central
// directory, end record.
struct Archive
{
    std::string taskId;
    int64_t size = 0;
    std::string name;
    // Taken from std::hash of the task id, whose values the standard fixes only within one run of
    // the program.
    uint64_t seed = 0;
    uint32_t crc = 0;
    std::string sha256;
    std::string head;   // local header
    std::string tail;   // central directory + end record
    std::optional<ArchiveFault> fault;

    // Length of the stored entry's data. For size 262144 and name "scene/7.max" (11 characters),
    // the head is 41 bytes and the tail 79, leaving 262024.
    int64_t dataSize() const { return size - int64_t(head.size() + tail.size()); }
};

// Mixes a 64-bit value so that neighbouring inputs give unrelated outputs.
uint64_t splitmix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Data block b: a random base block XORed with a per-block word, cheap
// enough to generate at network speed.
class Generator
{
public:
    // The base holds one 64 KiB block of words; every data block reuses it.
    explicit Generator(uint64_t seed) : m_base(Block / 8)
    {
        for (size_t i = 0; i < m_base.size(); ++i)
            m_base[i] = splitmix(seed + i);
    }
    // Bytes [offset, offset+length) of the data into out.
    void fill(int64_t offset, char *out, size_t length) const
    {
        while (length > 0) {
            const uint64_t block = uint64_t(offset) / Block;
            const size_t within = size_t(uint64_t(offset) % Block);
            const size_t n = std::min(length, Block - within);
            // The word depends only on the block index, so any byte at any offset regenerates the
            // same way, which is what lets ranged reads and the hash passes agree.
            const uint64_t word = splitmix(block ^ 0x5a5a5a5aULL);
            // Fast path for a whole aligned block; memcpy avoids assuming out is aligned for
            // uint64_t.
            if (within == 0 && n == Block) {
                auto *dst = reinterpret_cast<uint64_t *>(out);
                for (size_t i = 0; i < Block / 8; ++i) {
                    const uint64_t v = m_base[i] ^ word;
                    std::memcpy(dst + i, &v, 8);
                }
            } else {
                // Byte at position p in a block is byte p%8, counted from the low end, of base
                // word p/8 XOR the block word. Offset 65540, for example, is block 1, byte 4 of
                // word 0.
                for (size_t i = 0; i < n; ++i) {
                    const size_t at = within + i;
                    const uint64_t v = m_base[at / 8] ^ word;
                    out[i] = char((v >> ((at % 8) * 8)) & 0xff);
                }
            }
            out += n;
            offset += int64_t(n);
            length -= n;
        }
    }

private:
    std::vector<uint64_t> m_base;
};

// ZIP fields are little-endian, so the low byte goes first.
void put16(std::string &s, uint32_t v)
{
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
}
void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// A 30-byte fixed local header plus the name: version 20, no flags, method 0 (stored), and
// compressed and uncompressed sizes both n.
std::string localHeader(const Archive &a, uint32_t crc, uint32_t n)
{
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, 0);          // stored
    put16(h, 0x6000);     // 12:00
    put16(h, 0x5a21);     // 2025-01-01
    put32(h, crc);
    put32(h, n);
    put32(h, n);
    put16(h, uint32_t(a.name.size()));
    put16(h, 0);
    h += a.name;
    return h;
}

// A 46-byte central record plus the name, followed by the 22-byte end-of-central-directory record.
std::string centralAndEnd(const Archive &a, uint32_t crc, uint32_t n)
{
    std::string c;
    put32(c, 0x02014b50);
    put16(c, 20);
    put16(c, 20);
    put16(c, 0);
    put16(c, 0);
    put16(c, 0x6000);
    put16(c, 0x5a21);
    put32(c, crc);
    put32(c, n);
    put32(c, n);
    put16(c, uint32_t(a.name.size()));
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put32(c, 0);
    put32(c, 0);
    c += a.name;
    // Measured before the end record is appended, so it covers the central record only.
    const uint32_t centralSize = uint32_t(c.size());
    // The central directory starts right after the local header and the data: 30 + 11 + 262024 =
    // 262065 in the DefaultSize example.
    const uint32_t centralAt = uint32_t(30 + a.name.size() + n);
    put32(c, 0x06054b50);
    put16(c, 0);
    put16(c, 0);
    // One entry on this disk and one entry in total.
    put16(c, 1);
    put16(c, 1);
    put32(c, centralSize);
    put32(c, centralAt);
    put16(c, 0);
    return c;
}

// Bytes [offset, offset+length) of the whole archive.
void fillArchive(const Archive &a, const Generator &gen, int64_t offset, char *out, size_t length)
{
    // The archive is head, then generated data, then tail; a read may cross either boundary, and
    // the loop splits it at each one. Callers must keep offset + length within size.
    const int64_t headEnd = int64_t(a.head.size());
    const int64_t dataEnd = headEnd + a.dataSize();
    while (length > 0) {
        size_t n = 0;
        if (offset < headEnd) {
            n = std::min<size_t>(length, size_t(headEnd - offset));
            std::memcpy(out, a.head.data() + offset, n);
        } else if (offset < dataEnd) {
            n = std::min<size_t>(length, size_t(dataEnd - offset));
            gen.fill(offset - headEnd, out, n);
        } else {
            n = std::min<size_t>(length, size_t(a.size - offset));
            std::memcpy(out, a.tail.data() + (offset - dataEnd), n);
        }
        out += n;
        offset += int64_t(n);
        length -= n;
    }
}

// Builds the archive's header, trailer, CRC and SHA-256 (two passes over
// the generated data).
std::optional<Archive> makeArchive(const std::string &taskId, int64_t size, std::string *error)
{
    Archive a;
    a.taskId = taskId;
    a.name = "scene/" + taskId + ".max";
    a.seed = std::hash<std::string>()(taskId);
    // The fixed sizes of the local header, central record and end record, plus the name stored
    // twice.
    const int64_t overhead = int64_t(30 + 46 + 22 + 2 * a.name.size());
    // Sizes and offsets are 32-bit ZIP fields, hence the upper bound; the lower bound keeps the
    // data length from going negative. An 11-character name refuses any size below 120.
    if (size < overhead || size > int64_t(0xffffffffLL) - overhead) {
        *error = "size must be between " + std::to_string(overhead) + " and 4 GiB";
        return std::nullopt;
    }
    a.size = size;
    const uint32_t n = uint32_t(size - overhead);
    const Generator gen(a.seed);
    std::vector<char> buffer(Block);
    // First pass over the data alone, because both headers must carry the CRC before the full
    // archive can be produced.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int64_t at = 0; at < int64_t(n); at += int64_t(Block)) {
        const size_t len = size_t(std::min<int64_t>(int64_t(Block), int64_t(n) - at));
        gen.fill(at, buffer.data(), len);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer.data()), uInt(len));
    }
    a.crc = uint32_t(crc);
    a.head = localHeader(a, a.crc, n);
    a.tail = centralAndEnd(a, a.crc, n);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    // Second pass over the whole archive, headers included, so the SHA-256 matches the bytes
    // served.
    for (int64_t at = 0; at < size; at += int64_t(Block)) {
        const size_t len = size_t(std::min<int64_t>(int64_t(Block), size - at));
        fillArchive(a, gen, at, buffer.data(), len);
        EVP_DigestUpdate(md, buffer.data(), len);
    }
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(md, digest, &digestLength);
    EVP_MD_CTX_free(md);
    // The digest is written as lowercase hex.
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digestLength; ++i) {
        a.sha256.push_back(hex[digest[i] >> 4]);
        a.sha256.push_back(hex[digest[i] & 15]);
    }
    return a;
}

// The archives by task id. Made on POST /models, or at first use for a task
// that keeps its scene (DefaultSize).
class ModelStore
{
public:
    // Returns a shared_ptr, so a caller keeps its archive alive even if it is erased or replaced
    // meanwhile.
    std::shared_ptr<Archive> get(const std::string &taskId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_archives.find(taskId);
        return it == m_archives.end() ? nullptr : it->second;
    }
    // The archive is made outside the lock, because generating it reads all its data. If two
    // callers race, the first one stored wins and the other copy is dropped.
    std::shared_ptr<Archive> getOrMake(const std::string &taskId)
    {
        if (auto a = get(taskId))
            return a;
        std::string error;
        auto made = makeArchive(taskId, DefaultSize, &error);
        if (!made)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto &slot = m_archives[taskId];
        if (!slot)
            slot = std::make_shared<Archive>(std::move(*made));
        return slot;
    }
    // Replaces any archive under the same task id; the deleted mark is left as it is, and
    // serveArchive checks that mark first.
    void put(std::shared_ptr<Archive> a)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_archives[a->taskId] = std::move(a);
    }
    // The deleted mark stays for the life of the store, which stops serveArchive from making the
    // archive again.
    void erase(const std::string &taskId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_archives.erase(taskId);
        m_deleted.insert(taskId);
    }
    bool deleted(const std::string &taskId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deleted.count(taskId) > 0;
    }
    // Takes one use of the archive's fault.
    std::optional<ArchiveFault> takeFault(const std::string &taskId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_faults.find(taskId);
        if (it == m_faults.end())
            return std::nullopt;
        ArchiveFault f = it->second;
        if (it->second.times > 0 && --it->second.times == 0)
            m_faults.erase(it);
        return f;
    }
    void setFault(const std::string &taskId, const ArchiveFault &f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults[taskId] = f;
    }
    void clearFault(const std::string &taskId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults.erase(taskId);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Archive>> m_archives;
    std::map<std::string, ArchiveFault> m_faults;
    std::set<std::string> m_deleted;
};

// A function-local static gives one store shared by every route in the process; C++11 makes its
// first construction thread-safe.
ModelStore &models()
{
    static ModelStore store;
    return store;
}

std::string archiveUrl(SimContext &ctx, const std::string &taskId)
{
    return "https://localhost:" + std::to_string(ctx.ports["storage"]) + "/models/" + taskId + ".zip";
}

// The owner's record of a task id and who owns it; empty uid when unknown.
std::string ownerOf(SimState::Data &d, const std::string &taskId)
{
    // A linear scan over all users; trashed records are skipped, so a trashed task counts as
    // unknown.
    for (auto &[uid, records] : d.tasks) {
        for (const TaskRecord &r : records) {
            if (!r.trashed && r.taskId() == taskId)
                return uid;
        }
    }
    return std::string();
}

// The checks both REST routes share; 0 when the caller may use the package.
int checkTask(SimState::Data &d, const std::string &me, const std::string &taskId, bool needFinished,
              std::string *message)
{
    const std::string owner = taskId.empty() ? std::string() : ownerOf(d, taskId);
    if (owner.empty()) {
        *message = "任务不存在";
        return ApiError::NotFound;
    }
    if (owner != me) {
        *message = "无权访问该任务";
        return ApiError::Forbidden;
    }
    const TaskRecord *t = d.task(me, taskId);
    // A missing Status counts as 0; anything below 2 counts as unfinished.
    if (needFinished && t->task.value("Status", 0) < 2) {
        *message = "任务未完成";
        return Unfinished;
    }
    const json &exist = t->task.contains("ModelExist") ? t->task["ModelExist"] : json(0);
    // ModelExist may be a number or numeric text ("1"); any other type counts as 0, so true is
    // read as not kept.
    const int kept = exist.is_number() ? exist.get<int>() : std::atoi(exist.is_string() ? exist.get<std::string>().c_str() : "0");
    if (kept != 1) {
        *message = "模型文件未保存";
        return NotKept;
    }
    return 0;
}

// GET /v2.0/task/model/<taskId> (login): {"modelPath"}.
void modelAddress(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    // The task id is the route regex's capture group.
    const std::string taskId = req.matches[1];
    std::string message;
    const int code = ctx.state.locked([&](SimState::Data &d) { return checkTask(d, *me, taskId, true, &message); });
    if (code != 0)
        return HttpJson::sendError(res, code, message);
    json j = HttpJson::envelope(0);
    j["modelPath"] = archiveUrl(ctx, taskId);
    HttpJson::send(res, j);
}

// POST /v2.0/task/model/delete (taskid; login): ModelExist 0, the archive
// gone, the owner's syncid moved.
void deleteModel(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    const std::string taskId = HttpJson::param(req, "taskid");
    std::string message;
    // ModelExist is cleared and the record touched under one lock; the archive is erased after the
    // lock is released.
    const int code = ctx.state.locked([&](SimState::Data &d) {
        const int c = checkTask(d, *me, taskId, false, &message);
        if (c == 0) {
            TaskRecord *t = d.task(*me, taskId);
            t->task["ModelExist"] = 0;
            d.touch(*me, *t);
        }
        return c;
    });
    if (code != 0)
        return HttpJson::sendError(res, code, message);
    // The erase also sets the deleted mark, even when no archive was ever made.
    models().erase(taskId);
    json j = HttpJson::envelope(0);
    j["message"] = "删除成功";
    HttpJson::send(res, j);
}

// Storage refusals use an XML Error body with a Code element.
void storageError(httplib::Response &res, int status, const std::string &code)
{
    res.status = status;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code></Error>\n",
                    "application/xml");
}

// GET /models/<taskId>.zip on the storage server: "bytes=N-" (and
// "bytes=N-M") answered with 206 and Content-Range, a start at or past the
// end with 416 "bytes */size", no Range with 200. The archive's fault may
// ignore the range, answer a wrong one, answer a status, cut the body or
// slow it down.
void serveArchive(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    // cpp-httplib would apply the Range to whatever we answer (a 206 of our
    // own or an error page would leave as 416); this route answers it.
    const_cast<httplib::Request &>(req).ranges.clear();
    const std::string taskId = req.matches[1];
    std::shared_ptr<Archive> a;
    // A task whose package was deleted is answered 404, even if an archive has been put under its
    // id again.
    if (!models().deleted(taskId)) {
        // The storage server does no login, so the checks run as the task's owner; an unfinished
        // task still counts as kept.
        const bool kept = ctx.state.locked([&](SimState::Data &d) {
            const std::string owner = ownerOf(d, taskId);
            if (owner.empty())
                return false;
            std::string message;
            return checkTask(d, owner, taskId, false, &message) == 0;
        });
        // An archive made by POST /models is served even for an unknown task; one is generated on
        // demand only for a kept task.
        a = models().get(taskId);
        if (!a && kept)
            a = models().getOrMake(taskId);
    }
    if (!a)
        return storageError(res, 404, "NoSuchKey");
    // One use of the fault is taken before the Range is parsed, so even a request that ends in 416
    // uses one up.
    const std::optional<ArchiveFault> fault = models().takeFault(taskId);
    if (fault && fault->mode == "status") {
        res.status = fault->status;
        res.set_content("fault\n", "text/plain");
        return;
    }

    int64_t from = 0, to = a->size - 1;
    bool partial = false;
    const std::string range = req.get_header_value("Range");
    if (!range.empty() && !(fault && fault->mode == "ignoreRange")) {
        long long first = -1, last = -1;
        // "bytes=100-" fills only first; "bytes=-500" reads first as -500 and is ignored, giving a
        // full 200; only the first range of a list counts.
        if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) >= 1 && first >= 0) {
            if (first >= a->size) {
                res.set_header("Content-Range", "bytes */" + std::to_string(a->size));
                return storageError(res, 416, "InvalidRange");
            }
            from = first;
            // A last past the end or before first falls back to the end: with size 1000,
            // "bytes=900-5000" serves 900-999.
            if (last >= first && last < a->size)
                to = last;
            partial = true;
        }
    }
    // wrongRange starts one byte later than asked, and the header says so: "bytes=100-" on size
    // 1000 answers "bytes 101-999/1000".
    if (partial && fault && fault->mode == "wrongRange")
        from = std::min<int64_t>(from + 1, to);
    res.set_header("Accept-Ranges", "bytes");
    // The ETag is the first 32 hex characters of the SHA-256, so it stays the same for the same
    // archive.
    res.set_header("ETag", "\"" + a->sha256.substr(0, 32) + "\"");
    if (partial) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/"
                                            + std::to_string(a->size));
    } else {
        res.status = 200;
    }
    const int64_t cutAfter = fault ? fault->cutAfter : -1;
    const int64_t rate = fault ? fault->bytesPerSecond : 0;
    auto gen = std::make_shared<Generator>(a->seed);
    // The body is generated on demand; the lambda's copy of a keeps the archive alive if it is
    // erased mid-transfer.
    res.set_content_provider(size_t(to - from + 1), "application/zip",
                             [a, gen, from, cutAfter, rate](size_t offset, size_t length, httplib::DataSink &sink) {
                                 // Chunks are at most 256 KiB; with a rate the limit is rate/10,
                                 // so 100000 B/s sends 10000-byte chunks with a 100 ms sleep after
                                 // each.
                                 size_t n = std::min<size_t>(length, 256 * 1024);
                                 if (rate > 0)
                                     n = std::min<size_t>(n, size_t(std::max<int64_t>(1, rate / 10)));
                                 bool cut = false;
                                 // cutAfter counts body bytes of this answer: 5000 sends exactly
                                 // 5000, then returns false, so the body ends short of its
                                 // declared length.
                                 if (cutAfter >= 0 && int64_t(offset + n) >= cutAfter) {
                                     n = size_t(std::max<int64_t>(0, cutAfter - int64_t(offset)));
                                     cut = true;
                                 }
                                 std::vector<char> buffer(n);
                                 fillArchive(*a, *gen, from + int64_t(offset), buffer.data(), n);
                                 // A failed write means the client has gone, so streaming stops.
                                 if (n > 0 && !sink.write(buffer.data(), n))
                                     return false;
                                 if (rate > 0)
                                     std::this_thread::sleep_for(std::chrono::microseconds(int64_t(n) * 1000000 / rate));
                                 return !cut;
                             });
}

json describe(SimContext &ctx, const Archive &a)
{
    return {{"taskId", a.taskId}, {"url", archiveUrl(ctx, a.taskId)}, {"size", a.size}, {"sha256", a.sha256},
            {"entry", a.name}};
}

} // namespace

void installModelApi(SimServer &api, SimContext &ctx)
{
    api.get(R"(/v2\.0/task/model/([^/]+))",
            [&ctx](const httplib::Request &req, httplib::Response &res) { modelAddress(ctx, req, res); });
    api.post("/v2.0/task/model/delete",
             [&ctx](const httplib::Request &req, httplib::Response &res) { deleteModel(ctx, req, res); });
}

void installModelStorage(SimServer &storage, SimContext &ctx)
{
    storage.get(R"(/models/([^/]+)\.zip)",
                [&ctx](const httplib::Request &req, httplib::Response &res) { serveArchive(ctx, req, res); });
}

void installModelControl(SimServer &control, SimContext &ctx)
{
    control.post("/models", [&ctx](const httplib::Request &req, httplib::Response &res) {
        // A malformed body is treated like one without taskId and refused with 400.
        const json form = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
        const std::string taskId = form.is_object() ? form.value("taskId", std::string()) : std::string();
        const int64_t size = form.is_object() ? form.value("size", DefaultSize) : DefaultSize;
        if (taskId.empty())
            return HttpJson::send(res, {{"error", "taskId missing"}}, 400);
        std::string error;
        auto made = makeArchive(taskId, size, &error);
        if (!made)
            return HttpJson::send(res, {{"error", error}}, 400);
        auto a = std::make_shared<Archive>(std::move(*made));
        // A new archive replaces any earlier one for the task; a fault already set for it stays.
        models().put(a);
        HttpJson::send(res, describe(ctx, *a));
    });
    control.get(R"(/models/([^/]+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
        // getOrMake creates a DefaultSize archive for any id asked about here, without checking
        // for a task.
        auto a = models().getOrMake(req.matches[1]);
        if (!a)
            return HttpJson::send(res, {{"error", "unknown"}}, 404);
        HttpJson::send(res, describe(ctx, *a));
    });
    control.post(R"(/models/([^/]+)/fault)", [](const httplib::Request &req, httplib::Response &res) {
        const json form = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
        if (!form.is_object())
            return HttpJson::send(res, {{"error", "not a JSON object"}}, 400);
        ArchiveFault f;
        f.mode = form.value("mode", std::string());
        // An empty mode still applies cutAfter and bytesPerSecond.
        if (!f.mode.empty() && f.mode != "ignoreRange" && f.mode != "wrongRange" && f.mode != "status")
            return HttpJson::send(res, {{"error", "mode is ignoreRange, wrongRange or status"}}, 400);
        f.status = form.value("status", 503);
        f.cutAfter = form.value("cutAfter", int64_t(-1));
        f.bytesPerSecond = form.value("bytesPerSecond", int64_t(0));
        // With no times given, the fault lasts until the DELETE route clears it.
        f.times = form.value("times", -1);
        models().setFault(req.matches[1], f);
        HttpJson::send(res, {{"ok", true}});
    });
    control.del(R"(/models/([^/]+)/fault)", [](const httplib::Request &req, httplib::Response &res) {
        models().clearFault(req.matches[1]);
        HttpJson::send(res, {{"ok", true}});
    });
}
