/*
 * Shared building blocks for the simulator's handlers: JSON responses in the service's errcode
 * envelope, reading tokens, fields and ids from requests, markup escaping, time formatting and
 * random strings drawn from OpenSSL.
 */
#include "servicesim/framework/httpjson.h"

#include <ctime>
#include <stdexcept>
#include <vector>

#include <httplib.h>
#include <openssl/rand.h>

using nlohmann::json;

namespace HttpJson {

void send(httplib::Response &res, const json &j, int status)
{
    res.status = status;
    // Compact output; replace handling substitutes invalid UTF-8 instead of throwing.
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

json envelope(int errcode) { return json{{"errcode", errcode}}; }

void sendError(httplib::Response &res, int errcode, const std::string &message)
{
    json j = envelope(errcode);
    j["message"] = message;
    send(res, j);
}

std::string bearerToken(const httplib::Request &req)
{
    const std::string h = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    // The match is case-sensitive with one space: "Bearer abc" gives "abc", and "bearer abc" gives
    // empty.
    if (h.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    return h.substr(prefix.size());
}

std::string param(const httplib::Request &req, const char *name)
{
    // To callers, an absent field and an empty one look the same.
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::string idText(const nlohmann::json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Floats, booleans, null, arrays and objects fall through to empty.
    if (value.is_number_integer())
        return std::to_string(value.get<int64_t>());
    return std::string();
}

std::string escapeMarkup(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once, so the '&' of an inserted reference is never escaped
    // again.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string isoUtc(int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // gmtime_r and localtime_r are the POSIX thread-safe forms.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string localDateTime(int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int64_t localDay(int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff includes any daylight saving in force at that instant.
    const int64_t local = unixSeconds + tm.tm_gmtoff;
    // Floor division keeps days before the epoch right: local -1 gives (-1-86399)/86400 = -1, not
    // 0.
    return local >= 0 ? local / 86400 : (local - 86399) / 86400;
}

std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> buf(bytes);
    // A failure throws instead of returning a string.
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : buf) {
        // High nibble first; each byte gives two characters, so 8 bytes give 16.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string randomAlnum(size_t length)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> buf(length);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    std::string out;
    for (unsigned char c : buf)
        out += chars[c % 62];
    return out;
}

} // namespace HttpJson
