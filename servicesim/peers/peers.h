#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

class PushServer;
class ChatServer;
#include <string>
#include <vector>

class SimServer;
struct SimContext;

// Each peer group adds its routes to the server that hosts it. One source
// file per group; later peers (storage, upload, push, chat, task lists)
// add their own install function here.

// HTTP DNS resolver (/d?dn=) and IP geolocation (/geo).
void installResolverPeer(SimServer &server, SimContext &ctx);
// Login, user record, server time, daily sign-in, balance.
void installAccountApi(SimServer &api, SimContext &ctx);
// Temporary storage credentials (/v2.0/token).
void installCredentialApi(SimServer &api, SimContext &ctx);
// Payment check and task cancel.
void installTaskApi(SimServer &api, SimContext &ctx);
// Log upload and update check.
void installSupportApi(SimServer &api, SimContext &ctx);
// The user's reminder settings (/v2.0/config/jobwarn).
void installConfigApi(SimServer &api, SimContext &ctx);
// Static files (avatars) and the web site's placeholder pages.
void installStaticHost(SimServer &server, SimContext &ctx);
// The control interface for tests (see servicesim/README.md).
void installControlApi(SimServer &control, SimContext &ctx);
// Task query, change sync, task and job detail, trash (syncapi.cpp).
void installSyncApi(SimServer &api, SimContext &ctx);
// Control routes of the render clock and the push server (syncapi.cpp).
void installRenderClockControl(SimServer &control, SimContext &ctx);
void installPushControl(SimServer &control, PushServer &push);
// Runs the render clock after the simulated clock moved on from `before`.
void applyRenderClock(SimContext &ctx, int64_t before);
// Object storage on the `storage` server (buckets named by the Host header).
void installStorageApi(SimServer &storage, SimContext &ctx, const std::vector<std::string> &buckets);
// The storage's knobs and state on the control interface.
void installStorageControl(SimServer &control, SimContext &ctx);
// Order numbers and job submission (/v2.0/task/OrderId, /v2.0/job).
void installJobApi(SimServer &api, SimContext &ctx);
// The issued orders on the control interface.
void installOrderControl(SimServer &control, SimContext &ctx);
// The render preview record and image (/preview_meta, /preview/<jobId>.jpg),
// on the API and the preview server (previewapi.cpp).
void installPreviewApi(SimServer &server, SimContext &ctx);
// The preview knobs of single jobs on the control interface.
void installPreviewControl(SimServer &control, SimContext &ctx);
// Result addresses (/v2.0/download/realurl/<jobId>) and job cancel.
void installResultApi(SimServer &api, SimContext &ctx);
// The result archives and test-render pictures on the storage server
// (install before installStorageApi: its routes catch every path).
void installResultStorage(SimServer &storage, SimContext &ctx);
// GET/POST /results/<jobId> on the control interface.
void installResultControl(SimServer &control, SimContext &ctx);
// The OssOutput forms of rendered jobs (resultapi.cpp).
std::string resultAddressFor(SimContext &ctx, const std::string &jobId, bool testRender);
// The former API base the result addresses use, for client.ini.
std::string formerApiBaseForClient();
// The release package: the publisher key pair (made once, public half in
// ctx.publisherKeyLine for client.ini), building a package for the control
// interface's POST /update, its download on the static host and GET /update
// on the control interface (releaseapi.cpp).
bool initReleaseKeys(SimContext &ctx, std::string *error);
bool buildReleasePackage(SimContext &ctx, const nlohmann::json &body, std::string *url, std::string *error);
void installReleaseApi(SimServer &staticHost, SimServer &control, SimContext &ctx);
// Offline messages and the unread count on the API, their knobs (and a
// plain push send) on the control interface (messageapi.cpp).
void installMessageApi(SimServer &api, SimServer &control, SimContext &ctx);
// The WeChat and QQ sign-in: the third parties' stand-ins on the static
// host, the service's sign-in pages and phone binding/registration on the
// API host, their control routes (thirdpartyapi.cpp).
void installThirdPartyPeer(SimServer &api, SimServer &staticHost, SimServer &control, SimContext &ctx);
// The WeChat application id the stand-in accepts, for client.ini.
std::string thirdPartyAppId();
// The HTTP upload server (/file_upload, /upload/<name>) and its control
// routes (/uploads, /uploads/faults) (uploadserver.cpp).
void installUploadServer(SimServer &upload, SimContext &ctx);
void installUploadControl(SimServer &control, SimContext &ctx);
// Whether modelPath names the upload server's /upload/ path; *file is then
// the assembled package, or empty when there is none.
bool uploadedPackage(SimContext &ctx, const std::string &modelPath, std::string *file);
// Share addresses and job pictures (/v2.0/job/shareAddress,
// /v2.0/job/previewPic) on the API, the pictures and share pages on the
// static host (shareapi.cpp).
void installShareApi(SimServer &api, SimContext &ctx);
void installShareStatic(SimServer &staticHost, SimContext &ctx);
// Scene packages kept at the service (modelapi.cpp): the REST address and
// deletion, the archives on the storage server (install before
// installStorageApi) and their control routes.
void installModelApi(SimServer &api, SimContext &ctx);
void installModelStorage(SimServer &storage, SimContext &ctx);
void installModelControl(SimServer &control, SimContext &ctx);
// The chat's offline messages on the static host (/chat/offline, CORS for
// the bundled page) and its control routes (/chat/...) (chatapi.cpp).
void installChatApi(SimServer &staticHost, SimServer &control, ChatServer &chat);
