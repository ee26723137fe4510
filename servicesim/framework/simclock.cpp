#include "servicesim/framework/simclock.h"

#include <ctime>

namespace {
int64_t realNow() { return static_cast<int64_t>(std::time(nullptr)); }
} // namespace

int64_t SimClock::now() const { return realNow() + m_offset.load(); }

void SimClock::set(int64_t unixSeconds) { m_offset = unixSeconds - realNow(); }
