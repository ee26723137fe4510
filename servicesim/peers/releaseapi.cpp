// The release package the update check offers: built on request (control
// `POST /update` without "app"), signed with the publisher key generated at
// start (its public half goes into client.ini), served from the static host
// at /release/<version>.zip with the streaming fault fields. Documented in
// servicesim/README.md.
#include <httplib.h>
#include <zip.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "servicesim/framework/faulttable.h"
#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

// A built package as the download route serves it. `size` is read from the file after any cutting,
// so the Content-Length always matches what is on disk. `variant` is the name it was built under,
// which GET /update reports back.
struct Release
{
    std::string path;
    int64_t size = 0;
    std::string variant;
};

// Holds all state that package building, the download route and GET /update share; each of them
// takes `mutex` before touching it. Both keys are generated once by initReleaseKeys and then kept
// for the life of the process.
struct Keys
{
    std::mutex mutex;
    EVP_PKEY *publisher = nullptr;
    EVP_PKEY *other = nullptr; // signs the "badsig" variant
    // The publisher's public key as PEM_write_bio_PUBKEY wrote it, real line breaks included. This
    // is the form GET /update returns; client.ini gets the escaped one-line form.
    std::string publicPem;
    std::map<std::string, Release> releases; // version -> package
};

// A function-local static, so the state is built on first use and every caller shares the same
// instance.
Keys &keys()
{
    static Keys k;
    return k;
}

// Signs the whole of `data` with EVP_DigestSign and no digest named, which is the one-shot form
// Ed25519 needs. The 64-byte buffer is the Ed25519 signature size, and `sig` is trimmed to the
// length the call reports.
std::string sign(EVP_PKEY *key, const std::string &data)
{
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(&sig[0]), &len,
                   reinterpret_cast<const unsigned char *>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return sig;
}

// The stand-in patcher: notes its call, replaces each payload file by a
// copy under a temporary name and a rename, starts the client detached and
// exits with the configured code.
std::string patcherScript(int exitCode)
{
    // $2 is joined to file names with no '/' in between, so the folder passed must already end in
    // one. Each patch.log line reads "name|folder". The script copies from a files/ folder beside
    // itself, which matches the package's files/ entries.
    return "#!/bin/sh\n"
           "name=\"$1\"\n"
           "folder=\"$2\"\n"
           "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
           "printf '%s|%s\\n' \"$name\" \"$folder\" >> \"${folder}patch.log\"\n"
           "if [ -d \"$here/files\" ]; then\n"
           "  (cd \"$here/files\" && find . -type f) | while IFS= read -r f; do\n"
           "    rel=${f#./}\n"
           "    mkdir -p \"$(dirname \"$folder$rel\")\"\n"
           "    cp \"$here/files/$rel\" \"$folder$rel.patching\" && mv -f \"$folder$rel.patching\" \"$folder$rel\"\n"
           "  done\n"
           "fi\n"
           "if [ -x \"$folder$name\" ]; then\n"
           "  setsid \"$folder$name\" </dev/null >/dev/null 2>&1 &\n"
           "fi\n"
           "exit "
           + std::to_string(exitCode) + "\n";
}

// Writes exactly `bytes` bytes of pseudo-random data in 1 MiB blocks. Random data barely
// compresses, so the pad makes the package about that much larger. The seed is fixed, so every pad
// has the same content. Returns false once the stream fails.
bool writePad(const std::string &path, int64_t bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int64_t done = 0; done < bytes && out;) {
        // Each round of shift-and-xor steps advances the state and stores its 8 bytes. The block
        // size is a multiple of 8, so the last memcpy stays inside the block.
        for (size_t i = 0; i < block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&block[i], &x, 8);
        }
        // Only the last write is short. For example, 2.5 MiB is written as 1 MiB, 1 MiB, then 0.5
        // MiB.
        const int64_t n = std::min<int64_t>(bytes - done, int64_t(block.size()));
        out.write(block.data(), n);
        done += n;
    }
    return bool(out);
}

// An entry held in memory. `mode` holds the Unix permission bits; for a symlink entry, `data` is
// the link target.
struct Entry
{
    std::string name;
    std::string data;
    uint32_t mode = 0644;
    bool symlink = false;
};

