// The HTTP upload server (plain http): the client's fallback when a storage
// upload failed. Chunks arrive as multipart form POSTs to /file_upload and
// are checked against their query, stored by index and acknowledged with
// {"code":1}; the assembled package is served under /upload/<name>, the
// address the job request then names. Chunk faults and the received
// packages are on the control interface.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/peers/peers.h"
#include "servicesim/simcontext.h"

using nlohmann::json;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Every chunk except the last must be exactly this many bytes; the last may hold from 1 byte up to
// it.
constexpr int64_t ChunkSize = 2097152;

// code 1 acknowledges a chunk and code 0 refuses it; msg is added only when a reason is given.
void answer(Res &res, int code, const std::string &message = std::string())
{
    json j{{"code", code}};
    if (!message.empty())
        j["msg"] = message;
    HttpJson::send(res, j);
}

std::string field(const Req &req, const char *name)
{
    // Multipart text fields arrive as parts, so their value is the part's content; a missing field
    // gives an empty string, which then fails any comparison with a required value.
    return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

// A decimal of at most 9 digits; -1 otherwise.
int number(const std::string &text)
{
    // The 9-digit cap keeps atoi inside int range: 999999999 passes, while a 10-digit value, a
    // sign or a space gives -1.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(text.c_str());
}

void fileUpload(SimContext &ctx, const Req &req, Res &res)
{
    // An absent or malformed number is -1, which the range check rejects; with chunks=3 only chunk
    // 0, 1 and 2 pass.
    const int chunks = number(req.get_param_value("chunks"));
    const int chunk = number(req.get_param_value("chunk"));
    const std::string name = field(req, "name");
    if (req.get_param_value("uid").empty())
        return answer(res, 0, "uid 缺失");
    if (chunks < 1 || chunk < 0 || chunk >= chunks)
        return answer(res, 0, "chunks/chunk 无效");
    // The form's id must equal its name, and the name must pass the store's rule before it is used
    // as a key.
    if (!UploadStore::validName(name) || field(req, "id") != name)
        return answer(res, 0, "文件名无效");
    // Counted before any fault is applied, so attempts that are then refused, delayed or dropped
    // still show in the tally.
    ctx.uploads.countAttempt(name, chunks, chunk);

    bool ackLost = false;
    // A fault taken for this chunk index replaces the normal answer; its delay comes first,
    // whatever its kind.
    if (auto fault = ctx.uploads.takeFault(chunk)) {
        if (fault->delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        const std::string &kind = fault->answer;
        if (kind == "code0")
            return answer(res, 0, "分片被拒绝");
        if (kind == "noCode")
            return HttpJson::send(res, {{"msg", "ok"}});
        if (kind == "notJson")
            return res.set_content("<html>busy</html>", "text/html");
        if (kind == "empty")
            return res.set_content("", "application/json");
        if (kind == "status500")
            return HttpJson::send(res, {{"code", 1}}, 500);
        // drop and ackLost both end in SimServer::drop instead of an HTTP answer; only ackLost
        // stores the chunk first.
        if (kind == "drop")
            return SimServer::drop(req);
        // ackLost: stored below, then the answer never arrives.
        ackLost = true;
    }

    // The form must repeat the query's numbers in plain decimal, so a form chunk of 02 against
    // chunk=2 is refused.
    if (field(req, "chunks") != std::to_string(chunks) || field(req, "chunk") != std::to_string(chunk))
        return answer(res, 0, "表单与网址的分片不符");
    if (field(req, "type") != "application/octet-stream")
        return answer(res, 0, "type 无效");
    if (!req.has_file("file") || req.get_file_value("file").filename != name)
        return answer(res, 0, "file 缺失");
    const std::string &data = req.get_file_value("file").content;
    if (field(req, "size") != std::to_string(data.size()))
        return answer(res, 0, "size 与分片长度不符");
    // With chunks=3, chunks 0 and 1 need exactly ChunkSize bytes and chunk 2 needs between 1 and
    // ChunkSize bytes.
    const bool last = chunk == chunks - 1;
    if ((!last && int64_t(data.size()) != ChunkSize) || (last && (data.empty() || int64_t(data.size()) > ChunkSize)))
        return answer(res, 0, "分片长度无效");
    if (!ctx.uploads.storeChunk(name, chunks, chunk, data))
        return answer(res, 0, "保存失败");

    // The chunk is stored yet unacknowledged, so the client sees a failed attempt for data the
    // store already holds.
    if (ackLost)
        return SimServer::drop(req);
    answer(res, 1);
}

} // namespace

void installUploadServer(SimServer &upload, SimContext &ctx)
{
    upload.postForm("/file_upload", [&ctx](const Req &req, Res &res) { fileUpload(ctx, req, res); });
    upload.get(R"(/upload/([^/]+))", [&ctx](const Req &req, Res &res) {
        const std::string name = req.matches[1];
        // A name failing the store's rule is answered 404 without asking the store.
        const auto file = UploadStore::validName(name) ? ctx.uploads.packageFile(name) : std::nullopt;
        if (!file)
            return HttpJson::send(res, {{"errcode", 404}, {"message", "no such package"}}, 404);
        // httplib calls the provider after this handler returns, so the shared stream must outlive
        // this scope.
        auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
        in->seekg(0, std::ios::end);
        const size_t size = size_t(in->tellg());
        in->seekg(0);
        res.set_content_provider(size, "application/zip", [in](size_t offset, size_t length, httplib::DataSink &sink) {
            // Each call reads at most 64 KiB from the requested offset; returning false when
            // nothing was read or the sink refused the data stops the transfer.
            std::vector<char> buffer(std::min<size_t>(length, 1 << 16));
            in->seekg(std::streamoff(offset));
            in->read(buffer.data(), std::streamsize(buffer.size()));
            return in->gcount() > 0 && sink.write(buffer.data(), size_t(in->gcount()));
        });
    });
}

// Returns true whenever modelPath starts with this server's /upload/ address, even with no such
// package; *file then holds the package path, or is empty for an unknown or invalid name.
bool uploadedPackage(SimContext &ctx, const std::string &modelPath, std::string *file)
{
    const std::string prefix = "http://localhost:" + std::to_string(ctx.ports["upload"]) + "/upload/";
    if (modelPath.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string name = modelPath.substr(prefix.size());
    const auto path = UploadStore::validName(name) ? ctx.uploads.packageFile(name) : std::nullopt;
    *file = path ? *path : std::string();
    return true;
}

void installUploadControl(SimServer &control, SimContext &ctx)
{
    control.get("/uploads", [&ctx](const Req &, Res &res) {
        json j = HttpJson::envelope(0);
        j["uploads"] = ctx.uploads.list();
        HttpJson::send(res, j);
    });
    control.del("/uploads", [&ctx](const Req &, Res &res) {
        ctx.uploads.clear();
        HttpJson::send(res, HttpJson::envelope(0));
    });
    control.post("/uploads/faults", [&ctx](const Req &req, Res &res) {
        // An empty body counts as an empty object; parsing without exceptions makes malformed JSON
        // a non-object, answered 400.
        const json j = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
        static const std::vector<std::string> kinds{"code0", "noCode", "notJson", "empty", "status500", "drop", "ackLost"};
        if (!j.is_object())
            return HttpJson::send(res, {{"errcode", 400}, {"message", "the body must be a JSON object"}}, 400);
        ChunkFault fault;
        // Missing keys take defaults: chunk -1, answer code0, no delay and one use.
        fault.chunk = j.value("chunk", -1);
        fault.answer = j.value("answer", std::string("code0"));
        fault.delayMs = j.value("delayMs", 0);
        fault.remaining = j.value("times", 1);
        // Only the answers the chunk handler knows are accepted, and times 0 is refused.
        if (std::find(kinds.begin(), kinds.end(), fault.answer) == kinds.end() || fault.remaining == 0)
            return HttpJson::send(res, {{"errcode", 400}, {"message", "unknown answer or times 0"}}, 400);
        json answer = HttpJson::envelope(0);
        answer["id"] = ctx.uploads.addFault(fault);
        HttpJson::send(res, answer);
    });
    control.del("/uploads/faults", [&ctx](const Req &, Res &res) {
        ctx.uploads.clearFaults();
        HttpJson::send(res, HttpJson::envelope(0));
    });
}
