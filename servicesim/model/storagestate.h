#pragma once

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A part held by an open multipart upload, stored as a file.
struct StoredPart
{
    int64_t size = 0;
    std::string md5;    // upper-case hex, the part's ETag without quotes
    std::string path;
};

struct MultipartUploadRecord
{
    std::string id;
    std::string bucket;
    std::string key;
    std::string dir;                  // the folder of its part files
    std::map<int, StoredPart> parts;  // by part number
};

// A complete object (from a completed upload or a plain PUT). A completed
// upload keeps its part files as the object's pieces, as a real storage
// would, instead of copying them: the whole-object MD5 and a single file
// are made only when someone asks (objectMd5, objectFile).
struct StoredObject
{
    std::string bucket;
    std::string key;
    std::vector<std::string> pieces;  // files, in order
    std::string path;                 // the content as one file, once made
    std::string md5;                  // upper-case hex of the content, once computed
    int64_t size = 0;
};

// A fault of the object storage, set through the control interface. `op`
// is one of initiate, part, list, complete, abort, put; `part` narrows a
// part fault to one part number (0 = any).
struct StorageFault
{
    int id = 0;
    std::string op;
    int part = 0;
    int status = 0;          // answer this status with an XML error instead
    std::string code = "InternalError";
    bool reset = false;      // close the connection mid-request, no answer
    int slowMs = 0;          // spread this delay over the request
    bool hold = false;       // hold the answer until released
    bool forget = false;     // answer normally, then lose the part
    bool answerLost = false; // complete: do it, then close the connection unanswered
    int remaining = 1;       // -1: until cleared

    nlohmann::json toJson() const;
    static std::optional<StorageFault> fromJson(const nlohmann::json &j, std::string *error);
};

// The simulated object storage: buckets, open multipart uploads with their
// parts on disk, complete objects, the injected faults and what the tests
// want to observe (keys used, parts in flight, rejections). Thread-safe:
// every member function takes the lock; `locked()` runs a function under it.
class StorageState
{
public:
    struct Data
    {
        std::string root;                                  // DIR/storage
        std::set<std::string> buckets;
        std::map<std::string, MultipartUploadRecord> uploads; // by upload id
        std::map<std::string, StoredObject> objects;        // by "bucket/key"
        std::vector<StorageFault> faults;
        int nextFaultId = 1;
        int listPageSize = 1000;
        std::map<std::string, int> keysUsed;                // access key id -> accepted requests
        std::vector<nlohmann::json> rejected;               // signature/credential refusals
        int partsInFlight = 0;
        int maxPartsInFlight = 0;
        int held = 0;                                       // requests waiting for release
        int64_t releaseGeneration = 0;
    };

    template <typename F>
    auto locked(F &&f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

    bool open(const std::string &dir, std::string *error);
    // Takes (and counts down) the first fault matching op and part.
    std::optional<StorageFault> takeFault(const std::string &op, int part);
    // Blocks until release() is called (or 120 s pass).
    void hold();
    void release();
    // Releases every held request and holds none from now on (shutdown).
    void releaseForever();
    // One line per stored part or object in DIR/storage.log.
    void note(const std::string &line);
    nlohmann::json toJson();
    // By "bucket/key"; empty when there is no such object (or it cannot be read).
    std::string objectMd5(const std::string &name);
    std::string objectFile(const std::string &name);

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    Data m_data;
    std::ofstream m_log;
    bool m_noMoreHolds = false;
};
