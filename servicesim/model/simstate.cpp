/*
 * Implements the user record JSON and the account, token and task lookups of SimState::Data. These
 * read and change the shared maps without locking, so callers run them inside SimState::locked.
 * Account pointers point into a map and hold until that entry is erased. Task pointers point into
 * a per-user vector and stop being valid when that list grows.
 */
#include "servicesim/model/simstate.h"

#include "servicesim/framework/httpjson.h"

using nlohmann::json;

json Account::toJson(int64_t now) const
{
    // Signed in today only when the last sign-in day equals today's local day number; -1 means
    // never.
    const bool signedToday = lastSignDay >= 0 && lastSignDay == HttpJson::localDay(now);
    // A lastLogin of 0 becomes an empty string.
    return json{
        {"uid", uid},
        {"username", phone},
        {"nickname", nickname},
        {"phone", phone},
        {"status", status},
        {"grade", grade},
        {"balance", balance},
        {"coupon", coupon},
        {"lastLogin", lastLogin > 0 ? HttpJson::isoUtc(lastLogin) : std::string()},
        {"regdate", HttpJson::isoUtc(regdate)},
        {"email", email},
        {"emailPass", emailPass},
        // Relative to the static file base; the client appends "@!avatar_big".
        {"thumb", "avatar/" + uid + ".png"},
        {"pcode", pcode},
        {"wxopenid", wxopenid},
        {"wxunionid", wxunionid},
        {"qqopenid", qqopenid},
        {"isSignIn", signedToday ? 1 : 0},
        {"jPoints", jPoints},
        {"clientJobWarn", clientJobWarn},
        {"weixinJobWarn", weixinJobWarn},
        {"jobWarnInterval", jobWarnInterval},
    };
}

Account *SimState::Data::accountByPhone(const std::string &phone)
{
    for (auto &kv : accounts) {
        if (kv.second.phone == phone)
            return &kv.second;
    }
    return nullptr;
}

Account *SimState::Data::accountByUid(const std::string &uid)
{
    auto it = accounts.find(uid);
    return it == accounts.end() ? nullptr : &it->second;
}

// An empty token matches nothing, and a token whose uid has no account also gives null.
Account *SimState::Data::accountByToken(const std::string &token)
{
    if (token.empty())
        return nullptr;
    auto it = tokens.find(token);
    return it == tokens.end() ? nullptr : accountByUid(it->second);
}

TaskRecord *SimState::Data::task(const std::string &uid, const std::string &taskId)
{
    auto it = tasks.find(uid);
    // Trashed tasks are invisible here, and an empty task id matches nothing.
    if (it == tasks.end() || taskId.empty())
        return nullptr;
    for (TaskRecord &t : it->second) {
        if (t.taskId() == taskId && !t.trashed)
            return &t;
    }
    return nullptr;
}

std::string SimState::Data::addAccount(Account account)
{
    // Skips uids already taken. With 10001 and 10002 present and nextUid at 10001, the account
    // gets 10003 and nextUid becomes 10004.
    if (account.uid.empty()) {
        while (accounts.count(std::to_string(nextUid)))
            ++nextUid;
        account.uid = std::to_string(nextUid++);
    }
    // A given uid or phone already in use rejects the account, though nextUid may already have
    // moved.
    if (accounts.count(account.uid) || accountByPhone(account.phone))
        return std::string();
    const std::string uid = account.uid;
    accounts.emplace(uid, std::move(account));
    return uid;
}

std::string SimState::Data::issueToken(const std::string &uid)
{
    // Each call adds a new token for the uid; earlier tokens stay valid, since none are removed
    // here.
    const std::string token = HttpJson::randomHex(24);
    tokens[token] = uid;
    return token;
}

void SimState::Data::touch(const std::string &uid, TaskRecord &task)
{
    // Without an account the task keeps its old changedAt. Otherwise, for example, syncid 7
    // becomes 8 and the task is marked changed at 8.
    if (Account *a = accountByUid(uid))
        task.changedAt = ++a->syncid;
}
