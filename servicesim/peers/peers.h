#pragma once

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
