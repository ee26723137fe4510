/*
 * Keeps the issued order numbers in a map under the class's own mutex. issue makes and stores a
 * record, and claim ties an order to a package only while no package is recorded. setTask records
 * the task built from it, and release undoes a claim that never got a task. toJson lists every
 * record.
 */
#include "servicesim/model/orders.h"

#include <cstdio>
#include <ctime>

#include "servicesim/framework/httpjson.h"

OrderRecord Orders::issue(const std::string &uid, int64_t now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    OrderRecord order;
    // A prefix no seeded task uses, so issued numbers never collide with them.
    char sn[64];
    // The number is a leading 9, the 14-digit local timestamp and a five-digit counter that wraps
    // at 100000, so the 100001st issue ends in 00001.
    std::snprintf(sn, sizeof sn, "9%s%05d", stamp, ++m_counter % 100000);
    order.orderSn = sn;
    order.orderTime = HttpJson::localDateTime(now);
    order.issuedAt = now;
    order.uid = uid;
    // An entry with the same number is replaced.
    m_orders[order.orderSn] = order;
    return order;
}

std::optional<OrderRecord> Orders::find(const std::string &orderSn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_orders.find(orderSn);
    if (it == m_orders.end())
        return std::nullopt;
    return it->second;
}

bool Orders::claim(const std::string &orderSn, const std::string &ossModelPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_orders.find(orderSn);
    // Fails for an unknown order or for one that already holds a package path. Claiming with an
    // empty path leaves the order claimable.
    if (it == m_orders.end() || !it->second.ossModelPath.empty())
        return false;
    it->second.ossModelPath = ossModelPath;
    return true;
}

void Orders::setTask(const std::string &orderSn, const std::string &taskId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_orders.find(orderSn);
    if (it != m_orders.end())
        it->second.taskId = taskId;
}

void Orders::release(const std::string &orderSn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_orders.find(orderSn);
    // Only a claim whose request never got a task is undone, so a created task keeps its package
    // path.
    if (it != m_orders.end() && it->second.taskId.empty())
        it->second.ossModelPath.clear();
}

nlohmann::json Orders::toJson()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    nlohmann::json arr = nlohmann::json::array();
    // The map keeps records sorted by order number, so the array comes out in that order.
    for (const auto &[sn, o] : m_orders)
        arr.push_back({{"OrderSn", o.orderSn}, {"OrderTime", o.orderTime}, {"uid", o.uid},
                       {"taskId", o.taskId}, {"ossModelPath", o.ossModelPath}});
    return arr;
}
