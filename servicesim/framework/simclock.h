#pragma once

#include <atomic>
#include <cstdint>

// The simulated service's clock, in Unix seconds. It runs with real time
// shifted by an offset that tests move through the control interface
// (advance, set, back to real time). Thread-safe; read by every handler.
class SimClock
{
public:
    int64_t now() const;
    int64_t offset() const { return m_offset.load(); }
    void advance(int64_t seconds) { m_offset += seconds; }
    void set(int64_t unixSeconds);
    void reset() { m_offset = 0; }

private:
    std::atomic<int64_t> m_offset{0};
};
