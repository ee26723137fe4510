#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servicesim/model/simstate.h"

// What a seeded task looks like. The service itself only knows the task
// statuses 0 (waiting), 1 (rendering) and 2 (finished); 3 and 4 and the
// negative ones are the client's own.
struct TaskSeed
{
    int status = 0;
    int isPre = 0;              // 1 = a test render
    int jobs = 2;
    bool paid = true;
    int shareOk = 0;
    int downOk = 1;
    int modelExist = 0;
    int failedJobs = 0;         // finished tasks: jobs that ended with 3 (出错了)
    int cancelledJobs = 0;      // finished tasks: jobs that ended with 4 (已取消)
    std::string name;           // empty: a generated scene name
    int64_t ageSeconds = 3600;  // how long ago it was ordered

    // The control interface's form; missing keys keep the defaults above.
    static std::optional<TaskSeed> fromJson(const nlohmann::json &j, std::string *error);
};

// Builds tasks with the service's task and job JSON keys.
namespace TaskFactory {

// Creates one task for uid, adds it to data and moves the user's syncid.
std::string add(SimState::Data &data, const std::string &uid, const TaskSeed &seed, int64_t now);

// The demo account's set: about 40 tasks in every service status, with
// test renders, shared, unpaid, failed and cancelled ones among them.
std::vector<std::string> seedDemo(SimState::Data &data, const std::string &uid, int64_t now);

} // namespace TaskFactory
