// The static file host (avatars) and placeholder pages of the web site and
// the user centre, so links the client hands to a browser lead somewhere.
#include <functional>

#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/pngimage.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

void installStaticHost(SimServer &server, SimContext &)
{
    // "<thumb>" and "<thumb>@!avatar_big" (the client's big-avatar style) give
    // the same picture; its colour depends on the name, so two users differ.
    server.get(R"(/static/avatar/([^/@]+)\.png(@!.*)?)",
               [](const httplib::Request &req, httplib::Response &res) {
                   const size_t h = std::hash<std::string>()(req.matches[1].str());
                   const std::string png = PngImage::avatar(
                       96, static_cast<unsigned char>(64 + h % 160),
                       static_cast<unsigned char>(64 + (h >> 8) % 160),
                       static_cast<unsigned char>(64 + (h >> 16) % 160));
                   res.set_content(png, "image/png");
               });

    const auto page = [](const httplib::Request &req, httplib::Response &res) {
        res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>servicesim</title>"
                        "</head><body><h1>servicesim</h1><p>"
                            + HttpJson::escapeMarkup(req.target) + "</p></body></html>",
                        "text/html; charset=utf-8");
    };
    server.get(R"(/web(/.*)?)", page);
    server.get(R"(/user(/.*)?)", page);
}
