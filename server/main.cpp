#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/Admin.h"
#include "server/Catalogue.h"
#include "server/Cluster.h"
#include "server/Database.h"
#include "server/HttpServer.h"
#include "server/PackAdmin.h"
#include "server/PackStore.h"
#include "server/Reply.h"
#include "server/RequestHandler.h"
#include "server/ServerOptions.h"
#include "server/Store.h"
#include "server/WebRoot.h"

#ifndef PELORA_SERVER_PICTURES_DIR
#define PELORA_SERVER_PICTURES_DIR "pictures"
#endif

namespace {

using namespace pelora::server;

// Signals are taken by one watcher thread with sigtimedwait, never by an
// asynchronous handler: stopping the HTTP server is not async-signal-safe. The same
// thread enforces --exit-after-idle, so a server left behind by a crashed test run
// goes away by itself.
void watch(HttpServer& http, const sigset_t& signals, int idleSeconds,
           const std::atomic<bool>& finished) {
    bool stopping = false;
    const timespec tick{0, 200'000'000};
    while (!finished) {
        int signal = sigtimedwait(&signals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM) {
            if (!stopping) {
                std::cerr << "pelora-server: stopping on "
                          << (signal == SIGINT ? "SIGINT" : "SIGTERM") << "\n";
            }
            stopping = true;
        }
        if (!stopping && idleSeconds > 0 &&
            std::chrono::steady_clock::now() - http.lastActivity() >
                std::chrono::seconds(idleSeconds)) {
            std::cerr << "pelora-server: stopping after " << idleSeconds
                      << " s without a request\n";
            stopping = true;
        }
        // Asked again on every tick: a stop that lands before the server has started
        // serving would otherwise be lost.
        if (stopping) {
            http.stop();
        }
    }
}

int serve(const ServerOptions& options) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts (the round timers' among them), so every thread inherits the
    // mask and only the watcher ever sees these signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The web root and the catalogue first: a wrong one stops the start before any file is
    // touched.
    std::unique_ptr<WebRoot> webRoot;
    if (!options.webRoot.empty()) {
        webRoot = std::make_unique<WebRoot>(options.webRoot, "/app/");
    }
    const Catalogue catalogue =
        Catalogue::load(options.catalogue.empty() ? Catalogue::defaultPath() : options.catalogue);
    std::filesystem::create_directories(options.dataDir);
    Database db(options.databaseLocation());
    Store store(db, catalogue);
    if (options.newBuildVersion) {
        store.setConfig("NEW_BUILD_VERSION", *options.newBuildVersion);
    }
    RequestHandler::Settings settings;
    settings.startCoins = options.startCoins;
    settings.winRate = options.winRate;
    settings.bots = options.bots;
    settings.seed = options.seed;
    settings.sandbox = options.sandboxOn();
    settings.guestsPerHour = options.guestsPerHour;
    settings.inviteRewardsPerDay = options.inviteRewardsPerDay;
    settings.tokenIdleSeconds = static_cast<std::time_t>(options.tokenIdleDays) * 86400;
    if (!settings.sandbox) {
        std::cerr << "pelora-server: the sandbox is off: no payment is confirmed and only "
                     "guests sign in\n";
    }
    SteadyServerClock roundClock(options.timeScale);
    settings.roundClock = &roundClock;
    settings.finishOpenRoundsAtStart = options.nats.empty();
    RequestHandler handler(store, settings, [] { return std::time(nullptr); });
    std::unique_ptr<Cluster> cluster;
    if (!options.nats.empty()) {
        Cluster::Settings clusterSettings;
        clusterSettings.natsUrl = options.nats;
        clusterSettings.databaseUrl = options.databaseLocation();
        clusterSettings.serverId =
            options.serverId.empty() ? Cluster::defaultServerId() : options.serverId;
        cluster = std::make_unique<Cluster>(clusterSettings, handler, store);
        cluster->start();
        std::cerr << "pelora-server: server " << clusterSettings.serverId << " of the cluster on "
                  << options.nats << "\n";
    }
    HttpServer::Settings httpSettings;
    httpSettings.latency = std::chrono::milliseconds(
        std::llround(static_cast<double>(options.latencyMs) / options.timeScale));
    const PackStore packs(options.dataDir);
    httpSettings.packs = &packs;
    httpSettings.webRoot = webRoot.get();
    HttpServer http(
        handler,
        options.picturesDir.empty() ? std::string(PELORA_SERVER_PICTURES_DIR) : options.picturesDir,
        httpSettings);

    int port = http.bind(options.bind, options.port);
    std::printf("listening on http://%s:%d\n", options.bind.c_str(), port);
    std::fflush(stdout);

    std::atomic<bool> finished = false;
    std::thread watcher(watch, std::ref(http), std::cref(signals), options.exitAfterIdleSeconds,
                        std::cref(finished));
    bool served = http.run();
    finished = true;
    watcher.join();
    if (cluster) {
        // The machines go back at once, so the others take them without waiting out the term.
        cluster->stop();
    }
    if (!served) {
        std::cerr << "pelora-server: serving failed\n";
        return 1;
    }
    return 0;
}

// An operator's command works on an existing data folder only: a mistyped folder must not
// leave a fresh, empty database behind.
int admin(const ServerOptions& options, const std::vector<std::string>& args) {
    if (PackAdmin::handles(args)) {
        return PackAdmin::run(options.dataDir, args, Reply::timeText(std::time(nullptr)), std::cout,
                              std::cerr);
    }
    const std::string location = options.databaseLocation();
    // An admin command never creates a SQLite file: a mistyped folder is an error.
    if (!Database::isPostgres(location)) {
        const std::string file = location.substr(std::string_view("sqlite:").size());
        if (!std::filesystem::exists(file)) {
            std::cerr << "pelora-server: no database at " << file << "\n";
            return 1;
        }
    }
    const Catalogue catalogue =
        Catalogue::load(options.catalogue.empty() ? Catalogue::defaultPath() : options.catalogue);
    Database db(location);
    Store store(db, catalogue);
    return Admin::run(store, args, Reply::timeText(std::time(nullptr)), std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all(argv + 1, argv + argc);
    // The first word that is neither a flag nor a flag's value starts the admin command, so
    // a folder called "admin" stays a folder.
    auto adminWord = all.begin();
    while (adminWord != all.end() && *adminWord != "admin") {
        adminWord += (*adminWord == "--help" || adminWord + 1 == all.end()) ? 1 : 2;
    }
    ServerOptions options;
    try {
        options = ServerOptions::parse(std::vector<std::string>(all.begin(), adminWord));
    } catch (const UsageError& e) {
        std::cerr << "pelora-server: " << e.what() << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << ServerOptions::usage() << "\n" << Admin::usage() << PackAdmin::usage();
        return 0;
    }
    try {
        if (adminWord != all.end()) {
            return admin(options, std::vector<std::string>(adminWord + 1, all.end()));
        }
        return serve(options);
    } catch (const std::exception& e) {
        std::cerr << "pelora-server: " << e.what() << "\n";
        return 1;
    }
}
