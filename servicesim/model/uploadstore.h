#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A fault of the HTTP upload server for one chunk index (-1: any): how the
// chunk's POST is answered instead of {"code":1}. `answer` is one of code0,
// noCode, notJson, empty, status500, drop (no answer, nothing stored) and
// ackLost (stored, then the connection dropped).
struct ChunkFault
{
    int id = 0;
    int chunk = -1;
    std::string answer = "code0";
    int delayMs = 0;
    int remaining = 1; // -1: until cleared
};

// The packages the HTTP upload server received: chunks stored by index in
// DIR/uploads/<name>.chunks/<index> (a resent chunk replaces its copy), and
// the whole package DIR/uploads/<name> once every chunk is there. Counts
// every POST per chunk index. Thread-safe.
class UploadStore
{
public:
    bool open(const std::string &dir);

    // Whether the name is one the store keeps (a plain file name).
    static bool validName(const std::string &name);

    void countAttempt(const std::string &name, int chunks, int index);
    // Stores the chunk; assembles the package when it was the last missing.
    bool storeChunk(const std::string &name, int chunks, int index, const std::string &data);
    // The assembled package's file, when complete.
    std::optional<std::string> packageFile(const std::string &name) const;

    int addFault(ChunkFault fault);
    std::optional<ChunkFault> takeFault(int index);
    void clearFaults();
    void clear();

    // [{name, chunks, stored, complete, size, sha256, attempts: {"0": n, ...}}]
    nlohmann::json list() const;

private:
    struct Upload
    {
        int chunks = 0;
        std::map<int, int64_t> stored;  // index -> size
        std::map<int, int> attempts;    // index -> POSTs
        bool complete = false;
        int64_t size = 0;
        std::string sha256;
    };

    mutable std::mutex m_mutex;
    std::string m_dir;
    std::map<std::string, Upload> m_uploads;
    std::vector<ChunkFault> m_faults;
    int m_nextFault = 1;
};
