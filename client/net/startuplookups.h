#pragma once

#include <QString>

#include <functional>

class RequestRunner;

// The start-up lookups: the service hosts, the storage region and the update
// check. The program runs them behind its first window (lookUpBehind); the
// blocking forms serve tools and tests.
namespace StartupLookups {

// Asks the HTTP DNS resolver for the API host, then the upload host (by name
// alone, "?dn=<name>"), and sets CConfig apiBase, previewBase and uploadBase
// to the first address answered, keeping the port the configured host
// carries; an empty, failed or unusable answer (not an address, or the
// unspecified, a multicast or the broadcast address) falls back to the host
// names (and the configured preview base), and an unusable one is logged.
// Each request is a blocking GET of at most 10 s.
void resolveServiceHosts();
// The same for the resolver's answers already fetched: the API host's
// (apiBase and previewBase) and the upload host's (uploadBase).
void applyApiAnswer(const QString &resolverAnswer);
void applyUploadAnswer(const QString &resolverAnswer);

// Asks the geolocation service for the province and sets CConfig
// storageEndpoint ("http://" + endpoint), storageBucket and storageBucketHost
// ("http://" + bucket + "." + endpoint) of its region; north on any failure.
void chooseStorageRegion();
// The same for an answer already fetched.
void applyRegion(const QString &geoAnswer);

// What lookUpBehind() fetched for the steps that come after it.
struct Answers
{
    QString update;           // the update check's answer (empty on failure)
    bool updateAsked = false; // false when no update URL was given
    QString geo;              // the geolocation answer
};

// The independent start-up lookups at once, so that a slow service costs
// one time-out instead of one per request: the two resolver requests, the
// geolocation request and the update check (updateUrl(), asked while the API
// base is still the host name) start together, each on a worker of `runner`,
// and this returns at once. done() runs on the runner's thread when all have
// answered or timed out (10 s each); stopping the runner ends the requests
// still running and drops done().
//
// The effects keep the documented order: the API and preview bases are set
// first, then the upload base, both before done(); the update answer and the
// geolocation answer are only handed to done(), for the caller to run the
// update step and then applyRegion(), in that order.
void lookUpBehind(
    RequestRunner *runner, const std::function<QString()> &updateUrl, std::function<void(const Answers &)> done);

// The same, blocking in a local event loop until done.
Answers lookUpConcurrently(const std::function<QString()> &updateUrl);

} // namespace StartupLookups
