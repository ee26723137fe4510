#pragma once

#include <QString>

// The update step of start-up, after the service hosts are known and before
// the storage region is chosen: asks the service for a newer release.
namespace StartupUpdate {
// Returns when start-up goes on. answer is the update check's answer text,
// fetched with the other start-up lookups.
void run(const QString &answer);
}
