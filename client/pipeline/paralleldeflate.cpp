/*
 * Runs a pool of threads that each take a queued block, compress it with that thread's own
 * reusable zlib stream, and mark it done under the shared mutex so that wait() can return. The
 * queue is scanned for the oldest block that can run now, which is an entry's first block or any
 * block whose entry outcome is already known. Later blocks therefore stall only until the first
 * block records Shrank or DidNotShrink. Blocks whose data and dictionary are all zeros go through
 * one shared cache, guarded by a second mutex, that the first such block fills and later blocks of
 * the same shape reuse.
 */
#include "client/pipeline/paralleldeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// One worker's zlib streams, set up once and reset for every block: setting
// up a level-6 stream allocates a few hundred KiB, too much to repeat for
// every small file.
struct WorkerStreams
{
    z_stream matching{};
    z_stream stored{};
    bool matchingReady = false;
    bool storedReady = false;

    ~WorkerStreams()
    {
        if (matchingReady)
            deflateEnd(&matching);
        if (storedReady)
            deflateEnd(&stored);
    }

    // Gives the stream for the level, set up on first use and reset on later uses. Level 0 has a
    // stream of its own, so alternating between stored and matched entries never sets either
    // stream up again. Negative window bits ask for raw Deflate with no zlib header or trailer,
    // which is what lets the blocks concatenate. After a failed init, ready stays false, so the
    // next call tries again; nullptr means init or reset failed.
    z_stream *get(int level, int matchingLevel)
    {
        const bool store = level == 0;
        z_stream *zs = store ? &stored : &matching;
        bool &ready = store ? storedReady : matchingReady;
        if (!ready) {
            std::memset(zs, 0, sizeof(*zs));
            if (deflateInit2(zs, store ? 0 : matchingLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return nullptr;
            ready = true;
        } else if (deflateReset(zs) != Z_OK) {
            return nullptr;
        }
        return zs;
    }
};

bool allZero(const unsigned char *p, size_t n)
{
    if (n == 0)
        return true;
    // Every byte is zero when p[0] is zero and each byte equals the one after it, which is what
    // comparing the buffer with itself shifted by one tests. For example {0,0,0} passes, while
    // {0,0,1} fails because p[1] != p[2].
    return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

} // namespace

ParallelDeflate::ParallelDeflate(int threads, int level)
    : m_level(level)
{
    // A count below one is raised to one so that a submitted block always has a worker to run it.
    if (threads < 1)
        threads = 1;
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

ParallelDeflate::~ParallelDeflate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With m_stopping set, each worker returns at its next wake-up and each wait() returns
        // even for an unfinished block. Both condition variables are woken because threads wait on
        // each of them.
        m_stopping = true;
        m_queue.clear();
    }
    m_workReady.notify_all();
    m_blockDone.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void ParallelDeflate::submit(const std::shared_ptr<Block> &block)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(block);
    }
    m_workReady.notify_one();
}

void ParallelDeflate::wait(const std::shared_ptr<Block> &block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // done is written under m_mutex in work(), so this predicate reads it consistently.
    m_blockDone.wait(lock, [&] { return block->done || m_stopping; });
}

