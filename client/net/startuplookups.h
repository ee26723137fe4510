#pragma once

// The two start-up lookups, run on the main thread before any window exists
// (each a blocking GET of at most 10 s).
namespace StartupLookups {

// Asks the HTTP DNS resolver for the API host, then the upload host (by name
// alone, "?dn=<name>"), and sets CConfig apiBase, previewBase and uploadBase
// to the first address answered, keeping the port the configured host
// carries; an empty, failed or non-address answer falls back to the host
// names (and the configured preview base).
void resolveServiceHosts();

// Asks the geolocation service for the province and sets CConfig
// storageEndpoint ("http://" + endpoint), storageBucket and storageBucketHost
// ("http://" + bucket + "." + endpoint) of its region; north on any failure.
void chooseStorageRegion();

} // namespace StartupLookups
