/*
 * Builds synthetic render tasks, each with its jobs, as JSON records with the service's key names
 * and stores them in the shared simulation data. TaskSeed::fromJson checks a seed from the control
 * interface. TaskFactory::add turns one seed into a task record: it takes IDs from the `data`
 * counters, derives job status, timing and price from the job index, and then calls `data.touch`.
 * seedDemo calls add repeatedly with fixed seeds to fill a demo account. Callers pass `data`
 * directly, so any locking is up to them.
 */
#include "servicesim/model/taskfactory.h"

#include <cstdio>
#include <ctime>

#include "servicesim/framework/httpjson.h"

using nlohmann::json;

namespace {

const char *const kSceneNames[] = {"客厅效果图", "卧室夜景", "办公室大堂", "别墅外立面", "厨房餐厅",
                                   "酒店客房",   "展厅",     "书房",       "儿童房",     "庭院鸟瞰"};

// Gives a 14-digit local timestamp followed by a four-digit counter. The counter is incremented
// before the modulo, so at 9999 the next call gives 0000.
std::string orderSnFor(SimState::Data &data, int64_t orderTime)
{
    const std::time_t t = static_cast<std::time_t>(orderTime);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s%04d", buf, ++data.orderCounter % 10000);
    return out;
}

} // namespace

std::optional<TaskSeed> TaskSeed::fromJson(const json &j, std::string *error)
{
    if (!j.is_object()) {
        *error = "a task seed is a JSON object";
        return std::nullopt;
    }
    TaskSeed s;
    s.status = j.value("status", s.status);
    s.isPre = j.value("isPre", s.isPre);
    s.jobs = j.value("jobs", s.jobs);
    // The control interface names the negative form, so a missing "unpaid" means the task is paid.
    s.paid = !j.value("unpaid", false);
    s.shareOk = j.value("shareOk", s.shareOk);
    s.downOk = j.value("downOk", s.downOk);
    s.modelExist = j.value("modelExist", s.modelExist);
    s.failedJobs = j.value("failedJobs", s.failedJobs);
    s.cancelledJobs = j.value("cancelledJobs", s.cancelledJobs);
    s.name = j.value("name", s.name);
    s.ageSeconds = j.value("ageSeconds", s.ageSeconds);
    // Also rejects failed plus cancelled counts above the job count. For example, 3 jobs with 2
    // failed and 2 cancelled is refused.
    if (s.status < 0 || s.status > 2 || s.jobs < 1 || s.jobs > 500
        || s.failedJobs + s.cancelledJobs > s.jobs || s.ageSeconds < 0) {
        *error = "status must be 0..2, jobs 1..500, failedJobs+cancelledJobs <= jobs";
        return std::nullopt;
    }
    return s;
}

