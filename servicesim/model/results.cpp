/*
 * Builds per-job result zip archives and signs and checks their expiring download addresses. set
 * turns a control form into a ResultSpec and drops any archive already built. archive builds the
 * zip on first request, using the default spec when none was set, and caches its path, size and
 * ETag until the next set. describe lists the entries with the sizes and SHA-256 digests that a
 * build fills in. signQuery and verify use an HMAC-SHA256 keyed by the secret from setSecret.
 */
#include "servicesim/model/results.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>

#include <openssl/crypto.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <zip.h>

#include "servicesim/framework/pngimage.h"

using nlohmann::json;

namespace {

// Lowercase hex, two digits per byte, high nibble first.
std::string hex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Feeds data into one SHA-256 context; hexDigest finishes the digest and returns it as hex.
class Sha256
{
public:
    Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    void add(const char *data, size_t size) { EVP_DigestUpdate(m_ctx, data, size); }
    std::string hexDigest()
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx, md, &len);
        return hex(md, len);
    }

private:
    EVP_MD_CTX *m_ctx;
};

// Two PNG frames, numbered 0001 and 0002, under the folder 渲染结果. Their image arguments come from a
// hash of the job id, so one id gives the same pictures within a run.
ResultSpec defaultSpec(const std::string &jobId)
{
    ResultSpec spec;
    const unsigned seed = static_cast<unsigned>(std::hash<std::string>()(jobId));
    for (int frame = 1; frame <= 2; ++frame) {
        ResultEntry e;
        char number[8];
        std::snprintf(number, sizeof number, "%04d", frame);
        e.name = "渲染结果/" + jobId + "_帧" + number + ".png";
        e.data = PngImage::avatar(96, static_cast<unsigned char>(seed >> (frame * 3)),
                                  static_cast<unsigned char>(seed >> 11), static_cast<unsigned char>(40 * frame));
        spec.entries.push_back(e);
    }
    return spec;
}

} // namespace

// Needed before any build, since build makes every path from m_dir.
void Results::open(const std::string &dir)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dir = dir + "/results";
    std::filesystem::create_directories(m_dir);
}

// Parses the whole form before taking the lock, and returns an error text or an empty string.
// "size" adds one generated entry first, then "entries" adds the listed ones. A form with neither
// gets the default frames.
std::string Results::set(const std::string &jobId, const json &form)
{
    if (!form.is_object())
        return "a JSON object is needed";
    ResultSpec spec;
    if (form.contains("size")) {
        ResultEntry e;
        e.name = form.value("name", std::string("渲染结果/大文件.bin"));
        e.size = form.value("size", int64_t(0));
        if (e.size < 0)
            return "\"size\" must not be negative";
        spec.entries.push_back(e);
    }
    if (form.contains("entries")) {
        if (!form["entries"].is_array())
            return "\"entries\" must be an array";
        for (const json &j : form["entries"]) {
            if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
                return "every entry needs a \"name\"";
            ResultEntry e;
            e.name = j["name"].get<std::string>();
            // A link keeps its target in data. For other entries, size only matters when text is
            // empty, because build replaces size with the text's length otherwise.
            if (j.contains("symlink")) {
                e.symlink = true;
                e.data = j.value("symlink", std::string());
            } else {
                e.data = j.value("text", std::string());
                e.size = j.value("size", int64_t(0));
            }
            spec.entries.push_back(e);
        }
    }
    // A form holding only options such as badCrc or cutTo gets the default frames with those
    // options.
    if (!form.contains("size") && !form.contains("entries"))
        spec = defaultSpec(jobId);
    spec.badCrc = form.value("badCrc", false);
    spec.cutTo = form.value("cutTo", int64_t(-1));
    spec.expiresIn = form.value("expiresIn", int64_t(600));

    // Deleting the built file and its cache entry makes the next archive() rebuild from the new
    // spec.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto built = m_built.find(jobId);
    if (built != m_built.end()) {
        std::remove(built->second.path.c_str());
        m_built.erase(built);
    }
    m_specs[jobId] = spec;
    return std::string();
}