void ParallelDeflate::work()
{
    WorkerStreams streams;
    for (;;) {
        std::shared_ptr<Block> block;
        // The pool level is the default; it drops to 0 below for a later block of an entry whose
        // first block did not shrink.
        int level = m_level;
        {
            // The oldest block that can run now: a later block of an entry
            // has to know how the entry's first block came out, and a
            // worker takes other work meanwhile instead of idling.
            std::unique_lock<std::mutex> lock(m_mutex);
            auto runnable = m_queue.end();
            m_workReady.wait(lock, [&] {
                if (m_stopping)
                    return true;
                runnable = std::find_if(m_queue.begin(), m_queue.end(), [](const std::shared_ptr<Block> &b) {
                    return b->first || b->entry->state != EntryOutcome::State::Unknown;
                });
                return runnable != m_queue.end();
            });
            if (m_stopping)
                return;
            block = *runnable;
            m_queue.erase(runnable);
            // The entry's outcome cannot change after the first block sets it, so reading it here
            // under the lock fixes the level for this block.
            if (!block->first && block->entry->state == EntryOutcome::State::DidNotShrink)
                level = 0;
        }

        // A block counts as zeros only when it has data and its dictionary is zero as well, since
        // output that follows nonzero history can differ from the cached output.
        const bool zeros = block->dataLen > 0 && allZero(block->data.data(), block->dataLen)
                           && allZero(block->dictionary.data(), block->dictionary.size());
        bool ok = zeros && reuseZeroBlock(*block, level);
        if (!ok) {
            z_stream *zs = streams.get(level, m_level);
            ok = zs && compress(*block, level, zs);
            // The CRC is taken over the input bytes, whether or not compression succeeded.
            block->crc = uint32_t(crc32(0L, block->data.data(), uInt(block->dataLen)));
            if (ok && zeros)
                keepZeroBlock(*block, level);
        }

        {
            std::lock_guard<std::mutex> lock(m_mutex);
            block->ok = ok;
            block->done = true;
            // Only a strict shrink counts. For example, 1000 bytes in and 1000 out gives
            // DidNotShrink, so the entry's later blocks go out at level 0.
            if (block->first && block->entry)
                block->entry->state = ok && block->outLen < block->dataLen
                                          ? EntryOutcome::State::Shrank
                                          : EntryOutcome::State::DidNotShrink;
        }
        m_blockDone.notify_all();
        // Blocks skipped earlier may be runnable now that this entry's outcome is set, so every
        // idle worker rescans the queue.
        if (block->first)
            m_workReady.notify_all();
    }
}

bool ParallelDeflate::compress(Block &block, int level, void *stream)
{
    z_stream *zs = static_cast<z_stream *>(stream);
    if (!block.dictionary.empty() && level != 0) {
        if (deflateSetDictionary(zs, block.dictionary.data(), uInt(block.dictionary.size())) != Z_OK)
            return false;
    }
    // A sync flush ends the output on a byte boundary without marking the stream final, so the
    // next block's output can follow it directly. Z_FINISH closes the stream with the final block.
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    // deflateBound plus a small margin usually fits in one pass; if it does not, the loop below
    // doubles the buffer.
    size_t capacity = size_t(deflateBound(zs, uLong(block.dataLen))) + 64;
    if (block.out.size() < capacity)
        block.out.resize(capacity);
    zs->next_in = block.data.data();
    zs->avail_in = uInt(block.dataLen);
    size_t produced = 0;
    for (;;) {
        if (produced == block.out.size())
            block.out.resize(block.out.size() * 2);
        zs->next_out = block.out.data() + produced;
        zs->avail_out = uInt(block.out.size() - produced);
        const int ret = deflate(zs, flush);
        // produced is recomputed from whatever space deflate left, so it stays right across
        // resizes.
        produced = block.out.size() - zs->avail_out;
        if (ret == Z_STREAM_ERROR)
            return false;
        if (flush == Z_FINISH) {
            if (ret == Z_STREAM_END)
                break;
        } else if (zs->avail_out != 0 && zs->avail_in == 0) {
            break;
        }
    }
    block.outLen = produced;
    return true;
}

bool ParallelDeflate::reuseZeroBlock(Block &block, int level)
{
    std::lock_guard<std::mutex> lock(m_zeroMutex);
    // The cached output only fits a block with the same level, length, dictionary length and final
    // flag. For example, a 64 KiB final block cannot reuse output cached for a 64 KiB non-final
    // one.
    if (m_zero.level != level || m_zero.length != block.dataLen
        || m_zero.dictionaryLength != block.dictionary.size() || m_zero.last != block.last)
        return false;
    if (block.out.size() < m_zero.out.size())
        block.out.resize(m_zero.out.size());
    std::memcpy(block.out.data(), m_zero.out.data(), m_zero.out.size());
    block.outLen = m_zero.out.size();
    block.crc = m_zero.crc;
    return true;
}

void ParallelDeflate::keepZeroBlock(const Block &block, int level)
{
    std::lock_guard<std::mutex> lock(m_zeroMutex);
    m_zero.length = block.dataLen;
    m_zero.dictionaryLength = block.dictionary.size();
    m_zero.last = block.last;
    m_zero.level = level;
    // Only the first outLen bytes are kept, and they replace whatever shape was cached before.
    m_zero.out.assign(block.out.begin(), block.out.begin() + long(block.outLen));
    m_zero.crc = block.crc;
}
