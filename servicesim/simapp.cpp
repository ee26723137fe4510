/*
 * Builds and runs the whole simulator. start makes the working folder, request log and certificate
 * authority, creates each named server and installs its handlers, binds everything, records the
 * ports, wires the push and chat servers, writes client.ini and ports.json and waits until every
 * server runs. run prints ready after a successful start, blocks until SIGTERM or SIGINT and then
 * calls stop; a failed start is also followed by stop. m_ctx is the context every handler shares:
 * ports, clock, log, stores and secrets.
 */
#include "servicesim/simapp.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "servicesim/framework/httpjson.h"
#include "servicesim/framework/simserver.h"
#include "servicesim/model/taskfactory.h"
#include "servicesim/peers/peers.h"
#include "servicesim/peers/pushserver.h"
#include "servicesim/peers/chatserver.h"

namespace {

// The host name of every service host. Clients that cannot resolve through
// the simulator's DNS still reach it, and the certificate names it.
const char *const kHost = "localhost";
// One bucket per storage region; all three live on the one storage server.
const char *const kBuckets[] = {"skyrend-north", "skyrend-east", "skyrend-south"};

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

SimApp::SimApp(std::string dir) { m_ctx.dir = std::move(dir); }

SimApp::~SimApp() { stop(); }

// Meant to run before any thread is created, so every thread inherits the blocked mask and the
// stop signals stay pending for sigwait in run rather than ending the process.
void SimApp::prepareSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer that hangs up mid-answer must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
}

int SimApp::run()
{
    std::string error;
    if (!start(&error)) {
        std::cerr << "servicesim: " << error << std::endl;
        stop();
        return 1;
    }
    std::cout << "ready" << std::endl; // endl flushes: the line callers wait for
    std::cerr << "servicesim: serving; request log " << m_ctx.dir << "/requests.log, control port "
              << m_ctx.ports["control"] << std::endl;

    const sigset_t set = stopSignals();
    int sig = 0;
    // sigwait only receives these signals because they are blocked, as prepareSignals arranges.
    sigwait(&set, &sig);
    stop();
    return 0;
}

SimServer &SimApp::addServer(const std::string &name, bool tls)
{
    SimServer::Instruments in;
    // The control server gets no request log and no fault injection, so test commands are neither
    // recorded nor disturbed by injected faults; every server shares the clock.
    if (name != "control") {
        in.log = &m_ctx.log;
        in.faults = &m_ctx.faults;
    }
    in.clock = &m_ctx.clock;
    // All TLS servers use the one server certificate issued by the simulator's own authority.
    if (tls)
        m_servers.push_back(
            std::make_unique<SimServer>(name, in, m_ca.serverCert(), m_ca.serverKey()));
    else
        m_servers.push_back(std::make_unique<SimServer>(name, in));
    return *m_servers.back();
}

// Peers that come with later work (push, chat) get their port now, so the
// client configuration is complete; the port accepts connections but
// nothing answers yet.
bool SimApp::reservePort(const std::string &name, std::string *error)
{
    // Binding port 0 on loopback lets the kernel choose a free port, read back by getsockname;
    // listen makes connections succeed with nobody answering, and the socket stays open in
    // m_reservedSockets until stop so the port stays taken.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        *error = "cannot reserve a port for " + name;
        return false;
    }
    m_reservedSockets.push_back(fd);
    m_ctx.ports[name] = ntohs(addr.sin_port);
    return true;
}