// Runs under m_mutex, called from archive. It writes DIR/results/<job>.zip and fills each entry's
// size and sha256 into spec, which is why spec is passed by reference. It returns the path, or an
// empty string with *error set.
std::string Results::build(const std::string &jobId, ResultSpec &spec, std::string *error)
{
    const std::string path = m_dir + "/" + jobId + ".zip";
    const std::string scratch = m_dir + "/" + jobId + ".data";
    std::remove(path.c_str());
    int zerr = 0;
    zip_t *zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!zip) {
        *error = "cannot create " + path;
        return std::string();
    }
    std::vector<std::string> scratchFiles;
    for (size_t i = 0; i < spec.entries.size(); ++i) {
        ResultEntry &e = spec.entries[i];
        zip_source_t *source = nullptr;
        Sha256 digest;
        if (e.size > 0 && e.data.empty()) {
            // Large generated content goes through a file, so a result of
            // hundreds of MB never sits in memory.
            const std::string file = scratch + std::to_string(i);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            // Seeded from the job id's hash plus the entry index, so each generated entry of a job
            // gets its own byte stream.
            std::mt19937_64 rng(std::hash<std::string>()(jobId) + i);
            std::vector<char> block(1 << 20);
            for (int64_t left = e.size; left > 0;) {
                const size_t n = size_t(std::min<int64_t>(left, int64_t(block.size())));
                for (size_t k = 0; k + 8 <= n; k += 8) {
                    const uint64_t v = rng();
                    std::memcpy(block.data() + k, &v, 8);
                }
                out.write(block.data(), std::streamsize(n));
                // The digest covers exactly the bytes written to the file, so sha256 describes the
                // stored content.
                digest.add(block.data(), n);
                left -= int64_t(n);
            }
            out.close();
            scratchFiles.push_back(file);
            source = zip_source_file(zip, file.c_str(), 0, -1);
        } else {
            digest.add(e.data.data(), e.data.size());
            e.size = int64_t(e.data.size());
            // With freep 0 libzip does not take the buffer, so e.data must stay alive and
            // unchanged until zip_close. The spec lives in m_specs, which keeps it alive that
            // long.
            source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        }
        e.sha256 = digest.hexDigest();
        // ZIP_FL_OVERWRITE lets a later entry replace an earlier one of the same name. On any
        // failure the whole archive is discarded.
        const zip_int64_t index = source ? zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(zip);
            *error = "cannot add " + e.name;
            return std::string();
        }
        // Large and damaged entries are stored, so their bytes lie in the
        // file as they are (and building stays fast).
        const bool store = e.size > (1 << 20) || (i == 0 && spec.badCrc) || e.symlink;
        zip_set_file_compression(zip, zip_uint64_t(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        // The upper 16 bits of the external attributes hold a Unix mode: a link (its data is the
        // target) or a regular file with mode 0644.
        if (e.symlink)
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
        else
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFREG | 0644) << 16);
    }
    const bool closed = zip_close(zip) == 0;
    // Scratch files are removed only after zip_close, because libzip reads file sources when it
    // writes the archive.
    for (const std::string &file : scratchFiles)
        std::remove(file.c_str());
    if (!closed) {
        *error = "cannot write " + path;
        return std::string();
    }
    // Damages the first entry only when it has in-memory data. Since that entry is stored,
    // flipping its first byte with XOR 0x5a leaves a CRC that no longer matches.
    if (spec.badCrc && !spec.entries.empty() && !spec.entries[0].data.empty()) {
        // The first entry starts the file: its data follows the 30-byte
        // local header, the name and the extra field.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char header[30];
        f.read(reinterpret_cast<char *>(header), 30);
        // The name and extra-field lengths are little-endian 16-bit values at offsets 26 and 28.
        const int nameLen = header[26] | header[27] << 8;
        const int extraLen = header[28] | header[29] << 8;
        const std::streamoff at = 30 + nameLen + extraLen;
        f.seekg(at);
        char byte = 0;
        f.read(&byte, 1);
        byte = char(byte ^ 0x5a);
        f.seekp(at);
        f.write(&byte, 1);
    }
    // The cut comes after the CRC damage. A cutTo larger than the file extends it with zero bytes.
    if (spec.cutTo >= 0)
        std::filesystem::resize_file(path, uintmax_t(spec.cutTo));
    return path;
}

