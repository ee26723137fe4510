#pragma once

#include <cstdint>
#include <mutex>

// The simulated service's clock, in Unix seconds. By default it runs with
// real time, shifted by an offset that tests move through the control
// interface (advance, set); it can also be frozen, so that answers that
// carry the time are exact. Thread-safe; read by every handler.
class SimClock
{
public:
    int64_t now() const;
    int64_t offset() const;
    bool frozen() const;
    void advance(int64_t seconds);
    void set(int64_t unixSeconds);
    // Stops the clock at its current reading, or lets it run on from there.
    void freeze(bool on);
    // Back to real time, running.
    void reset();

private:
    mutable std::mutex m_mutex;
    int64_t m_offset = 0;
    bool m_frozen = false;
    int64_t m_frozenAt = 0;
};
