#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A user of the simulated service.
struct Account
{
    std::string uid;
    std::string phone;
    std::string password;
    std::string nickname;
    int64_t balance = 0;        // in hundredths of a yuan, as the service counts it
    int coupon = 0;
    int jPoints = 0;
    int status = 1;
    std::string grade = "普通会员";
    std::string email;
    int emailPass = 0;
    std::string pcode;
    std::string wxopenid, wxunionid, qqopenid;
    int clientJobWarn = 0, weixinJobWarn = 0, jobWarnInterval = 30;
    int64_t regdate = 0;        // Unix seconds
    int64_t lastLogin = 0;
    int64_t lastSignDay = -1;   // local day number of the last daily sign-in
    int signRun = 0;            // consecutive days signed, up to lastSignDay
    int64_t syncid = 1;         // moves with every change of the user's tasks

    nlohmann::json toJson(int64_t now) const;  // the user record of /v2.0/user/<uid>
};

// A render task as the service keeps it: the service's task JSON (task keys
// plus "jobs", each a job JSON) and what the service knows besides.
struct TaskRecord
{
    nlohmann::json task;
    bool paid = true;
    int cancelSave = -1;        // IsCancelSave of a cancellation, -1 = never cancelled
    int64_t changedAt = 0;      // the owner's syncid of the last change; 0 = unknown (always reported)
    bool trashed = false;       // moved to the trash by the client: gone from every answer

    std::string taskId() const { return task.value("TaskId", std::string()); }
};

// Temporary storage credentials handed out by /v2.0/token.
struct StorageCredentials
{
    std::string uid;
    std::string accessKeyId;
    std::string keySecret;
    std::string securityToken;
    int64_t expire = 0;
};

// An update the update check offers ("updateinfo").
struct UpdateOffer
{
    std::string version;
    std::string app;
};

// Everything the simulated service knows. One mutex guards it all; peers
// work on it through locked(), which keeps each request's read-modify-write
// atomic. Small on purpose - the service is simulated, not scaled.
class SimState
{
public:
    struct Data
    {
        std::map<std::string, Account> accounts;            // by uid
        std::map<std::string, std::string> tokens;          // access token -> uid
        std::map<std::string, std::vector<TaskRecord>> tasks; // by uid, oldest first
        std::vector<StorageCredentials> credentials;
        std::vector<nlohmann::json> feedback;
        std::map<std::string, std::string> resolverAnswers; // host name -> answer text
        std::string province = "北京";
        int geoRet = 1;
        std::optional<UpdateOffer> update;
        int64_t credentialValidity = 3600;                   // seconds
        int64_t nextUid = 10001;
        int64_t nextTaskId = 800001;
        int64_t nextJobId = 5000001;
        int orderCounter = 0;
        // The OssOutput of a rendered job (set by SimApp once the ports are
        // known; see model/results.h). Unset: a storage key, as before.
        std::function<std::string(const std::string &uid, const std::string &taskId,
                                  const std::string &jobId, bool testRender)>
            resultAddress;
        std::string outputFor(const std::string &uid, const std::string &taskId, const std::string &jobId,
                              bool testRender) const
        {
            if (resultAddress)
                return resultAddress(uid, taskId, jobId, testRender);
            return "results/" + uid + "/" + taskId + "/" + jobId + ".png";
        }

        Account *accountByPhone(const std::string &phone);
        Account *accountByUid(const std::string &uid);
        Account *accountByToken(const std::string &token);
        TaskRecord *task(const std::string &uid, const std::string &taskId);
        // Adds the account; assigns a uid when it has none. Empty result when
        // the phone or uid is taken.
        std::string addAccount(Account account);
        std::string issueToken(const std::string &uid);
        // Records a change of the task: moves the owner's syncid and marks
        // the task changed at the new id (the change query reports it).
        void touch(const std::string &uid, TaskRecord &task);
    };

    template <typename F>
    auto locked(F &&f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

private:
    std::mutex m_mutex;
    Data m_data;
};