// Returns the cached archive while the spec is unchanged; otherwise it builds under the lock and
// creates the default spec for a job never set. A failed build caches nothing and gives nullopt.
std::optional<Results::Archive> Results::archive(const std::string &jobId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto built = m_built.find(jobId);
    if (built != m_built.end())
        return built->second;
    auto found = m_specs.find(jobId);
    if (found == m_specs.end())
        found = m_specs.emplace(jobId, defaultSpec(jobId)).first;
    std::string error;
    const std::string path = build(jobId, found->second, &error);
    if (path.empty())
        return std::nullopt;
    Archive a;
    a.path = path;
    a.size = int64_t(std::filesystem::file_size(path));
    // A new ETag for every build, so a replaced archive never matches an
    // If-Range of the one before.
    a.etag = "\"" + std::to_string(a.size) + "-" + std::to_string(++m_builds) + "\"";
    m_built[jobId] = a;
    return a;
}

// Builds or reuses the archive first, because only a build fills in sizes and digests. When the
// build fails, the entries are listed without zipSize and etag.
json Results::describe(const std::string &jobId)
{
    const auto built = archive(jobId);
    std::lock_guard<std::mutex> lock(m_mutex);
    json entries = json::array();
    for (const ResultEntry &e : m_specs[jobId].entries)
        entries.push_back({{"name", e.name}, {"size", e.size}, {"sha256", e.sha256}, {"symlink", e.symlink}});
    json j = {{"jobId", jobId}, {"entries", entries}};
    if (built) {
        j["zipSize"] = built->size;
        j["etag"] = built->etag;
    }
    return j;
}

// HMAC-SHA256 over the path and the expiry joined by a newline, keyed by m_secret, as lowercase
// hex.
std::string Results::sign(const std::string &path, const std::string &expires) const
{
    const std::string text = path + "\n" + expires;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), m_secret.data(), int(m_secret.size()), reinterpret_cast<const unsigned char *>(text.data()),
         text.size(), md, &len);
    return hex(md, len);
}

// Expiry is now plus the job's expiresIn, or 600 for a job with no spec. For example, now 1000 and
// expiresIn -5 give Expires=995, which verify already refuses.
std::string Results::signQuery(const std::string &jobId, const std::string &path, int64_t now)
{
    int64_t validity = 600;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_specs.find(jobId);
        if (found != m_specs.end())
            validity = found->second.expiresIn;
    }
    const std::string expires = std::to_string(now + validity);
    return "Expires=" + expires + "&Signature=" + sign(path, expires);
}

bool Results::verify(const std::string &path, const std::string &expires, const std::string &signature,
                     int64_t now) const
{
    // Refuses empty values and any expiry holding characters other than digits and '-'.
    if (expires.empty() || signature.empty() || expires.find_first_not_of("0123456789-") != std::string::npos)
        return false;
    // An expiry equal to now still passes.
    if (std::stoll(expires) < now)
        return false;
    const std::string expected = sign(path, expires);
    // Checks the lengths first, then compares the hex strings with CRYPTO_memcmp, whose time does
    // not depend on where they differ.
    return expected.size() == signature.size()
           && CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

// True only the first time for a job id; ids are never removed, so every later call for that job
// returns false.
bool Results::startCancel(const std::string &jobId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelling.insert(jobId).second;
}
