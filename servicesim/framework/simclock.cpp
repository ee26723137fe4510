/*
 * Keeps the simulated time either as an offset from the real clock or as a fixed reading while
 * frozen, converting between the two so the reading never jumps.
 */
#include "servicesim/framework/simclock.h"

#include <ctime>

namespace {
int64_t realNow() { return static_cast<int64_t>(std::time(nullptr)); }
} // namespace

int64_t SimClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frozen ? m_frozenAt : realNow() + m_offset;
}

int64_t SimClock::offset() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // While frozen, the result falls by one for each real second that passes.
    return (m_frozen ? m_frozenAt : realNow() + m_offset) - realNow();
}

bool SimClock::frozen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frozen;
}

void SimClock::advance(int64_t seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frozen)
        m_frozenAt += seconds;
    else
        m_offset += seconds;
}

void SimClock::set(int64_t unixSeconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frozen)
        m_frozenAt = unixSeconds;
    else
        m_offset = unixSeconds - realNow();
}

void SimClock::freeze(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on == m_frozen)
        return;
    // Real time 1000 with offset 50 freezes at 1050; unfreezing at real 1010 gives offset 40, so
    // the clock runs on from 1050.
    if (on)
        m_frozenAt = realNow() + m_offset;
    else
        m_offset = m_frozenAt - realNow();
    m_frozen = on;
}

void SimClock::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offset = 0;
    m_frozen = false;
}
