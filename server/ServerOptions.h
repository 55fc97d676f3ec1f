#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelora::server {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The `pelora-server` command line.
struct ServerOptions {
    int port = 8090;
    std::string bind = "127.0.0.1";
    std::string dataDir = "pelora-server-data";
    std::string database;     // empty: sqlite:pelora-server.db in dataDir
    std::string picturesDir;  // empty: the pictures built beside the program
    std::string catalogue;    // empty: the catalogue file of the source tree built from
    std::string webRoot;      // empty: no web app at /app/
    int64_t startCoins = 100;
    std::optional<std::string> newBuildVersion;
    int exitAfterIdleSeconds = 0;  // 0: run until a signal
    double winRate = 0.5;
    int bots = 0;
    uint64_t seed = 1;
    int latencyMs = 0;
    // The payment and WeChat sandbox: none given, on when listening on loopback only.
    std::optional<bool> sandbox;
    int64_t guestsPerHour = 20;
    int64_t inviteRewardsPerDay = 5;
    int64_t tokenIdleDays = 30;
    // How many times faster than real time rounds, rooms and the latency run (1 to 100).
    double timeScale = 1.0;
    // Cluster mode: the NATS server the servers talk over (empty: this server runs alone),
    // and this server's name among them (empty: its hostname and process id).
    std::string nats;
    std::string serverId;
    bool help = false;

    // Where the state is kept: "sqlite:PATH" or a PostgreSQL URL.
    std::string databaseLocation() const;

    // Whether the sandbox runs: as asked, or only where nobody but this machine reaches it.
    bool sandboxOn() const;

    // Throws UsageError with a message that names the flag.
    static ServerOptions parse(const std::vector<std::string>& args);
    static std::string usage();
};

}  // namespace pelora::server
