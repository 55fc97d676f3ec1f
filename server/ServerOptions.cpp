/*
 * Turns the command line into a ServerOptions and works out the two settings that depend on other
 * fields. parse starts from the defaults in the header and walks the arguments once, so an absent
 * flag keeps its default and a repeated one takes its last value. Whole numbers and the win rate
 * go through helpers that check text and range together, before anything is narrowed to a smaller
 * type. Bad input throws UsageError at the first fault met, so a caller never gets half-filled
 * options. databaseLocation and sandboxOn read the fields when called, so they belong after
 * parsing.
 */
#include "server/ServerOptions.h"

#include <charconv>
#include <cstdint>
#include <filesystem>

#include "server/Cluster.h"

namespace pelora::server {

namespace {

// Both bounds belong to the range. Callers that cast the result to int rely on max to make the
// cast lossless.
int64_t parseWhole(const std::string& flag, const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no leading space or plus sign and stops at the first character it cannot
    // use, so ptr must have reached the end: "80x" stops at the x and is refused. A number too
    // large for 64 bits is reported through ec, not wrapped.
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
        throw UsageError(flag + " wants a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", got \"" + text + "\"");
    }
    return value;
}

double parseRate(const std::string& flag, const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Written as a negated range because from_chars also reads "nan": both comparisons are false
    // for it, so it is refused, where "value < 0 || value > 1" would let it through. "5e-1" passes
    // as 0.5.
    if (text.empty() || ec != std::errc() || ptr != end || !(value >= 0 && value <= 1)) {
        throw UsageError(flag + " wants a number from 0 to 1, got \"" + text + "\"");
    }
    return value;
}

}  // namespace

