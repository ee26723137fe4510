#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "servicesim/framework/faulttable.h"
#include "servicesim/framework/requestlog.h"
#include "servicesim/framework/simclock.h"
#include "servicesim/model/renderclock.h"
#include "servicesim/model/simstate.h"
#include "servicesim/model/orders.h"
#include "servicesim/model/results.h"
#include "servicesim/model/storagestate.h"
#include "servicesim/model/uploadstore.h"

// What every peer of the simulator shares: the clock, the request log, the
// injected faults, the service's state and the addresses it was started
// with. Owned by SimApp; outlives every server.
struct SimContext
{
    std::string dir;
    SimClock clock;
    RequestLog log;
    FaultTable faults;
    SimState state;
    StorageState storage;
    Orders orders;
    Results results;                    // result archives and their signed addresses
    std::map<std::string, int> ports;   // server name -> port, as in ports.json
    std::string webBase;                // "https://localhost:<port>/web"
    std::string linkSecret;
    std::string publisherKeyLine;       // release publisher's public key, one line, "\n" escapes
    RenderClock render;                 // moves jobs as simulated time passes
    UploadStore uploads;                // packages sent to the HTTP upload server
    // Sends a message to every push connection of a uid (set by SimApp when
    // the push server runs). Call it outside the state lock.
    std::function<void(const std::string &uid, const nlohmann::json &message)> pushToUid;
};
