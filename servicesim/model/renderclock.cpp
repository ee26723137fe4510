/*
 * Advances the jobs of unfinished, untrashed tasks from waiting (0) to rendering (1) to rendered
 * (2) on the simulated clock. For each job it remembers when the job entered its current state.
 * When any job of a task moved, it recounts the task's status, finished count, price and minutes
 * from all its jobs. It then touches the owner's syncid once and queues one push per moved job.
 * settings reports the three timing knobs.
 */
#include "servicesim/model/renderclock.h"

#include "servicesim/framework/httpjson.h"

using nlohmann::json;

nlohmann::json RenderClock::settings() const
{
    return json{{"queueSeconds", queueSeconds}, {"renderSeconds", renderSeconds}, {"enabled", enabled}};
}

std::vector<RenderClock::Push> RenderClock::apply(SimState::Data &data, int64_t now, int64_t unseenSince)
{
    std::vector<Push> pushes;
    if (!enabled)
        return pushes;
    for (auto &[uid, records] : data.tasks) {
        for (TaskRecord &record : records) {
            json &task = record.task;
            // Tasks with Status 2 or more and trashed tasks are left alone; below, jobs past
            // rendering (status above 1) are skipped.
            if (record.trashed || task.value("Status", 0) >= 2)
                continue;
            std::vector<json *> changedJobs;
            for (json &job : task["jobs"]) {
                const std::string jobId = job.value("JobId", std::string());
                int status = job.value("Status", 0);
                if (status > 1)
                    continue;
                auto seen = m_entered.find(jobId);
                // The stored time is when the job entered its state on the simulated schedule, not
                // when apply last ran.
                int64_t entered = seen == m_entered.end() ? unseenSince : seen->second;
                bool changed = false;
                // Both steps can happen in one call. With queueSeconds 30 and renderSeconds 120, a
                // job entered at 0 and checked at 200 starts at 30 and finishes at 150, and
                // StartTime and FinishTime carry those times, not 200.
                if (status == 0 && now >= entered + queueSeconds) {
                    entered += queueSeconds;
                    status = 1;
                    job["Status"] = 1;
                    job["Cores"] = 32;
                    job["StartTime"] = HttpJson::isoUtc(entered);
                    changed = true;
                }
                if (status == 1 && now >= entered + renderSeconds) {
                    entered += renderSeconds;
                    status = 2;
                    const double minutes = renderSeconds / 60.0;
                    job["Status"] = 2;
                    job["ElapsedMinutes"] = minutes;
                    job["FinishTime"] = HttpJson::isoUtc(entered);
                    job["Price"] = 150.0;
                    job["jPoints"] = 1;
                    job["OssOutput"] = data.outputFor(uid, record.taskId(), jobId,
                                                      record.task.value("IsPre", 0) != 0);
                    changed = true;
                }
                // Stored even when nothing changed, so an unseen job's start is pinned at the
                // first look.
                m_entered[jobId] = entered;
                if (changed)
                    changedJobs.push_back(&job);
            }
            if (changedJobs.empty())
                continue;

            int finished = 0, ended = 0, started = 0;
            double price = 0, minutes = 0;
            std::string lastFinish;
            // Recounts over every job, not only the changed ones. ended counts status 2 or more
            // and started counts 1 or more. Only status 2 adds its price and can raise lastFinish,
            // the greatest FinishTime string.
            for (const json &job : task["jobs"]) {
                const int status = job.value("Status", 0);
                if (status >= 2)
                    ++ended;
                if (status >= 1)
                    ++started;
                if (status == 2) {
                    ++finished;
                    price += job.value("Price", 0.0);
                    const std::string f = job.value("FinishTime", std::string());
                    if (f > lastFinish)
                        lastFinish = f;
                }
                minutes += job.value("ElapsedMinutes", 0.0);
            }
            const bool taskFinished = ended == static_cast<int>(task["jobs"].size());
            // 2 when every job has ended, else 1 once any job started, else 0.
            task["Status"] = taskFinished ? 2 : (started > 0 ? 1 : 0);
            task["FinishNum"] = finished;
            task["TotalPrice"] = price;
            task["TotalTimes"] = minutes;
            if (taskFinished) {
                task["HasFinish"] = 1;
                task["FinishTime"] = lastFinish;
            }
            // One touch per changed task, however many of its jobs moved.
            data.touch(uid, record);
            // Each push names the job, its new status and whether its whole task is now finished.
            for (const json *job : changedJobs)
                pushes.push_back(Push{uid,
                                      json{{"mtype", 1},
                                           {"taskid", record.taskId()},
                                           {"jobid", job->value("JobId", std::string())},
                                           {"status", job->value("Status", 0)},
                                           {"finished", taskFinished ? 1 : 0}}});
        }
    }
    return pushes;
}
