/*
 * Collects chunked package uploads on disk under DIR/uploads, counts each chunk POST, and holds
 * chunk faults for the upload server to apply. countAttempt records tries, and storeChunk writes a
 * chunk file. Once as many chunks are recorded as the package has, storeChunk joins chunks 0 to
 * chunks-1 into the package file and takes its SHA-256. packageFile exposes that file only after a
 * successful assembly, and list reports everything for the control interface. Every method holds
 * one mutex for its whole run, including file writing and hashing.
 */
#include "servicesim/model/uploadstore.h"

#include <filesystem>
#include <fstream>

#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

// Gives the lower-case hex SHA-256 of the file's bytes. A file that cannot be opened is hashed as
// no data.
std::string sha256File(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx, buffer.data(), size_t(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace

bool UploadStore::open(const std::string &dir)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dir = dir + "/uploads";
    std::error_code ec;
    fs::create_directories(m_dir, ec);
    // Success is judged by whether the folder exists afterwards, so a folder that was already
    // there counts.
    return fs::is_directory(m_dir);
}

bool UploadStore::validName(const std::string &name)
{
    // Names are limited to letters, digits, dot, underscore and hyphen. Since a slash is never
    // allowed, the name cannot point outside the uploads folder.
    if (name.empty() || name.size() > 200 || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

void UploadStore::countAttempt(const std::string &name, int chunks, int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Upload &u = m_uploads[name];
    // A different chunk count for the same name starts the record over, dropping the stored sizes,
    // the completion flag and earlier attempt counts.
    if (u.chunks != chunks) {
        u = Upload();
        u.chunks = chunks;
    }
    ++u.attempts[index];
}

bool UploadStore::storeChunk(const std::string &name, int chunks, int index, const std::string &data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string chunkDir = m_dir + "/" + name + ".chunks";
    std::error_code ec;
    fs::create_directories(chunkDir, ec);
    {
        // A resent chunk overwrites its file, and its size replaces the old one in `stored`.
        std::ofstream out(chunkDir + "/" + std::to_string(index), std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        if (!out)
            return false;
    }
    Upload &u = m_uploads[name];
    u.chunks = chunks;
    u.stored[index] = int64_t(data.size());
    u.complete = false;
    // The distinct indices stored are compared with the chunk count. For example, with chunks 3
    // and stored {0, 1}, nothing is assembled until chunk 2 arrives. A later resend assembles
    // again.
    if (int(u.stored.size()) < chunks)
        return true;
    const std::string whole = m_dir + "/" + name;
    std::ofstream out(whole, std::ios::binary | std::ios::trunc);
    int64_t size = 0;
    for (int i = 0; i < chunks; ++i) {
        std::ifstream in(chunkDir + "/" + std::to_string(i), std::ios::binary);
        out << in.rdbuf();
        size += u.stored[i];
    }
    out.close();
    if (!out)
        return false;
    // Only a fully written package is marked complete; a failed write leaves `complete` false.
    u.complete = true;
    u.size = size;
    u.sha256 = sha256File(whole);
    return true;
}

std::optional<std::string> UploadStore::packageFile(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_uploads.find(name);
    if (it == m_uploads.end() || !it->second.complete)
        return std::nullopt;
    // Only the path is built here; the file is read by the caller without this lock.
    return m_dir + "/" + name;
}

int UploadStore::addFault(ChunkFault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fault.id = m_nextFault++;
    m_faults.push_back(fault);
    return fault.id;
}

std::optional<ChunkFault> UploadStore::takeFault(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // A fault with chunk -1 matches any index. The first match in insertion order wins, and
        // counting works as in the storage fault list: -1 never runs out.
        if (it->chunk >= 0 && it->chunk != index)
            continue;
        ChunkFault taken = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            m_faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

void UploadStore::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void UploadStore::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the records are forgotten. Chunk and package files stay on disk, and fault IDs keep
    // counting from `m_nextFault`.
    m_uploads.clear();
    m_faults.clear();
}

nlohmann::json UploadStore::list() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    nlohmann::json out = nlohmann::json::array();
    for (const auto &[name, u] : m_uploads) {
        nlohmann::json attempts = nlohmann::json::object();
        // Chunk indices become string keys because JSON object keys must be strings.
        for (const auto &[index, n] : u.attempts)
            attempts[std::to_string(index)] = n;
        nlohmann::json stored = nlohmann::json::array();
        for (const auto &[index, size] : u.stored)
            stored.push_back({{"chunk", index}, {"size", size}});
        out.push_back({{"name", name},
                       {"chunks", u.chunks},
                       {"stored", stored},
                       {"complete", u.complete},
                       {"size", u.size},
                       {"sha256", u.sha256},
                       {"attempts", attempts}});
    }
    return out;
}
