#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace httplib { struct Request; struct Response; }

// Small helpers every peer shares: JSON answers, the Bearer token, the time
// forms the service uses and random identifiers.
namespace HttpJson {

// Serialises j (invalid UTF-8 replaced, never throws) as the response body.
void send(httplib::Response &res, const nlohmann::json &j, int status = 200);
// The service's envelope: {"errcode": code} plus payload keys at top level.
nlohmann::json envelope(int errcode);
void sendError(httplib::Response &res, int errcode, const std::string &message);

// The token of "Authorization: Bearer <token>", empty when absent.
std::string bearerToken(const httplib::Request &req);
// Value of a query or form field, empty when absent.
std::string param(const httplib::Request &req, const char *name);
// An id sent as text or as an integer (uids, times, tokens of the chat and
// the control interface) as text; empty for anything else.
std::string idText(const nlohmann::json &value);

// Text made safe for HTML and XML, in element content and in quoted
// attribute values alike: & < > " and ' are replaced by references.
std::string escapeMarkup(const std::string &text);

// "2024-05-01T08:00:00Z"
std::string isoUtc(int64_t unixSeconds);
// "2024-05-01 16:00:00" in the simulator's local time zone.
std::string localDateTime(int64_t unixSeconds);
// Days since 1970-01-01 in local time (for "once a day" rules).
int64_t localDay(int64_t unixSeconds);

std::string randomHex(size_t bytes);
std::string randomAlnum(size_t length);

} // namespace HttpJson