namespace TaskFactory {

std::string add(SimState::Data &data, const std::string &uid, const TaskSeed &seed, int64_t now)
{
    // The counter has already moved past this task's ID when the default name below reads it.
    const std::string taskId = std::to_string(data.nextTaskId++);
    const int64_t orderTime = now - seed.ageSeconds;
    // Timing is derived from the order time: submission comes 60 s after ordering, and started
    // jobs begin 120 s after submission.
    const int64_t submitTime = orderTime + 60;
    const int width = seed.isPre ? 800 : 1920;
    const int height = seed.isPre ? 450 : 1080;
    const std::string name = seed.name.empty()
                                 ? std::string(kSceneNames[data.nextTaskId % 10]) + "_"
                                       + taskId.substr(taskId.size() - 3)
                                 : seed.name;

    json cameras = json::array();
    json frames = json::array();
    json jobs = json::array();
    int finished = 0;
    double totalPrice = 0, totalMinutes = 0;
    int64_t lastFinish = 0;
    for (int i = 0; i < seed.jobs; ++i) {
        // Jobs cycle through three cameras, and every third job opens a new frame. For example, 5
        // jobs give Camera1, Camera2, Camera3, Camera1, Camera2 over frames 0, 0, 0, 1, 1.
        const std::string camera = "Camera" + std::to_string(1 + i % 3);
        const int frame = i / 3;
        if (i < 3)
            cameras.push_back(camera);
        if (i % 3 == 0)
            frames.push_back(frame);

        int status = 0;
        // In a rendering task job 0 is rendering (1), odd jobs are finished (2) and the rest are
        // waiting (0). In a finished task the first failedJobs jobs get 3, the next cancelledJobs
        // get 4, and the rest get 2.
        if (seed.status == 1)
            status = i == 0 ? 1 : (i % 2 == 1 ? 2 : 0);
        else if (seed.status == 2)
            status = i < seed.failedJobs                        ? 3
                     : i < seed.failedJobs + seed.cancelledJobs ? 4
                                                                : 2;
        const std::string jobId = std::to_string(data.nextJobId++);
        // Finished jobs grow with their index. For job 2 that is 26.5 minutes at 200 hundredths,
        // finishing 26.5*60+30 = 1620 s after its start.
        const double minutes = status == 2 ? 12.5 + 7 * i : (status == 1 ? 3.0 : 0.0);
        const double price = status == 2 ? 150.0 + 25 * i : 0.0; // hundredths
        const int64_t start = status == 0 ? 0 : submitTime + 120;
        // Failed and cancelled jobs have zero minutes, so they finish 30 s after starting.
        const int64_t finish = (status == 2 || status == 3 || status == 4)
                                   ? start + static_cast<int64_t>(minutes * 60) + 30
                                   : 0;
        if (status == 2) {
            ++finished;
            totalPrice += price;
        }
        totalMinutes += minutes;
        // The latest finish across all jobs becomes the task's FinishTime, but only for finished
        // tasks.
        if (finish > lastFinish)
            lastFinish = finish;
        jobs.push_back(json{
            {"JobId", jobId},
            {"TaskId", taskId},
            {"Camera", camera},
            {"Frame", std::to_string(frame)},
            {"Cores", status == 0 ? 0 : 32},
            {"ElapsedMinutes", minutes},
            {"StartTime", start ? HttpJson::isoUtc(start) : std::string()},
            {"FinishTime", finish ? HttpJson::isoUtc(finish) : std::string()},
            {"Status", status},
            {"Width", width},
            {"Height", height},
            {"Price", price},
            {"OssOutput", status == 2 ? data.outputFor(uid, taskId, jobId, seed.isPre != 0) : std::string()},
            {"jPoints", status == 2 ? 1 : 0},
            {"ShareOk", status == 2 ? seed.shareOk : 0},
        });
    }

    TaskRecord record;
    record.paid = seed.paid;
    // The order number is drawn here, so each call to add consumes one value of `orderCounter`.
    record.task = json{
        {"TaskId", taskId},
        {"OrderSn", orderSnFor(data, orderTime)},
        {"OrderTime", HttpJson::localDateTime(orderTime)},
        {"SubmitTime", HttpJson::isoUtc(submitTime)},
        {"FinishTime", seed.status == 2 ? HttpJson::isoUtc(lastFinish) : std::string()},
        {"TaskName", name},
        {"MaxFileName", "D:/scenes/" + name + ".max"},
        {"Status", seed.status},
        {"Width", width},
        {"Height", height},
        {"Cameras", cameras},
        {"Frames", frames},
        {"framesString", frames.size() > 1 ? "0-" + std::to_string(frames.size() - 1) : "0"},
        {"IsAnim", frames.size() > 1 ? 1 : 0},
        {"UseVrmap", 0},
        {"Speed", 1},
        {"FileSize", std::to_string(10485760 + 4096 * (data.nextTaskId % 997))},
        {"TotalPrice", totalPrice},
        {"TotalTimes", totalMinutes},
        {"JobNum", seed.jobs},
        {"FinishNum", finished},
        {"AppVer", "2.3.1"},
        {"IsPre", seed.isPre},
        {"PreWidth", seed.isPre ? width : 0},
        {"PreHeight", seed.isPre ? height : 0},
        {"HasFinish", seed.status == 2 ? 1 : 0},
        {"IsRenderID", 0},
        {"IsAO", 0},
        {"ShareOk", seed.status == 2 ? seed.shareOk : 0},
        {"DownOk", seed.downOk},
        {"ModelExist", seed.modelExist},
        {"jobs", jobs},
    };
    data.tasks[uid].push_back(std::move(record));
    // The record is stored first, then `touch` is given the stored copy rather than the moved-from
    // local.
    data.touch(uid, data.tasks[uid].back());
    return taskId;
}

std::vector<std::string> seedDemo(SimState::Data &data, const std::string &uid, int64_t now)
{
    // Adds 22 + 8 + 6 + 4 = 40 tasks in this order and returns their IDs in that order.
    std::vector<std::string> ids;
    const int64_t day = 86400;
    auto seed = [&](TaskSeed s) { ids.push_back(add(data, uid, s, now)); };
    // Finished over the last month, oldest first.
    for (int i = 0; i < 22; ++i) {
        TaskSeed s;
        s.status = 2;
        s.jobs = 1 + i % 4;
        s.ageSeconds = (30 - i) * day + 3600 * (i % 5);
        s.shareOk = i % 5 == 0 ? 1 : 0;
        s.modelExist = i % 7 == 0 ? 1 : 0;
        s.downOk = i == 3 ? 0 : 1;
        s.paid = !(i == 8 || i == 15);
        // Only i = 10 has a failed job: it has 3 jobs, so one fails. At i = 17 both of its 2 jobs
        // are cancelled.
        s.failedJobs = (i == 10 && s.jobs > 1) ? 1 : 0;
        s.cancelledJobs = i == 17 ? s.jobs : 0;
        seed(s);
    }
    // Yesterday and today: rendering and waiting.
    for (int i = 0; i < 8; ++i) {
        TaskSeed s;
        s.status = 1;
        s.jobs = 2 + i % 5;
        // The first three were ordered just over a day ago and the rest about three hours ago,
        // each a minute earlier than the one before.
        s.ageSeconds = (i < 3 ? day + 600 : 3 * 3600) - i * 60;
        seed(s);
    }
    for (int i = 0; i < 6; ++i) {
        TaskSeed s;
        s.status = 0;
        s.jobs = 1 + i % 3;
        s.ageSeconds = 1800 - i * 120;
        seed(s);
    }
    // Test renders in each status.
    for (int i = 0; i < 4; ++i) {
        TaskSeed s;
        s.isPre = 1;
        // For i = 0..3 this gives statuses 2, 1, 2, 2.
        s.status = i % 3 == 0 ? 2 : i % 3;
        s.jobs = 1;
        s.ageSeconds = (4 - i) * 5400;
        seed(s);
    }
    return ids;
}

} // namespace TaskFactory