bool SimApp::start(std::string *error)
{
    std::error_code ec;
    std::filesystem::create_directories(m_ctx.dir, ec);
    if (ec || !std::filesystem::is_directory(m_ctx.dir)) {
        *error = "cannot create the folder " + m_ctx.dir;
        return false;
    }
    // Made absolute so the paths written into client.ini and printed by run hold from any working
    // directory.
    m_ctx.dir = std::filesystem::absolute(m_ctx.dir).string();
    if (!m_ctx.log.openFile(m_ctx.dir + "/requests.log")) {
        *error = "cannot write " + m_ctx.dir + "/requests.log";
        return false;
    }
    // The authority is issued for localhost; client.ini later names ca.pem in this folder as
    // extraCaFile.
    if (!m_ca.generate(kHost, error) || !m_ca.writePem(m_ctx.dir, error))
        return false;
    m_ctx.linkSecret = HttpJson::randomAlnum(16);

    // Routes are installed on every server before the bind loop below; some install functions
    // register routes on two or three servers at once.
    SimServer &api = addServer("api", true);
    installAccountApi(api, m_ctx);
    installCredentialApi(api, m_ctx);
    installTaskApi(api, m_ctx);
    installSupportApi(api, m_ctx);
    installSyncApi(api, m_ctx);
    installJobApi(api, m_ctx);
    installConfigApi(api, m_ctx);
    installPreviewApi(api, m_ctx);
    installResultApi(api, m_ctx);
    installShareApi(api, m_ctx);
    installModelApi(api, m_ctx);

    SimServer &web = addServer("static", true);
    installStaticHost(web, m_ctx);
    installShareStatic(web, m_ctx);

    SimServer &resolver = addServer("resolver", false);
    installResolverPeer(resolver, m_ctx);

    // Peers of later work, instrumented already so tests see their requests.
    SimServer &upload = addServer("upload", false);
    // The upload store is opened before the upload handlers are installed on it.
    if (!m_ctx.uploads.open(m_ctx.dir)) {
        *error = "cannot create " + m_ctx.dir + "/uploads";
        return false;
    }
    installUploadServer(upload, m_ctx);
    SimServer &preview = addServer("preview", true);
    installPreviewApi(preview, m_ctx);
    SimServer &storage = addServer("storage", true);
    if (!m_ctx.storage.open(m_ctx.dir, error))
        return false;
    m_ctx.results.open(m_ctx.dir);
    m_ctx.results.setSecret(HttpJson::randomAlnum(32));
    installResultStorage(storage, m_ctx);
    installModelStorage(storage, m_ctx);
    installStorageApi(storage, m_ctx, {std::begin(kBuckets), std::end(kBuckets)});

    SimServer &control = addServer("control", false);
    installControlApi(control, m_ctx);
    installRenderClockControl(control, m_ctx);
    // The frame marker is the web site's host name (the host of webBase).
    m_push = std::make_unique<PushServer>(kHost);
    installPushControl(control, *m_push);
    installStorageControl(control, m_ctx);
    installOrderControl(control, m_ctx);
    installPreviewControl(control, m_ctx);
    installResultControl(control, m_ctx);
    installUploadControl(control, m_ctx);
    installModelControl(control, m_ctx);
    // The release keys are set up before writeClientIni, which writes m_ctx.publisherKeyLine.
    if (!initReleaseKeys(m_ctx, error))
        return false;
    installReleaseApi(web, control, m_ctx);
    installMessageApi(api, control, m_ctx);
    installThirdPartyPeer(api, web, control, m_ctx);
    m_chat = std::make_unique<ChatServer>(m_ctx.clock, m_ctx.linkSecret);
    installChatApi(web, control, *m_chat);

    // Each server except control gets the fallback route, and after binding its real port is
    // recorded under its name for client.ini and ports.json.
    for (auto &server : m_servers) {
        if (server->name() != "control")
            server->addFallback();
        if (!server->bind()) {
            *error = "cannot start the " + server->name() + " server";
            return false;
        }
        m_ctx.ports[server->name()] = server->port();
    }
    // push and chat bind separately, so their ports join the map after the other servers' ports.
    if (!m_push->bind(error))
        return false;
    m_ctx.ports["push"] = m_push->port();
    PushServer *push = m_push.get();
    // Handlers push through this callback instead of holding the push server; stop sets it back to
    // null.
    m_ctx.pushToUid = [push](const std::string &uid, const nlohmann::json &message) {
        push->sendJson(uid, message);
    };
    if (!m_chat->bind(m_ca.serverCert(), m_ca.serverKey(), error))
        return false;
    m_ctx.ports["chat"] = m_chat->port();
    // webBase can only be built once the static server's port is known.
    m_ctx.webBase = "https://" + std::string(kHost) + ":" + std::to_string(m_ctx.ports["static"])
                    + "/web";

    SimContext *ctx = &m_ctx;
    m_ctx.state.locked([ctx](SimState::Data &d) {
        d.resolverAnswers[kHost] = "127.0.0.1";
        // The captured context pointer is m_ctx, a member, so it stays valid as long as this
        // SimApp.
        d.resultAddress = [ctx](const std::string &, const std::string &, const std::string &jobId, bool testRender) {
            return resultAddressFor(*ctx, jobId, testRender);
        };
    });
    seedDemo();

    // Both files need every port, so they come after all binds; writeClientIni reads ports with
    // at, which throws for a missing name.
    if (!writeClientIni(error) || !writePortsJson(error))
        return false;

    // Servers start only after the files exist, so a reader of ports.json finds ports already
    // bound.
    for (auto &server : m_servers)
        server->start();
    m_push->start();
    m_chat->start();
    // One 10-second deadline covers all servers, polled every 2 ms; a server still not running by
    // then fails start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto &server : m_servers) {
        while (!server->isRunning()) {
            if (std::chrono::steady_clock::now() > deadline) {
                *error = "the " + server->name() + " server did not start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

void SimApp::seedDemo()
{
    // now is read once, so regdate and lastLogin are 400 × 86400 and 86400 before the same
    // instant.
    const int64_t now = m_ctx.clock.now();
    m_ctx.state.locked([now](SimState::Data &d) {
        Account demo;
        demo.phone = "13800138000";
        demo.password = "render123";
        demo.nickname = "澜绘演示用户";
        demo.balance = 39404;
        demo.coupon = 3;
        demo.jPoints = 120;
        demo.email = "demo@example.com";
        demo.emailPass = 1;
        demo.regdate = now - 400L * 86400;
        demo.lastLogin = now - 86400;
        // The account goes in first because its returned uid is what the demo tasks are seeded
        // under.
        const std::string uid = d.addAccount(demo);
        TaskFactory::seedDemo(d, uid, now);
    });
}

bool SimApp::writeClientIni(std::string *error) const
{
    auto port = [this](const char *name) { return std::to_string(m_ctx.ports.at(name)); };
    const std::string host = kHost;
    const std::string staticBase = "https://" + host + ":" + port("static");
    // trunc replaces any client.ini left from an earlier run.
    std::ofstream ini(m_ctx.dir + "/client.ini", std::ios::trunc);
    ini << "; Written by servicesim: point the client at it with SKYREND_CONFIG.\n"
        << "[service]\n"
        << "resolverUrl=http://127.0.0.1:" << port("resolver") << "/d\n"
        << "geoUrl=http://127.0.0.1:" << port("resolver") << "/geo\n"
        << "apiHost=" << host << ":" << port("api") << "\n"
        << "uploadHost=" << host << ":" << port("upload") << "\n"
        << "pushHost=" << host << "\n"
        << "pushPort=" << port("push") << "\n"
        << "webBase=" << staticBase << "/web\n"
        << "staticBase=" << staticBase << "/static/\n"
        << "previewBase=https://" << host << ":" << port("preview") << "\n"
        << "chatHttpBase=" << staticBase << "/chat/\n"
        << "chatWsUrl=wss://" << host << ":" << port("chat") << "/ws\n"
        << "userCentreBase=" << staticBase << "/user\n"
        << "formerApiBases=" << formerApiBaseForClient() << "\n"
        << "wxAppId=" << thirdPartyAppId() << "\n"
        << "wxLoginScriptUrl=" << staticBase << "/thirdparty/wx/wxLogin.js\n"
        << "\n[regions]\n"
        << "northEndpoint=" << host << ":" << port("storage") << "\n"
        << "northBucket=" << kBuckets[0] << "\n"
        << "eastEndpoint=" << host << ":" << port("storage") << "\n"
        << "eastBucket=" << kBuckets[1] << "\n"
        << "southEndpoint=" << host << ":" << port("storage") << "\n"
        << "southBucket=" << kBuckets[2] << "\n"
        << "storageScheme=https\n"
        << "\n[security]\n"
        << "linkSecret=" << m_ctx.linkSecret << "\n"
        << "extraCaFile=" << m_ctx.dir << "/ca.pem\n"
        << "publisherPublicKey=" << m_ctx.publisherKeyLine << "\n";
    ini.close();
    // Checked after close, so a failure while flushing the buffered text is reported too.
    if (!ini) {
        *error = "cannot write " + m_ctx.dir + "/client.ini";
        return false;
    }
    return true;
}

bool SimApp::writePortsJson(std::string *error) const
{
    // Written under a temporary name and renamed, so a reader never sees
    // half a file.
    const std::string path = m_ctx.dir + "/ports.json";
    std::ofstream out(path + ".tmp", std::ios::trunc);
    out << nlohmann::json(m_ctx.ports).dump(2) << "\n";
    out.close();
    // A failed write and a failed rename both report the final path.
    if (!out || std::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

void SimApp::stop()
{
    // A held storage answer would keep its server from stopping.
    m_ctx.storage.releaseForever();
    for (auto &server : m_servers)
        server->stop();
    // Clearing the list means a second call, from the destructor after run, finds no servers left
    // to stop.
    m_servers.clear();
    // After the servers: no handler can push any more.
    if (m_push)
        m_push->stop();
    m_ctx.pushToUid = nullptr;
    if (m_chat)
        m_chat->stop();
    // The reserved sockets are closed last, freeing their ports.
    for (int fd : m_reservedSockets)
        ::close(fd);
    m_reservedSockets.clear();
}