// Flags are matched whole and their values are separate arguments, so "--port=80" is an unknown
// flag. --help does not end the loop: a fault in a later argument still throws.
ServerOptions ServerOptions::parse(const std::vector<std::string>& args) {
    ServerOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Takes the argument after the flag and leaves i on it, so the loop goes on with the next
        // flag. Each call uses up one argument, so a branch may call it only once. `flag` refers
        // to the element and not to the index, and still names the flag in a message after i has
        // moved.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                throw UsageError(flag + " needs a value");
            }
            return args[++i];
        };
        if (flag == "--help" || flag == "-h") {
            options.help = true;
        } else if (flag == "--port") {
            options.port = static_cast<int>(parseWhole(flag, value(), 0, 65535));
        } else if (flag == "--bind") {
            options.bind = value();
        } else if (flag == "--data-dir") {
            options.dataDir = value();
        } else if (flag == "--database") {
            options.database = value();
            // The size test refuses a bare "sqlite:", which has a scheme but no path.
            const bool sqlite = options.database.starts_with("sqlite:") &&
                                options.database.size() > std::string_view("sqlite:").size();
            if (!sqlite && !options.database.starts_with("postgresql://") &&
                !options.database.starts_with("postgres://")) {
                throw UsageError(
                    "--database takes sqlite:PATH or postgresql://[user@]host[:port]/name");
            }
        } else if (flag == "--pictures-dir") {
            options.picturesDir = value();
        } else if (flag == "--web-root") {
            options.webRoot = value();
        } else if (flag == "--catalogue") {
            options.catalogue = value();
        } else if (flag == "--start-coins") {
            options.startCoins = parseWhole(flag, value(), 0, 1'000'000'000);
        } else if (flag == "--new-build-version") {
            // Goes through a number and back, so the stored text is in plain form: "007" becomes
            // "7".
            options.newBuildVersion = std::to_string(parseWhole(flag, value(), 0, 2'000'000'000));
        } else if (flag == "--exit-after-idle") {
            // Starts at 1 because 0 in this field means to run until a signal.
            options.exitAfterIdleSeconds = static_cast<int>(parseWhole(flag, value(), 1, 86400));
        } else if (flag == "--win-rate") {
            options.winRate = parseRate(flag, value());
        } else if (flag == "--bots") {
            options.bots = static_cast<int>(parseWhole(flag, value(), 0, 50));
        } else if (flag == "--latency") {
            options.latencyMs = static_cast<int>(parseWhole(flag, value(), 0, 10'000));
        } else if (flag == "--sandbox") {
            // The field is optional, so giving either flag differs from giving none; sandboxOn()
            // decides only in the last case.
            options.sandbox = true;
        } else if (flag == "--no-sandbox") {
            options.sandbox = false;
        } else if (flag == "--guests-per-hour") {
            options.guestsPerHour = parseWhole(flag, value(), 1, 1'000'000);
        } else if (flag == "--invite-rewards-per-day") {
            options.inviteRewardsPerDay = parseWhole(flag, value(), 0, 1'000'000);
        } else if (flag == "--token-idle-days") {
            options.tokenIdleDays = parseWhole(flag, value(), 1, 3650);
        } else if (flag == "--time-scale") {
            // Kept in a reference because the text is needed again for the message, and a second
            // value() would take the next argument.
            const std::string& text = value();
            double scale = 0;
            const char* end = text.data() + text.size();
            auto [ptr, ec] = std::from_chars(text.data(), end, scale);
            // The same negated form as in parseRate, so "nan" is refused here too.
            if (ec != std::errc() || ptr != end || !(scale >= 1 && scale <= 100)) {
                throw UsageError(flag + " wants a number from 1 to 100, got \"" + text + "\"");
            }
            options.timeScale = scale;
        } else if (flag == "--nats") {
            options.nats = value();
            if (!options.nats.starts_with("nats://") ||
                options.nats.size() == std::string_view("nats://").size()) {
                throw UsageError("--nats takes nats://HOST:PORT, got \"" + options.nats + "\"");
            }
        } else if (flag == "--server-id") {
            options.serverId = value();
            if (!Cluster::validServerId(options.serverId)) {
                throw UsageError(
                    "--server-id takes 1 to 64 letters, digits, '-', '_' or '.', got \"" +
                    options.serverId + "\"");
            }
        } else if (flag == "--seed") {
            // Parsed as a signed number, so the largest seed is INT64_MAX, not the full range of
            // the unsigned field.
            options.seed = static_cast<uint64_t>(parseWhole(flag, value(), 0, INT64_MAX));
        } else {
            throw UsageError("unknown flag \"" + flag + "\" (see --help)");
        }
    }
    // The servers of a cluster share their state and their machines' leases: one SQLite
    // file per server would let two of them sell the same coins.
    if (!options.nats.empty() && !options.database.starts_with("postgresql://") &&
        !options.database.starts_with("postgres://")) {
        // Checked after the loop because --database may follow --nats. Without --database the
        // field is empty, which stands for the SQLite default, so --nats alone ends here as well.
        throw UsageError(
            "--nats needs --database postgresql://…: the servers of a cluster share one "
            "PostgreSQL database");
    }
    return options;
}

bool ServerOptions::sandboxOn() const {
    // An explicit choice wins over the address, in both directions.
    if (sandbox) {
        return *sandbox;
    }
    return bind == "127.0.0.1" || bind == "localhost" || bind == "::1" || bind.starts_with("127.");
}

// An explicit --database makes dataDir irrelevant here. Otherwise the file goes inside dataDir:
// "data" gives "sqlite:data/pelora-server.db" on a POSIX system.
std::string ServerOptions::databaseLocation() const {
    if (!database.empty()) {
        return database;
    }
    return "sqlite:" + (std::filesystem::path(dataDir) / "pelora-server.db").string();
}

// The defaults and ranges in this text are written by hand. They repeat the initialisers in the
// header and the bounds in parse, so a change to one needs the same change here.
std::string ServerOptions::usage() {
    return R"(usage: pelora-server [flags]

The demo app server of Pelora: every endpoint at /<endpoint file name>, the room
channel at /room/<action>, the doll pictures at /pictures/<name>.png, state in an
SQLite file or PostgreSQL; the resource packs published with "admin publish-pack" at
/update/<android|ios>/version.json and /update/<android|ios>/pack.zip.

  --port N                 port to listen on (default 8090; 0 picks a free one)
  --bind HOST              address to listen on (default 127.0.0.1)
  --data-dir DIR           folder of the database pelora-server.db
                           (default ./pelora-server-data; created when missing)
  --database WHERE         sqlite:PATH (default: pelora-server.db in --data-dir) or
                           postgresql://[user[:password]@]host[:port]/name, a
                           database that several servers may share
  --pictures-dir DIR       folder of the doll pictures (default: the ones built
                           with the server)
  --catalogue FILE         the SQL file of the coin packs, dolls and machines
                           (default: res/db/tovrik-zh.sql of the source tree);
                           a new database takes its dolls and machines from it
  --web-root DIR           serve the built web app in DIR at /app/ (index.html
                           at /app/), compressed, with the cross-origin isolation
                           headers its threads need
  --start-coins N          coins of a new user (default 100)
  --new-build-version N    store N as NEW_BUILD_VERSION (default stored: 100)
  --exit-after-idle S      stop after S seconds without a request
  --win-rate R             chance from 0 to 1 that a claw dropped over a prize holds
                           it (default 0.5); 1 wins every round wherever the claw
                           stands, 0 loses every round
  --bots N                 simulated players (0 to 50, default 0) who come into a
                           room while someone is in it, chat and play
  --seed N                 seed of the results and the simulated players (default 1)
  --latency MS             add MS milliseconds (0 to 10000, default 0) to every reply
                           of the endpoints and the room channel, to try the app on a
                           slow network
  --sandbox, --no-sandbox  run the payment sandbox (/sandbox/confirm) and the simulated
                           WeChat authorisation (/sandbox/authorize), or not; by default
                           they run only when --bind is a loopback address. Without
                           them no order is paid and only guests sign in
  --guests-per-hour N      guests one client address may create in an hour (default 20)
  --invite-rewards-per-day N
                           invitation rewards one player may get in a day (default 5)
  --token-idle-days N      a user token unused for N days stops working (default 30)
  --time-scale K           run the rounds, rooms, simulated players and latency K times
                           faster than real time (1 to 100, default 1), for an app
                           started with the same --time-scale; dates stay real
  --nats nats://HOST:PORT  run as one server of a cluster: machines are shared
                           out among the servers by leases in the --database (which
                           must be PostgreSQL), and requests and rooms travel
                           between them over this NATS server
  --server-id NAME         this server's name in the cluster (default: hostname-pid)
  --help                   this text

The first line on standard output is "listening on http://HOST:PORT". GET /health
answers 200 "ok" while the server serves.
SIGINT or SIGTERM stops the server cleanly.
)";
}

}  // namespace pelora::server
