#include "client/resources/resources.h"

#include <QtGlobal>

#include <atomic>

// Q_INIT_RESOURCE must be used outside any namespace, and a static library's
// resources are only registered when something calls it.
void initResources()
{
    static std::atomic_bool done{false};
    if (done.exchange(true))
        return;
    Q_INIT_RESOURCE(skyrend_resources);
}
