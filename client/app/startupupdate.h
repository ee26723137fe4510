#pragma once

// The update step of start-up, after the service hosts are known and before
// the storage region is chosen: asks the service for a newer release.
namespace StartupUpdate {
// Returns when start-up goes on.
void run();
}