// Creates the package at `path`, replacing any file already there. It adds the in-memory entries,
// then the optional padding file as files/pad.bin. On any failure it discards the half-built
// archive and fills *error.
bool writeZip(const std::string &path, const std::vector<Entry> &entries, const std::string &padPath,
              std::string *error)
{
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        *error = "cannot create " + path;
        return false;
    }
    for (const Entry &e : entries) {
        // With freep 0, zip_source_buffer borrows e.data rather than copying it, and libzip reads
        // the data only at zip_close. The entries must therefore stay alive until this function
        // returns.
        zip_source_t *src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        // ZIP_FL_OVERWRITE makes a later entry with a duplicate name replace the earlier one
        // instead of failing.
        const zip_int64_t idx = src ? zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            zip_source_free(src);
            *error = "cannot add " + e.name;
            zip_discard(za);
            return false;
        }
        // Unix type and permission bits go in the high 16 bits of the external attributes. For
        // example, a 0755 regular file stores (S_IFREG|0755)<<16. S_IFLNK marks the symlink
        // variant's entry as a link to its data.
        const uint32_t mode = e.symlink ? (S_IFLNK | 0777) : (S_IFREG | e.mode);
        zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    if (!padPath.empty()) {
        // The padding is streamed from disk at zip_close, not held in memory. A length of -1 means
        // up to the end of the file.
        zip_source_t *src = zip_source_file(za, padPath.c_str(), 0, -1);
        const zip_int64_t idx = src ? zip_file_add(za, "files/pad.bin", src, ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            zip_source_free(src);
            *error = "cannot add the padding";
            zip_discard(za);
            return false;
        }
        // The pad is stored rather than deflated, so its bytes go into the package unchanged.
        zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_STORE, 0);
    }
    // zip_close is where every entry is actually read and written. If it fails, the handle stays
    // open and must be discarded.
    if (zip_close(za) != 0) {
        *error = std::string("cannot write the package: ") + zip_strerror(za);
        zip_discard(za);
        return false;
    }
    return true;
}

} // namespace

// Generates the two Ed25519 keys on the first call only; later calls reuse them. Every call sets
// ctx.publisherKeyLine again from the stored PEM. It fails only when key generation fails.
bool initReleaseKeys(SimContext &ctx, std::string *error)
{
    Keys &k = keys();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (!k.publisher) {
        k.publisher = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        k.other = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!k.publisher || !k.other) {
            *error = "cannot generate the publisher key";
            return false;
        }
        // The memory BIO owns the text it returns. The text is copied into publicPem before
        // BIO_free releases it.
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, k.publisher);
        char *data = nullptr;
        const long len = BIO_get_mem_data(bio, &data);
        k.publicPem.assign(data, size_t(len));
        BIO_free(bio);
    }
    // One line with "\n" escapes, as client.ini holds it.
    std::string line;
    for (char c : k.publicPem) {
        if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    // Drops trailing escaped breaks, so the line ends with the PEM footer. For example, "A\nB\n"
    // becomes A\nB with one escape left.
    while (line.size() >= 2 && line.compare(line.size() - 2, 2, "\\n") == 0)
        line.resize(line.size() - 2);
    ctx.publisherKeyLine = line;
    return true;
}

// Reads version, variant (default "signed"), patcherExit, padMB and files from the body. It writes
// <version>.zip, records it under that version, replacing any earlier build, and returns the
// download address in *url.
bool buildReleasePackage(SimContext &ctx, const json &body, std::string *url, std::string *error)
{
    const std::string version = body.value("version", std::string());
    const std::string variant = body.value("variant", std::string("signed"));
    // What each variant does: unsigned has no patch.sig. badsig is signed with the other key.
    // tampered gets a signature over the script it does not carry. nopatcher has no patch or
    // signature. zipslip, absolute and symlink each add one extra entry. corrupt is cut in half
    // after writing.
    static const char *const variants[] = {"signed", "unsigned", "badsig", "tampered", "nopatcher",
                                           "zipslip", "absolute", "symlink", "corrupt"};
    if (std::find(std::begin(variants), std::end(variants), variant) == std::end(variants)) {
        *error = "unknown variant " + variant;
        return false;
    }
    // The allowed characters are exactly those the download route's pattern accepts. The version
    // also becomes a file name, so a '/' cannot reach the path. An empty version passes this
    // check.
    for (char c : version) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
            *error = "the version may hold letters, digits, '.', '-' and '_' only";
            return false;
        }
    }
    const int exitCode = body.value("patcherExit", 0);
    const int64_t padMB = body.value("padMB", int64_t(0));

    Keys &k = keys();
    // The lock is held for the whole build, so other builds, downloads looking up a release, and
    // GET /update all wait until it finishes.
    std::lock_guard<std::mutex> lock(k.mutex);
    const std::string patcher = patcherScript(exitCode);
    std::vector<Entry> entries;
    if (variant != "nopatcher") {
        // The tampered entry appends a line to the script, while the signature below is still
        // computed over the untouched `patcher`.
        entries.push_back({"patch", variant == "tampered" ? patcher + "echo changed\n" : patcher, 0755});
        if (variant != "unsigned")
            entries.push_back({"patch.sig", sign(variant == "badsig" ? k.other : k.publisher, patcher)});
    }
    // Each key becomes files/<key>. String values are stored as they are; any other value is
    // stored as its JSON text. For example, {"a.txt":"x","n":1} gives files/a.txt holding x and
    // files/n holding 1.
    if (body.contains("files") && body["files"].is_object()) {
        for (auto it = body["files"].begin(); it != body["files"].end(); ++it)
            entries.push_back({"files/" + it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump()});
    } else {
        entries.push_back({"files/readme.txt", "release " + version + "\n"});
    }
    if (variant == "zipslip")
        entries.push_back({"../zipslip.txt", "outside"});
    else if (variant == "absolute")
        entries.push_back({"/tmp/servicesim-absolute-" + version + ".txt", "outside"});
    else if (variant == "symlink")
        entries.push_back({"files/link", "/etc/passwd", 0777, true});

    const std::string folder = ctx.dir + "/release";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + version + ".zip";
    std::string padPath;
    if (padMB > 0) {
        padPath = folder + "/" + version + ".pad";
        // padMB is in MiB; for example, 3 gives 3145728 bytes.
        if (!writePad(padPath, padMB * 1024 * 1024)) {
            *error = "cannot write the padding";
            return false;
        }
    }
    const bool ok = writeZip(path, entries, padPath, error);
    // The pad file is needed only until zip_close has read it, so it is removed whether or not the
    // build succeeded.
    if (!padPath.empty())
        std::remove(padPath.c_str());
    if (!ok)
        return false;
    if (variant == "corrupt") {
        // A package cut in the middle: the central directory is gone.
        const auto size = std::filesystem::file_size(path);
        std::filesystem::resize_file(path, size / 2);
    }
    Release r;
    r.path = path;
    // The size is measured after the corrupt cut, so the route's Content-Length is the cut size.
    r.size = int64_t(std::filesystem::file_size(path));
    r.variant = variant;
    k.releases[version] = r;
    *url = "https://localhost:" + std::to_string(ctx.ports["static"]) + "/release/" + version + ".zip";
    return true;
}

