// The payment check and the task cancel of the REST API. The task lists and
// change sync that serve the same records come with the tracking peers.
#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/apicommon.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

// GET /v2.0/task/IsOwnMoney?taskid=&access_token=. Mind the service's
// convention: errcode -1 means the task is paid; 0 means it owes money.
void isOwnMoney(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res, "access_token");
    if (!me)
        return;
    const std::string taskId = HttpJson::param(req, "taskid");
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        const TaskRecord *t = d.task(*me, taskId);
        if (!t) {
            json j = HttpJson::envelope(ApiError::NotFound);
            j["message"] = "任务不存在";
            return j;
        }
        if (t->paid) {
            json j = HttpJson::envelope(-1);
            j["message"] = "已支付";
            return j;
        }
        json j = HttpJson::envelope(0);
        j["message"] = "任务欠费";
        j["url"] = ctx.webBase + "/trade/recharge";
        return j;
    });
    HttpJson::send(res, answer);
}

// POST /v2.0/task/cancel (taskid, IsCancelSave). A waiting or rendering
// task is cancelled at once: its unfinished jobs become 4 (已取消) and the
// task finished (2); finished jobs keep their results. Cancelling a task
// already cancelled answers 1 (under way), any other finished task 40020.
void cancelTask(SimContext &ctx, const httplib::Request &req, httplib::Response &res)
{
    const auto me = ApiCommon::requireLogin(ctx, req, res);
    if (!me)
        return;
    const std::string taskId = HttpJson::param(req, "taskid");
    const std::string saveText = HttpJson::param(req, "IsCancelSave");
    const int cancelSave = saveText == "0" ? 0 : 1;
    const int64_t now = ctx.clock.now();
    const json answer = ctx.state.locked([&](SimState::Data &d) {
        TaskRecord *t = d.task(*me, taskId);
        if (!t) {
            json j = HttpJson::envelope(ApiError::NotFound);
            j["message"] = "任务不存在";
            return j;
        }
        const int status = t->task.value("Status", 0);
        if (status == 2) {
            json j = HttpJson::envelope(t->cancelSave >= 0 ? 1 : ApiError::NotCancellable);
            j["message"] = t->cancelSave >= 0 ? "任务正在取消" : "任务已完成,不能取消";
            return j;
        }
        int finished = 0;
        for (json &job : t->task["jobs"]) {
            const int js = job.value("Status", 0);
            if (js == 0 || js == 1) {
                job["Status"] = 4;
                job["FinishTime"] = HttpJson::isoUtc(now);
            }
            if (job.value("Status", 0) == 2)
                ++finished;
        }
        t->task["Status"] = 2;
        t->task["FinishNum"] = finished;
        t->task["HasFinish"] = 1;
        t->task["FinishTime"] = HttpJson::isoUtc(now);
        t->cancelSave = cancelSave;
        d.touch(*me, *t);
        json j = HttpJson::envelope(0);
        j["message"] = "正在取消";
        return j;
    });
    HttpJson::send(res, answer);
}

} // namespace

void installTaskApi(SimServer &api, SimContext &ctx)
{
    using namespace std::placeholders;
    api.get("/v2.0/task/IsOwnMoney", std::bind(isOwnMoney, std::ref(ctx), _1, _2));
    api.post("/v2.0/task/cancel", std::bind(cancelTask, std::ref(ctx), _1, _2));
}
