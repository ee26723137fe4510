#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// An order number handed out by /v2.0/task/OrderId, and what became of it.
struct OrderRecord
{
    std::string orderSn;
    std::string orderTime;     // "yyyy-MM-dd hh:mm:ss", local time (the task records' form)
    int64_t issuedAt = 0;      // Unix seconds on the simulated clock
    std::string uid;
    std::string taskId;        // empty until a job request used it
    std::string ossModelPath;  // the package the task was made from
};

// The issued order numbers. Thread-safe; independent of SimState's lock so
// that a job request can check and claim its order atomically before it
// builds the task under SimState's lock.
class Orders
{
public:
    OrderRecord issue(const std::string &uid, int64_t now);
    std::optional<OrderRecord> find(const std::string &orderSn);
    // Marks the order as used by the task; false when another request
    // claimed it meanwhile.
    bool claim(const std::string &orderSn, const std::string &ossModelPath);
    void setTask(const std::string &orderSn, const std::string &taskId);
    void release(const std::string &orderSn);
    nlohmann::json toJson();

private:
    std::mutex m_mutex;
    std::map<std::string, OrderRecord> m_orders;
    int m_counter = 0;
};
