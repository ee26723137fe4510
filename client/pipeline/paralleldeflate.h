#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The worker threads behind CZip's packing. Each submitted block is one
// piece of an entry's data; it comes back as raw Deflate that ends on a byte
// boundary (sync flush), or as a finished stream when it is the entry's last
// block, so the blocks of one entry concatenate into one Deflate stream. A
// block after the first carries the 32 KiB before it as dictionary, which
// keeps the ratio close to a single-threaded run. When an entry's first
// block does not shrink, its later blocks go out as stored blocks (what
// level 6 itself writes for such data) without spending time on matching.
//
// Owned by one CZip call in the packing thread; submit() and wait() are
// called from that thread only. Memory is bounded by the caller, which
// keeps only a few blocks in flight. A zlib failure marks the block not ok.
class ParallelDeflate
{
public:
    // Shared by the blocks of one entry: how its first block came out.
    struct EntryOutcome
    {
        enum class State { Unknown, Shrank, DidNotShrink };
        State state = State::Unknown;
    };

    struct Block
    {
        std::vector<unsigned char> data;
        size_t dataLen = 0;
        std::vector<unsigned char> dictionary;
        bool first = true;
        bool last = true;
        std::shared_ptr<EntryOutcome> entry;

        std::vector<unsigned char> out;
        size_t outLen = 0;
        uint32_t crc = 0;
        bool ok = false;
        bool done = false;
    };

    explicit ParallelDeflate(int threads, int level = 6);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate &) = delete;
    ParallelDeflate &operator=(const ParallelDeflate &) = delete;

    void submit(const std::shared_ptr<Block> &block);
    // Blocks until the block has been compressed (or the pool aborted).
    void wait(const std::shared_ptr<Block> &block);

private:
    // The output for a block of zeros after zeros depends only on its
    // length and place, so it is compressed once and reused: sparse and
    // zero-padded files then cost little more than reading them.
    struct ZeroBlock
    {
        size_t length = 0;
        size_t dictionaryLength = 0;
        bool last = false;
        int level = -1;
        std::vector<unsigned char> out;
        uint32_t crc = 0;
    };

    void work();
    bool reuseZeroBlock(Block &block, int level);
    void keepZeroBlock(const Block &block, int level);
    bool compress(Block &block, int level, void *stream);

    const int m_level;
    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_blockDone;
    std::deque<std::shared_ptr<Block>> m_queue;
    bool m_stopping = false;
    std::mutex m_zeroMutex;
    ZeroBlock m_zero;
    std::vector<std::thread> m_threads;
};