void installReleaseApi(SimServer &staticHost, SimServer &control, SimContext &ctx)
{
    // The pattern allows the same characters as version validation, so any stored version can be
    // requested.
    staticHost.get(R"(/release/([A-Za-z0-9._-]+)\.zip)", [](const httplib::Request &req, httplib::Response &res) {
        Release release;
        {
            Keys &k = keys();
            std::lock_guard<std::mutex> lock(k.mutex);
            auto it = k.releases.find(req.matches[1].str());
            if (it == k.releases.end()) {
                HttpJson::send(res, {{"errcode", 404}, {"message", "no such release"}}, 404);
                return;
            }
            // The record is copied out so the lock is released before the slow streaming starts.
            release = it->second;
        }
        int64_t truncateAfter = -1;
        int64_t rate = 0;
        if (const Fault *fault = SimServer::currentFault()) {
            truncateAfter = fault->truncateAfter;
            rate = fault->rateBytesPerSec;
        }
        // The file and the start time are held by shared_ptr because the provider outlives this
        // handler and may be copied.
        auto file = std::make_shared<std::ifstream>(release.path, std::ios::binary);
        const auto started = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        res.set_content_provider(
            size_t(release.size), "application/zip",
            [file, truncateAfter, rate, started](size_t offset, size_t length, httplib::DataSink &sink) {
                // Worked example: with truncateAfter 1000, the first chunk is cut to 1000 bytes.
                // The next call comes at offset 1000 and returns false, so the client gets fewer
                // bytes than announced.
                if (truncateAfter >= 0 && int64_t(offset) >= truncateAfter)
                    return false; // closes the connection short of the length
                size_t chunk = std::min<size_t>(length, 64 * 1024);
                if (truncateAfter >= 0)
                    chunk = std::min<size_t>(chunk, size_t(truncateAfter - int64_t(offset)));
                if (rate > 0) {
                    // A chunk is at most a tenth of the rate, and never less than one byte. Each
                    // chunk waits until offset/rate seconds after the start. At 100000 B/s, chunks
                    // are 10000 bytes and the one at offset 50000 leaves no earlier than 0.5 s in.
                    chunk = std::min<size_t>(chunk, size_t(std::max<int64_t>(1, rate / 10)));
                    const auto due = *started + std::chrono::microseconds(int64_t(offset) * 1000000 / rate);
                    std::this_thread::sleep_until(due);
                }
                std::string buf(chunk, '\0');
                file->seekg(std::streamoff(offset));
                file->read(&buf[0], std::streamsize(chunk));
                // A read at or past the end, or a failed read, gives gcount 0, and returning false
                // ends the response.
                if (file->gcount() <= 0)
                    return false;
                return sink.write(buf.data(), size_t(file->gcount()));
            });
    });

    // Reports the offer from the simulator state. If a package was built for the offered version,
    // it adds that package's size and variant. The PEM key is always included, and is empty before
    // initReleaseKeys.
    control.get("/update", [&ctx](const httplib::Request &, httplib::Response &res) {
        json j = HttpJson::envelope(0);
        ctx.state.locked([&](SimState::Data &d) {
            j["offered"] = bool(d.update);
            if (d.update) {
                j["version"] = d.update->version;
                j["app"] = d.update->app;
            }
        });
        // The state lock is released before the key lock is taken, so the two are never held
        // together.
        Keys &k = keys();
        std::lock_guard<std::mutex> lock(k.mutex);
        if (j.value("offered", false)) {
            auto it = k.releases.find(j["version"].get<std::string>());
            if (it != k.releases.end()) {
                j["size"] = it->second.size;
                j["variant"] = it->second.variant;
            }
        }
        j["publisherPublicKey"] = k.publicPem;
        HttpJson::send(res, j);
    });
}
