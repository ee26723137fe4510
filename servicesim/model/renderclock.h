#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servicesim/model/simstate.h"

// Moves the jobs of waiting and rendering tasks through their states as
// simulated time passes: a job waits queueSeconds (0 -> 1, 渲染中), then
// renders renderSeconds (1 -> 2, 渲染完成). A task renders while any job
// does and finishes when every job has ended. Each changed task moves its
// owner's syncid once and each changed job gives one push message (mtype 1).
//
// Time counts from when the clock first saw a job in its state, so tasks
// that were seeded long "ago" do not all finish at the first look. Used
// under the state lock (SimState::locked); disabled it changes nothing.
class RenderClock
{
public:
    struct Push
    {
        std::string uid;
        nlohmann::json message;
    };

    int64_t queueSeconds = 30;
    int64_t renderSeconds = 120;
    bool enabled = true;

    // Applies the time up to `now`. A job not seen before counts as having
    // entered its state at `unseenSince` (the reading before a clock move,
    // or now). Returns the push messages to send (outside the lock).
    std::vector<Push> apply(SimState::Data &data, int64_t now, int64_t unseenSince);

    nlohmann::json settings() const;

private:
    std::map<std::string, int64_t> m_entered; // job id -> time it entered its state
};
