#pragma once

// Adds a package download to a ModelDownloads and waits (processing events)
// for the service's answer on the address; AddressError when none came.
#include "client/download/modeldownloads.h"

#include <QtTest>

namespace ModelAdd {

inline ModelDownloads::AddResult addAndWait(ModelDownloads &downloads, const CTask &task, int timeoutMs = 60000)
{
    bool answered = false;
    ModelDownloads::AddResult result = ModelDownloads::AddResult::AddressError;
    downloads.add(task, [&](ModelDownloads::AddResult r) {
        result = r;
        answered = true;
    });
    if (!QTest::qWaitFor([&] { return answered; }, timeoutMs))
        qWarning("no answer on the package address");
    return result;
}

} // namespace ModelAdd
