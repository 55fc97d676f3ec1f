// pelora-load: many simulated players against one pelora-server, then a check that every
// coin is accounted for and that no machine ever had two players at once.
//
// Given a program, it starts the server itself (127.0.0.1, a free port, a data folder of its
// own), so a run measures nothing but that server; with --kill-at the server is killed with
// SIGKILL in the middle of the run and started again on the same folder and port, and the
// players carry on. Given an address (a balancer in front of several servers), it loads what
// runs there and checks the database the servers share; --kill-at then runs --kill-command.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/Catalogue.h"
#include "server/Database.h"
#include "server/Tokens.h"
#include "server/load/LedgerCheck.h"
#include "server/load/LoadClient.h"
#include "server/load/Viewers.h"

namespace pelora::load {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Goes to a server of the run's own as --start-coins and to checkStore as the opening balance, so
// the two agree. Against a running server nothing sets it there: that server must give new users
// 100 coins too for the checks to add up.
constexpr int64_t kStartCoins = 100;
constexpr const char* kWelfareCode = "PELORA2027";

struct Options {
    int players = 10;
    double seconds = 15;
    std::optional<double> killAt;
    std::string server;
    std::string catalogue;
    std::string dataDir;  // empty: a temporary folder, removed afterwards
    bool keepData = false;
    uint64_t seed = 1;
    // Every round wins by default, so that every player has dolls to ship.
    std::string winRate = "1";
    // Room sockets held while the players play, spread over `rooms` free machines (added to
    // the catalogue for the run).
    int viewers = 0;
    int rooms = 10;
    // A running server (or balancer) to load instead of a program to start.
    std::optional<Address> address;
    // The database of the checks: the servers' PostgreSQL, or the own server's file.
    std::string database;
    // The catalogue holds at least this many machines (the demo's and more).
    int machines = 0;
    // Only write the run's catalogue there, for servers started by someone else.
    std::string writeCatalogue;
    // What kills a server of a running cluster at --kill-at (through /bin/sh), and that
    // server's id, whose machines' viewers are followed after the kill.
    std::string killCommand;
    std::string killedServer;
};

// Ends the process with 2, which keeps a bad command line apart from failed checks (1) and counted
// errors (3). It is reached through parse only, before a folder, thread or child exists that would
// need cleaning up.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr
        << "pelora-load: " << problem << "\n"
        << "usage: pelora-load --server PATH|http://HOST:PORT [--players P] [--seconds S]\n"
        << "                   [--kill-at S [--kill-command CMD [--killed-server ID]]]\n"
        << "                   [--database URL]\n"
        << "                   [--win-rate R] [--catalogue FILE] [--machines M] [--data-dir DIR]\n"
        << "                   [--keep-data] [--seed N] [--viewers N [--rooms R]]\n"
        << "       pelora-load --write-catalogue FILE [--catalogue FILE] [--machines M]\n";
    std::exit(2);
}

// The whole text must be a number: strtod's end must reach the terminator, so "10x" and an empty
// text are refused. The range test is written as a negation because every comparison with NaN is
// false, which makes "nan" fail it too. Callers that cast to int drop the fraction: 2.7 players
// are 2.
double number(const std::string& flag, const char* text, double low, double high) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= low && value <= high)) {
        usage(flag + " must be a number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", got '" + text + "'");
    }
    return value;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Steps `i` over the value it returns, so it may be called once per flag. A flag at the
        // end of the command line ends in usage.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage(flag + " needs a value");
            }
            return argv[++i];
        };
        if (flag == "--players") {
            o.players = static_cast<int>(number(flag, value(), 1, 1000));
        } else if (flag == "--seconds") {
            o.seconds = number(flag, value(), 1, 3600);
        } else if (flag == "--kill-at") {
            o.killAt = number(flag, value(), 0.5, 3600);
        } else if (flag == "--server") {
            o.server = value();
            if (o.server.starts_with("http://")) {
                // Keeps what stands between the scheme and the next slash. With host:8080/x behind
                // the scheme the slash is at 16, so 16 - 7 = 9 characters, host:8080, are kept;
                // with no slash the count is huge and substr stops at the end of the text.
                const std::string hostPort = o.server.substr(7, o.server.find('/', 7) - 7);
                const size_t colon = hostPort.rfind(':');
                if (colon == std::string::npos || colon == 0) {
                    usage("--server http://HOST:PORT needs its host and port, got '" + o.server +
                          "'");
                }
                o.address =
                    Address{hostPort.substr(0, colon),
                            static_cast<int>(number(flag, hostPort.c_str() + colon + 1, 1, 65535))};
            }
        } else if (flag == "--database") {
            o.database = value();
        } else if (flag == "--machines") {
            o.machines = static_cast<int>(number(flag, value(), 1, 9999));
        } else if (flag == "--write-catalogue") {
            o.writeCatalogue = value();
        } else if (flag == "--kill-command") {
            o.killCommand = value();
        } else if (flag == "--killed-server") {
            o.killedServer = value();
        } else if (flag == "--catalogue") {
            o.catalogue = value();
        } else if (flag == "--data-dir") {
            o.dataDir = value();
        } else if (flag == "--keep-data") {
            o.keepData = true;
        } else if (flag == "--win-rate") {
            // Checks the range without stepping `i`, then keeps the text itself, which goes to the
            // server unchanged. With no value behind it, the flag's own text is checked instead
            // and fails as no number.
            number(flag, argv[i + 1 < argc ? i + 1 : i], 0, 1);
            o.winRate = value();
        } else if (flag == "--seed") {
            o.seed = static_cast<uint64_t>(number(flag, value(), 0, 1e15));
        } else if (flag == "--viewers") {
            o.viewers = static_cast<int>(number(flag, value(), 0, 50000));
        } else if (flag == "--rooms") {
            o.rooms = static_cast<int>(number(flag, value(), 1, 1000));
        } else {
            usage("unknown flag " + flag);
        }
    }
    if (!o.writeCatalogue.empty()) {
        return o;
    }
    if (o.server.empty()) {
        usage("--server names the pelora-server program or a running server's address");
    }
    if (o.address && o.killAt && o.killCommand.empty()) {
        usage("--kill-at against a running server needs --kill-command");
    }
    if (!o.killedServer.empty() && (o.killCommand.empty() || o.database.empty())) {
        usage("--killed-server goes with --kill-command and --database (its machines' leases)");
    }
    if (!o.address && !o.killCommand.empty()) {
        usage("--kill-command is for a running server (--server http://HOST:PORT)");
    }
    if (o.address && !o.catalogue.empty()) {
        usage("--catalogue is for a server of the run's own; a running one has its catalogue");
    }
    if (o.address && o.database.empty()) {
        usage("a running server's checks read its database: give --database");
    }
    if (o.killAt && *o.killAt >= o.seconds) {
        usage("--kill-at must come before the end of --seconds");
    }
    return o;
}

// The server as a child process whose output goes to a log file in the data folder.
class ServerChild {
  public:
    // Keeps a reference to the options, so they must outlive this object and hold the final
    // catalogue before start is called. runLoad declares them first and sets the path before it
    // creates the child.
    ServerChild(const Options& options, std::string dataDir)
        : options_(options), dataDir_(std::move(dataDir)) {}
    // Covers the ways out that skip stop, such as an exception: the child is killed and reaped.
    // After stop or killHard pid_ is -1 and nothing happens.
    ~ServerChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the server and waits (at most 20 s) for its "listening on" line.
    void start() {
        // The count gives each start a log of its own: server-1.log stays readable after the
        // restart writes server-2.log.
        const std::string log = dataDir_ + "/server-" + std::to_string(++starts_) + ".log";
        // port_ is 0 at the first start, which asks for a free port; the port read from the log is
        // kept, so a restart passes that one and the players' address stays right.
        std::vector<std::string> args = {
            options_.server, "--port", std::to_string(port_), "--data-dir", dataDir_,
            "--start-coins", std::to_string(kStartCoins), "--seed", std::to_string(options_.seed),
            "--win-rate", options_.winRate,
            // Every guest comes from this machine's one address.
            "--guests-per-hour", "1000000",
            // A safety net: a loader that dies leaves no server.
            "--exit-after-idle", "60"};
        if (!options_.database.empty()) {
            args.push_back("--database");
            args.push_back(options_.database);
        }
        if (!options_.catalogue.empty()) {
            args.push_back("--catalogue");
            args.push_back(options_.catalogue);
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("cannot fork the server");
        }
        // The child asks to be killed when its parent dies, then compares the parent's id: had the
        // parent died before the request was in place, no signal would come, so the child leaves
        // by itself. The signal follows the thread that forked, so start belongs on a thread that
        // lasts for the run, as the main thread does.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            // Reached only when execv failed. _exit skips the parent's exit handlers and buffered
            // output, which the child holds copies of; the parent sees the exit in its waitpid
            // below.
            std::perror("execv");
            ::_exit(127);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        const std::string marker = "listening on http://127.0.0.1:";
        while (Clock::now() < deadline) {
            // The file is opened afresh at each look, 20 ms apart. A line that getline ended at
            // end of file has no newline yet and could hold half a port, such as 80 of 8080, so it
            // waits for the next look.
            std::ifstream in(log);
            std::string line;
            if (std::getline(in, line) && line.rfind(marker, 0) == 0 &&
                !in.eof()) {  // the whole first line is there
                port_ = std::stoi(line.substr(marker.size()));
                return;
            }
            int status = 0;
            // WNOHANG makes this a glance: it returns the child's id only once the child has
            // ended. That also reaps it, so pid_ is cleared to keep the destructor from signalling
            // a number that may by then belong to another process.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the server stopped at start; see " + log);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the server did not listen within 20 s; see " + log);
    }

    // Waits until the process is really gone, so that its port and data folder are free when start
    // follows. The child must be running: with pid_ at -1, kill would address every process this
    // user may signal.
    void killHard() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // SIGTERM and a wait of at most 20 s; false when it had to be killed.
    bool stop() {
        ::kill(pid_, SIGTERM);
        // Polls instead of blocking, so that a server stuck in its shutdown cannot hold up the
        // report. A server that had to be killed makes runLoad print a line but does not change
        // the exit code.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        killHard();
        return false;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

  private:
    const Options& options_;
    std::string dataDir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int starts_ = 0;
};

// Everything the players share: the clock of the run and what it counted.
struct Run {
    Stats stats;
    // The times, `address` and `cluster` are plain fields: runLoad sets them before the players'
    // threads start and leaves them alone afterwards. What changes during the run is atomic or has
    // a mutex; `killedAt` is the exception and is published through `killed`.
    Clock::time_point started;
    Clock::time_point deadline;
    // The players give up on a server that never comes back.
    Clock::time_point hardStop;
    // Transport errors while the server is being killed and restarted are what the kill
    // is for; they are counted apart from errors.
    std::atomic<bool> outage{false};
    std::atomic<int64_t> rounds{0};
    std::atomic<int64_t> won{0};
    std::atomic<int64_t> shipments{0};
    std::atomic<int64_t> postagePaid{0};
    std::atomic<int64_t> deposits{0};
    Address address;
    std::atomic<int> restarts{0};
    // Against a running cluster: when the kill command had done its work. A request sent
    // before it whose reply was lost was in flight on the killed server (or on its way
    // there); one sent within kLeasesMove after it may find its machine's lease still with
    // the killed server, and the server it reached says so with a 503.
    static constexpr std::chrono::seconds kLeasesMove{5};
    bool cluster = false;
    // `killing` is raised before the kill command runs and stays up; `killed` is raised after
    // `killedAt` is written. A reader must therefore look at `killed` before it reads `killedAt`,
    // as note does.
    std::atomic<bool> killing{false};
    std::atomic<bool> killed{false};
    Clock::time_point killedAt;

    // Every failure, also by the second of the run in which it came.
    std::mutex failuresMutex;
    std::map<std::pair<int64_t, std::string>, int64_t> failuresBySecond;
    // For failures: expected events go straight to stats.count and stay out of the table by
    // second. A kind that begins with "error:" adds to the run's error total and so to its exit
    // code. A failure at 3.9 s falls under second 3.
    void failed(const std::string& kind) {
        stats.count(kind);
        const int64_t second =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        std::lock_guard lock(failuresMutex);
        ++failuresBySecond[{second, kind}];
    }

    // Per machine, the stretches in which a player certainly held it: from the start's
    // success reply to the moment its CATCH went out. Two that overlap on one machine are
    // two rounds at once, whatever the network did.
    struct Held {
        // Both ends lie inside the true hold: `from` is taken after the start's reply came, `to`
        // before the CATCH is sent. Delays on the network can shorten the stretch but not lengthen
        // it, so an overlap is no artefact of timing.
        int64_t machineId;
        int64_t userId;
        Clock::time_point from;
        Clock::time_point to;
    };
    std::mutex heldMutex;
    std::vector<Held> held;
};

// One simulated user on a thread of its own. `crystal_` is the balance the player believes it has,
// moved as replies come; `ledger_` adds up what it was told, for checkStore. Nothing else spends
// this user's coins, which is what lets a lost reply be settled by asking for the balance. The
// ledger may be read once the thread is joined.
class Player {
  public:
    // Gives each player its own repeatable random choices. With at most 1000 players, seed 1
    // yields 7919 to 8918 and seed 2 begins at 15838, so two seeds share no stream. The timing of
    // replies still differs from run to run.
    Player(Run& run, int index, uint64_t seed)
        : run_(run), index_(index), random_(seed * 7919 + static_cast<uint64_t>(index)) {}

    void play() {
        // A player that could not sign in keeps user id 0 in its ledger; runLoad leaves that
        // ledger out and fails the run for the missing player.
        if (!signIn()) {
            return;
        }
        // The balance must be known before the code is redeemed, since a lost reply there is
        // settled by comparing against it.
        crystal_ = readCrystal();
        redeemCode();
        while (Clock::now() < run_.deadline) {
            playOnce();
        }
        ledger_.lastCrystal = readCrystal();
    }

    const ClientLedger& ledger() const { return ledger_; }

  private:
    // One request; a transport failure is counted and opens a new connection for the next.
    Outcome send(const std::string& endpoint, const std::string& body) {
        Outcome outcome = connection_->endpoint(endpoint, body);
        note(endpoint, outcome);
        return outcome;
    }

    Outcome sendForm(const std::string& path, const std::string& body,
                     std::chrono::seconds readTimeout = std::chrono::seconds(10)) {
        Outcome outcome = connection_->form(path, body, readTimeout);
        note(path, outcome);
        return outcome;
    }

    // Sorts an outcome into the counts. Refusals pass through silently because the caller knows
    // whether one was to be expected, such as a busy machine. A transport failure also replaces
    // the connection; a bad status or a body that is not JSON keeps it, since an answer did
    // arrive.
    void note(const std::string& what, const Outcome& outcome) {
        switch (outcome.kind) {
            case Outcome::Kind::Ok:
            case Outcome::Kind::Refused:
                return;
            case Outcome::Kind::Transport:
                if (run_.cluster) {
                    // With the kill finished at 10 s: a request sent at 9.9 s and lost was in
                    // flight; one sent at 12 s and turned away with a server's own 503 met a lease
                    // that had not moved; the same at 16 s, past the 5 s, is an error, as is a
                    // balancer's 503 at 12 s.
                    const bool inFlight =
                        run_.killing && (!run_.killed || outcome.sent < run_.killedAt);
                    const bool leaseMoving = run_.killed &&
                                             outcome.sent < run_.killedAt + Run::kLeasesMove &&
                                             outcome.detail.starts_with("status 503 from a server");
                    run_.failed((inFlight      ? "in flight at the kill: "
                                 : leaseMoving ? "while the killed server's leases moved: "
                                               : "error: transport ") +
                                what + ": " + outcome.detail);
                } else {
                    run_.failed(run_.outage ? "server down (the kill): " + outcome.detail
                                            : "error: transport " + what + ": " + outcome.detail);
                }
                reconnect();
                return;
            case Outcome::Kind::Status:
                run_.failed("error: status " + outcome.detail + " " + what);
                return;
            case Outcome::Kind::NotJson:
                run_.failed("error: not JSON " + what);
                return;
        }
    }

    void refusal(const std::string& what, const Outcome& outcome) {
        run_.failed("error: refused " + what + " " + outcome.resultCode + " " +
                    outcome.reply.value("resultDesc", std::string()));
    }

    // Drops the old client with its broken socket. The random wait spreads the players out, so
    // that a restarted server is not met by all of them in the same instant.
    void reconnect() {
        connection_ = std::make_unique<Connection>(run_.address, run_.stats);
        pause(100, 300);
    }

    void pause(int lowMs, int highMs) {
        std::uniform_int_distribution<int> ms(lowMs, highMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms(random_)));
    }

    bool pastHardStop() const { return Clock::now() > run_.hardStop; }

    std::vector<Field> token() const { return {{"userToken", token_}}; }

    // Repeats until a reply settles it: success, or a refusal, which ends the player. A guest
    // whose reply was lost signs in again as a new user; the first one may stay in the store
    // without a ledger, which checkStore allows for. The WeChat path repeats the same uid and
    // secret.
    bool signIn() {
        while (!pastHardStop()) {
            Outcome o;
            // Half the players come as guests, half through WeChat, as the app's two paths.
            if (index_ % 2 == 0) {
                o = send("genUser.json",
                         envelopeBody({{"clientVersion", "100", true}, {"platform", "android"}}));
                if (o.ok()) {
                    token_ = o.reply["userToken"].value("tokenValue", "");
                    userId_ = o.reply["user"].value("userId", int64_t{0});
                }
            } else {
                // The WeChat login first: the sandbox's authorisation proves this player's
                // id with the account's secret, and its access token goes with the profile.
                const std::string uid = "pelora-load-" + std::to_string(index_);
                o = sendForm("/sandbox/authorize",
                             formBody({{"uid", uid}, {"secret", wechatSecret_}}));
                if (!o.ok()) {
                    if (o.kind == Outcome::Kind::Refused) {
                        refusal("sign-in", o);
                        return false;
                    }
                    pause(200, 400);
                    continue;
                }
                const std::string accessToken = o.reply.value("accessToken", "");
                o = send("bindingUser.json",
                         jsonEnvelopeBody({{"thirdUid", uid},
                                           {"thirdName", "玩家" + std::to_string(index_)},
                                           {"thirdPic", ""},
                                           {"gender", "F"},
                                           {"accessToken", accessToken}}));
                if (o.ok()) {
                    token_ = o.reply["bindingUserModel"].value("userToken", "");
                    userId_ = o.reply["bindingUserModel"].value("userId", int64_t{0});
                }
            }
            if (o.ok()) {
                ledger_.userId = userId_;
                return true;
            }
            if (o.kind == Outcome::Kind::Refused) {
                refusal("sign-in", o);
                return false;
            }
            pause(200, 400);
        }
        return false;
    }

    // The balance as the server has it, asked until it answers.
    int64_t readCrystal() {
        while (!pastHardStop()) {
            Outcome o = send("queryUserScore.json", envelopeBody(token()));
            if (o.ok()) {
                for (const json& score : o.reply.value("resultList", json::array())) {
                    if (score.value("scoreType", "") == "crystal") {
                        return score.value("scoreValue", int64_t{0});
                    }
                }
                run_.failed("error: scores without crystal");
                return 0;
            }
            // A refusal, or a server silent past the hard stop, gives back the balance last known,
            // so the caller sees no movement rather than a wrong one.
            if (o.kind == Outcome::Kind::Refused) {
                refusal("queryUserScore.json", o);
                return crystal_;
            }
            pause(200, 400);
        }
        return crystal_;
    }

    // After a request whose reply was lost: the balance tells whether it happened, since
    // nothing else moves this player's coins meanwhile.
    bool happened(int64_t delta) {
        // For a start that costs 20 with 100 known, 80 means it happened and 100 means it did not.
        // Another value, such as 90, is an error and counts as not happened. In each case the
        // figure just read becomes the known balance, so one surprise does not spoil the next
        // comparison.
        const int64_t now = readCrystal();
        if (now == crystal_ + delta) {
            crystal_ = now;
            return true;
        }
        if (now != crystal_) {
            run_.failed("error: the balance moved by " + std::to_string(now - crystal_) +
                        ", neither 0 nor " + std::to_string(delta));
        }
        crystal_ = now;
        return false;
    }

    void redeemCode() {
        Outcome o = send("changePromCode.json",
                         envelopeBody({{"userToken", token_}, {"discountCode", kWelfareCode}}));
        if (o.ok()) {
            const int64_t coins = o.reply.value("sumValue", int64_t{0});
            ledger_.codeCoins += coins;
            crystal_ += coins;
        } else if (o.kind == Outcome::Kind::Refused) {
            refusal("changePromCode.json", o);
        } else if (o.kind == Outcome::Kind::Transport) {
            // The code is worth 30 in a fresh data folder.
            if (happened(30)) {
                ledger_.codeCoins += 30;
            }
        }
    }

    // Opens an order (Alipay or WeChat Pay in turn) and confirms it through the sandbox.
    // Confirming again is harmless (it credits once), so a lost reply is asked again.
    bool pay(const std::string& productId, const std::string& price) {
        // Counts the orders, paid or not: the first goes to Alipay, the second to WeChat Pay, the
        // third to Alipay again.
        const bool alipay = (payments_++ % 2) == 0;
        std::vector<Field> fields = {{"userToken", token_},
                                     {"userId", std::to_string(userId_)},
                                     {"price", price},
                                     {"productId", productId}};
        if (alipay) {
            fields.push_back({"type", "ALICRYSTAL"});
        } else {
            fields.push_back({"appId", ""});
            fields.push_back({"mchId", ""});
            fields.push_back({"type", "WECRYSTAL"});
        }
        Outcome order = send(alipay ? "queryAlipayOrderInfo.json" : "queryWepayOrderInfo.json",
                             envelopeBody(fields));
        if (!order.ok()) {
            if (order.kind == Outcome::Kind::Refused) {
                refusal("order " + productId, order);
            }
            return false;
        }
        const std::string orderId = order.reply.value("orderId", "");
        const std::string paySecret = order.reply.value("paySecret", "");
        const int64_t coins = order.reply.value("coins", int64_t{0});
        // `first` stays true until a confirm has gone unanswered. For an order of 10 coins a
        // credit of 10 is right on any try, while 0 is right only on a repeat, where an earlier
        // call had credited it already.
        bool first = true;
        while (!pastHardStop()) {
            Outcome paid = sendForm("/sandbox/confirm",
                                    formBody({{"orderId", orderId}, {"paySecret", paySecret}}));
            if (paid.ok()) {
                const int64_t credited = paid.reply.value("coins", int64_t{0});
                if (credited != coins && !(credited == 0 && !first)) {
                    run_.failed("error: confirm credited " + std::to_string(credited) +
                                " of an order of " + std::to_string(coins));
                }
                // A repeat that credits nothing means the lost reply's call did.
                ledger_.creditedCoins += coins;
                crystal_ += coins;
                run_.deposits += coins > 0 ? 1 : 0;
                return true;
            }
            if (paid.kind == Outcome::Kind::Refused) {
                refusal("/sandbox/confirm", paid);
                return false;
            }
            first = false;
            pause(200, 400);
        }
        // No confirm was answered before the hard stop: the coins may or may not be in the store,
        // so they go into the ledger as uncertain and leave crystal_ alone.
        ledger_.uncertainCredits += 1;
        ledger_.uncertainCreditCoins += coins;
        return false;
    }

    struct MachineChoice {
        int64_t machineId = 0;
        int64_t takeCry = 0;
    };

    // Picks evenly among the free machines of the dolls listed; the price comes from the doll, so
    // it is copied to each of its machines. The list is a moment's view: several players may pick
    // the same machine, and playOnce takes the loser's refusal as expected.
    std::optional<MachineChoice> chooseMachine() {
        Outcome o = send("queryDoll.json", envelopeBody(token()));
        if (!o.ok()) {
            return std::nullopt;
        }
        std::vector<MachineChoice> free;
        for (const json& doll : o.reply.value("dollItemModels", json::array())) {
            for (const json& m : doll.value("doMachineModels", json::array())) {
                if (m.value("machineStatus", "") == "FREE") {
                    free.push_back(
                        {m.value("machineId", int64_t{0}), doll.value("takeCry", int64_t{0})});
                }
            }
        }
        if (free.empty()) {
            return std::nullopt;
        }
        std::uniform_int_distribution<size_t> pick(0, free.size() - 1);
        return free[pick(random_)];
    }

    // One turn: choose, pay if short, join the room, start, steer, await the result, leave, ship.
    // Joining comes before starting because its `head` marks the place in the room's messages from
    // which the result is sought, so an older result cannot be mistaken for this one. After an
    // early return, play's loop begins a new turn with a new choice.
    void playOnce() {
        std::optional<MachineChoice> choice = chooseMachine();
        if (!choice) {
            run_.stats.count("expected: no free machine");
            pause(500, 1500);
            return;
        }
        if (crystal_ < choice->takeCry) {
            pay("COIN_12", "12");
            return;
        }
        const std::string machine = std::to_string(choice->machineId);
        Outcome joined =
            sendForm("/room/join", formBody({{"machineId", machine}, {"userToken", token_}}));
        if (!joined.ok()) {
            return;
        }
        int64_t head = joined.reply.value("head", int64_t{0});
        Outcome start = send("startGame.json", envelopeBody({{"userToken", token_},
                                                             {"machineId", machine},
                                                             {"userId", std::to_string(userId_)}}));
        bool started = false;
        if (start.ok()) {
            started = true;
            crystal_ = start.reply.value("crystal", crystal_ - choice->takeCry);
        } else if (start.kind == Outcome::Kind::Refused) {
            // Losing a race for a machine is normal under load. Being short of coins means the
            // known balance was off, so it is read again. Other codes count as errors.
            if (start.resultCode == "20001" || start.resultCode == "20002") {
                run_.stats.count("expected: machine busy");
            } else if (start.resultCode == "20004") {
                run_.stats.count("expected: not enough coins");
                crystal_ = readCrystal();
            } else {
                refusal("startGame.json", start);
            }
        } else if (start.kind == Outcome::Kind::Transport) {
            // The charge tells whether the round began: with 100 known and a price of 20, a
            // balance of 80 means it did, and the player goes on to play it.
            started = happened(-choice->takeCry);
        }
        if (!started) {
            sendForm("/room/leave", formBody({{"machineId", machine}, {"userToken", token_}}));
            pause(300, 1000);
            return;
        }
        ledger_.roundsStarted += 1;
        ledger_.roundCoins += choice->takeCry;
        const auto heldFrom = Clock::now();
        const int restarts = run_.restarts;
        // steerAndCatch stands first because the round has to be played in either case; && would
        // skip it otherwise. The stretch is recorded only when every command went through and the
        // start was answered, as then both of its ends are certain.
        if (steerAndCatch(machine, restarts) && start.ok()) {
            std::lock_guard lock(run_.heldMutex);
            run_.held.push_back({choice->machineId, userId_, heldFrom, catchSent_});
        }
        std::optional<bool> won = result(machine, head, restarts);
        if (won) {
            run_.rounds += 1;
            run_.won += *won ? 1 : 0;
        }
        // Leaving frees the machine at once instead of after the play-again window.
        send("leftGameQueue.json", envelopeBody({{"userToken", token_},
                                                 {"userId", std::to_string(userId_), true},
                                                 {"machineId", machine, true},
                                                 {"clientVersion", "100", true}}));
        sendForm("/room/leave", formBody({{"machineId", machine}, {"userToken", token_}}));
        ship();
    }

    // True when every command went through; `catchSent_` is when the CATCH left.
    bool steerAndCatch(const std::string& machine, int restartsAtStart) {
        // Sends one to five moves and then the CATCH: with n at 3 the loop runs for i from 0 to 3,
        // and the last pass sends CATCH. Anything but an ok reply ends the steering, yet playOnce
        // still asks for the result, as the round is paid for.
        static const char* kDirections[] = {"FRONT", "BACK", "LEFT", "RIGHT"};
        std::uniform_int_distribution<int> steps(1, 5);
        std::uniform_int_distribution<int> direction(0, 3);
        const int n = steps(random_);
        for (int i = 0; i <= n; ++i) {
            const std::string word = i == n ? "CATCH" : kDirections[direction(random_)];
            // Set before each send and overwritten each time, so after a full run it holds the
            // moment just before the CATCH went out.
            catchSent_ = Clock::now();
            Outcome o = send("dollCommand.json", envelopeBody({{"userToken", token_},
                                                               {"machineId", machine},
                                                               {"userId", std::to_string(userId_)},
                                                               {"commandType", word}}));
            if (o.kind == Outcome::Kind::Refused) {
                // A restarted server closed the round as lost; the player learns it here.
                if (o.resultCode == "20005" && run_.restarts != restartsAtStart) {
                    run_.stats.count("expected: round closed by the restart");
                } else {
                    refusal("dollCommand.json", o);
                }
            }
            if (!o.ok()) {
                return false;
            }
            if (i < n) {
                pause(100, 250);
            }
        }
        return true;
    }

    // The round's outcome from the room channel: the PLAY_RESULT sent to this player alone.
    // When the channel breaks (a server killed under it) the catch records tell instead.
    // A round that a kill cut short may end without a result in the room (its new server
    // closed it as lost), so after a kill the records are asked once the result is late.
    std::optional<bool> result(const std::string& machine, int64_t after, int restartsAtStart) {
        // Works forward through the room's messages from `after`. A nullopt means that no result
        // was found in time, here or in the records; playOnce then leaves the room as usual but
        // does not count the round.
        const auto asked = Clock::now();
        const auto limit = asked + std::chrono::seconds(50);
        while (Clock::now() < limit && !pastHardStop()) {
            if (run_.restarts != restartsAtStart &&
                Clock::now() - asked > std::chrono::seconds(10)) {
                run_.stats.count("expected: no result in the room 10 s after a kill");
                return resultFromRecords();
            }
            // The server is asked to wait up to 5 s for news; the read timeout of 12 s leaves room
            // for it, so a quiet room is not taken for a broken connection.
            Outcome o = sendForm("/room/messages",
                                 formBody({{"machineId", machine},
                                           {"userToken", token_},
                                           {"after", std::to_string(after)},
                                           {"wait", "5"}}),
                                 std::chrono::seconds(12));
            if (!o.ok() || o.reply.value("truncated", false)) {
                return resultFromRecords();
            }
            for (const json& entry : o.reply.value("messages", json::array())) {
                json message = entry.value("message", json::object());
                // The message, and its exraJson below, may arrive as an object or as a string
                // holding JSON; both are accepted. A parse that fails does not throw: a bad
                // message is skipped, while a bad exraJson counts as a round not won.
                if (message.is_string()) {
                    message = json::parse(message.get<std::string>(), nullptr, false);
                }
                if (!message.is_object() || message.value("messageType", "") != "PLAY_RESULT" ||
                    message.value("senderUserId", "") != std::to_string(userId_)) {
                    continue;
                }
                json extra = message.value("exraJson", json());
                if (extra.is_string()) {
                    extra = json::parse(extra.get<std::string>(), nullptr, false);
                }
                return extra.is_object() && extra.value("playResult", "") == "T";
            }
            after = o.reply.value("head", after);
        }
        run_.failed("error: no result within 50 s");
        return std::nullopt;
    }

    // The newest record once it is newer than the one known before the round.
    std::optional<bool> resultFromRecords() {
        // Relies on newer records having higher ids. ship brings lastRecordId_ up to date after a
        // round, so with 41 known a newest id of 41 means keep waiting and 42 is this round. The
        // 50 s here come on top of the time result has spent.
        const auto limit = Clock::now() + std::chrono::seconds(50);
        while (Clock::now() < limit && !pastHardStop()) {
            std::optional<json> newest = newestRecord();
            if (newest && newest->value("id", int64_t{0}) > lastRecordId_) {
                lastRecordId_ = newest->value("id", int64_t{0});
                run_.stats.count("result read from the records");
                return newest->value("isSuccess", "") == "SUCCESS";
            }
            pause(300, 600);
        }
        run_.failed("error: no result in the records within 50 s");
        return std::nullopt;
    }

    std::optional<json> newestRecord() {
        Outcome o = send(
            "queryDollAction.json",
            envelopeBody({{"userToken", token_}, {"count", "1", true}, {"pageNum", "1", true}}));
        if (!o.ok()) {
            return std::nullopt;
        }
        json list = o.reply.value("userDollActions", json::array());
        // No records yet gives an empty object, not nullopt: its id reads as 0, which is never
        // newer than lastRecordId_, so resultFromRecords waits on.
        return list.empty() ? json::object() : list[0];
    }

    // Ships what this player holds: two or more dolls post free, one doll waits for its
    // postage, paid at once through the sandbox.
    void ship() {
        Outcome o = send("queryDollAction.json", envelopeBody({{"userToken", token_},
                                                               {"count", "100", true},
                                                               {"pageNum", "1", true},
                                                               {"actionResult", "SUCCESS"}}));
        if (!o.ok()) {
            return;
        }
        std::vector<int64_t> holding;
        for (const json& record : o.reply.value("userDollActions", json::array())) {
            if (record.value("itemStatus", "") == "HOLDING") {
                holding.push_back(record.value("id", int64_t{0}));
            }
        }
        // The list above holds successes only, so the newest record of either result is read
        // apart. resultFromRecords needs it as its mark for the next round; max keeps the mark
        // from going back when the list is empty.
        std::optional<json> newest = newestRecord();
        if (newest) {
            lastRecordId_ = std::max(lastRecordId_, newest->value("id", int64_t{0}));
        }
        std::bernoulli_distribution now(0.5);
        // One doll waits half the time, which gives it the chance to be joined by another and go
        // post free; two or more go at once.
        if (holding.empty() || (holding.size() == 1 && !now(random_))) {
            return;
        }
        std::string ids = "[";
        // At most 20 go into one shipment; the rest stay for a later turn. Records 4 and 7 make
        // [4,7], passed as a bare value so that it goes out as a list and not as quoted text.
        for (size_t i = 0; i < holding.size() && i < 20; ++i) {
            ids += (i ? "," : "") + std::to_string(holding[i]);
        }
        ids += "]";
        // One doll is sent with postage -1 and then paid for below; more are sent with 0. Name and
        // address hold a quote and a backslash, so the escaping of the envelope is tried as well.
        const bool single = holding.size() == 1;
        Outcome sent = send("sendDoll.json", envelopeBody({{"userToken", token_},
                                                           {"userName", "玩家 O'Neil"},
                                                           {"userPhone", "13800000000", true},
                                                           {"userAdd", "上海市 \\ 1号"},
                                                           {"postage", single ? "-1" : "0", true},
                                                           {"actionIds", ids, true}}));
        if (sent.kind == Outcome::Kind::Refused) {
            refusal("sendDoll.json", sent);
            return;
        }
        if (!sent.ok()) {
            return;
        }
        run_.shipments += 1;
        if (single && pay("POSTAGE12", "12")) {
            run_.postagePaid += 1;
        }
    }

    // Must stay ahead of connection_, whose initialiser uses it: members are initialised in the
    // order of their declaration. run_.address has to be filled in before a Player is made.
    Run& run_;
    int index_;
    std::mt19937_64 random_;
    std::unique_ptr<Connection> connection_ =
        std::make_unique<Connection>(run_.address, run_.stats);
    std::string token_;
    // This player's WeChat account: what proves its id to the sandbox's authorisation.
    const std::string wechatSecret_ = server::Tokens::generate();
    int64_t userId_ = 0;
    int64_t crystal_ = 0;
    int64_t lastRecordId_ = 0;
    int payments_ = 0;
    Clock::time_point catchSent_;
    ClientLedger ledger_;
};

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) {
        return 0;
    }
    const size_t rank = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(rank), values.end());
    return values[rank];
}

// The catalogue of the run: the one given (or the built one) with FREE machines added,
// spread over the dolls that have machines: up to `machines` in all, and `rooms` more for
// the viewers' rooms when no count is given.
void writeCatalogue(const Options& options, bool viewerRooms, const std::string& path) {
    const std::string from =
        options.catalogue.empty() ? server::Catalogue::defaultPath() : options.catalogue;
    std::ifstream in(from);
    if (!in) {
        throw std::runtime_error("cannot read the catalogue " + from);
    }
    // Loaded as well as copied: the parsed form is needed to count the machines already there,
    // while the output is the original text with SQL appended.
    int have = 0;
    const server::Catalogue catalogue = server::Catalogue::load(from);
    for (const server::Catalogue::Doll& doll : catalogue.dolls()) {
        have += static_cast<int>(doll.machineStatuses.size());
    }
    // --machines is a floor: with 30 there and 50 asked, 20 are added; with 20 asked, none, and
    // none is removed. It takes the place of --rooms, which adds its full number when viewers are
    // wanted and no floor is given.
    const int add = options.machines > 0 ? std::max(0, options.machines - have)
                                         : (viewerRooms ? options.rooms : 0);
    std::ostringstream text;
    text << in.rdbuf();
    if (add > 0) {
        text << "\n-- Machines added for the load run.\nINSERT INTO demo_machine VALUES\n";
        const int dolls[] = {1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 13, 14, 15, 16};
        // Goes round the 14 dolls: row 0 is for doll 1, row 13 for doll 16, row 14 for doll 1
        // again. Adding i sets the positions of the rows apart. The last row ends in a semicolon,
        // the others in a comma.
        for (int i = 0; i < add; ++i) {
            text << "    ((SELECT MAX(position) FROM demo_machine) + 1 + " << i << ", "
                 << dolls[i % std::size(dolls)] << ", 'FREE')" << (i + 1 < add ? ",\n" : ";\n");
        }
    }
    std::ofstream out(path);
    out << text.str();
    if (!out.flush()) {
        throw std::runtime_error("cannot write the catalogue " + path);
    }
}

// The server's resident memory (MiB) and threads, from /proc; zeros once it is gone.
std::pair<double, int> serverFootprint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    double rss = 0;
    int threads = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            rss = std::stod(line.substr(6)) / 1024;
        } else if (line.rfind("Threads:", 0) == 0) {
            threads = std::stoi(line.substr(8));
        }
    }
    return {rss, threads};
}

// Viewers' tokens (shared: a socket needs a valid token, not a user of its own) and the
// rooms they watch: the newest `rooms` free machines, the ones added for the run.
struct ViewerSetup {
    std::vector<std::string> tokens;
    std::vector<int64_t> machines;
    std::string probeToken;
    int64_t probeUser = 0;
};

ViewerSetup setUpViewers(const Options& options, const Address& address) {
    Stats ignored;
    Connection http(address, ignored);
    ViewerSetup setup;
    // One token for about 100 viewers, from 1 to 100 tokens, and one more user for the probe: 50
    // viewers make 2 users, 1000 make 11, 50000 make 101.
    const int users = std::clamp(options.viewers / 100, 1, 100) + 1;
    for (int i = 0; i < users; ++i) {
        Outcome o =
            http.endpoint("genUser.json",
                          envelopeBody({{"clientVersion", "100", true}, {"platform", "android"}}));
        if (!o.ok()) {
            throw std::runtime_error("a viewer could not sign in: " + o.detail);
        }
        const std::string token = o.reply["userToken"].value("tokenValue", "");
        if (i == 0) {
            setup.probeToken = token;
            setup.probeUser = o.reply["user"].value("userId", int64_t{0});
        } else {
            setup.tokens.push_back(token);
        }
    }
    Outcome dolls =
        http.endpoint("queryDoll.json", envelopeBody({{"userToken", setup.probeToken}}));
    if (!dolls.ok()) {
        throw std::runtime_error("the viewers found no dolls: " + dolls.detail);
    }
    for (const json& doll : dolls.reply.value("dollItemModels", json::array())) {
        for (const json& m : doll.value("doMachineModels", json::array())) {
            if (m.value("machineStatus", "") == "FREE") {
                setup.machines.push_back(m.value("machineId", int64_t{0}));
            }
        }
    }
    std::sort(setup.machines.begin(), setup.machines.end());
    // This check must come before the erase, which steps back `rooms` from the end and would start
    // before the beginning of a shorter list. Sorted by id, 30 free machines with 10 rooms lose
    // their first 20, and the 10 highest ids remain.
    if (static_cast<int>(setup.machines.size()) < options.rooms) {
        throw std::runtime_error("only " + std::to_string(setup.machines.size()) +
                                 " free machines for " + std::to_string(options.rooms) + " rooms");
    }
    setup.machines.erase(setup.machines.begin(), setup.machines.end() - options.rooms);
    return setup;
}

// The machines whose lease the server `serverId` holds now.
std::set<int64_t> leasedMachines(const std::string& database, const std::string& serverId) {
    server::Database db(database);
    // Leases past their end are left out, measured by the database's clock in milliseconds, so a
    // clock that differs on this machine does not matter. The time functions are PostgreSQL's; a
    // run with --killed-server therefore needs such a database.
    server::Statement s = db.prepare(
        "SELECT machine_id FROM machine_leases WHERE owner = ?1 AND"
        " expires_at > CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)");
    s.bind(1, serverId);
    std::set<int64_t> machines;
    while (s.step()) {
        machines.insert(s.columnInt(0));
    }
    return machines;
}

// How the viewers came back after the kill: those whose socket broke (they were on the
// killed server) until their next socket opened, and every viewer until its room's next
// state or message. Returns the errors: a viewer not back within 10 s.
int64_t reportRecoveries(const std::vector<ViewerFleet::Report::Recovery>& recoveries,
                         const std::set<int64_t>& killedMachines) {
    // The limit in seconds for a viewer's return. In a recovery, a negative time stands for
    // something that did not happen: no break, no return, no frame.
    constexpr double kLimit = 10;
    std::vector<double> back;
    std::vector<double> frames;
    int64_t notBack = 0;
    int64_t silent = 0;
    // Viewers of the killed server's machines: back once their room speaks again, from the
    // server that took the machine over (and once their own socket is open again).
    std::vector<double> taken;
    int64_t takenViewers = 0;
    int64_t takenSilent = 0;
    for (const ViewerFleet::Report::Recovery& r : recoveries) {
        if (killedMachines.count(r.machine) != 0) {
            ++takenViewers;
            // Silent when the room sent no frame, or when the viewer's own socket broke and did
            // not reopen. Otherwise the later of the two counts: a frame at 2.5 s and a socket
            // back at 3 s make 3; if `back` is negative, the frame's time stands.
            if (r.firstFrame < 0 || (r.dropped >= 0 && r.back < 0)) {
                ++takenSilent;
            } else {
                taken.push_back(std::max(r.firstFrame, r.back));
            }
        }
        if (r.dropped >= 0) {
            if (r.back < 0) {
                ++notBack;
            } else {
                back.push_back(r.back);
            }
        }
        if (r.firstFrame < 0) {
            ++silent;
        } else {
            frames.push_back(r.firstFrame);
        }
    }
    int64_t errors = 0;
    std::vector<double> sorted = back;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "viewers after the kill: %zu sockets broke; back on their room after p50 %.2f s, p99 "
        "%.2f s, at most %.2f s; %lld never back\n",
        back.size() + static_cast<size_t>(notBack), percentile(back, 0.5), percentile(back, 0.99),
        sorted.empty() ? 0.0 : sorted.back(), static_cast<long long>(notBack));
    // Late are those beyond 10 s and those that never came back: two at 12 s and three never make
    // 5. These are the errors returned; the silence of a room is merely printed.
    const int64_t late =
        std::count_if(sorted.begin(), sorted.end(), [&](double t) { return t > kLimit; }) + notBack;
    if (late > 0) {
        std::printf("  %-70s %lld\n", "error: viewers not back on their room within 10 s",
                    static_cast<long long>(late));
        errors += late;
    }
    std::sort(frames.begin(), frames.end());
    std::printf(
        "viewers after the kill: first state or message of their room after p50 %.2f s, p99 "
        "%.2f s, at most %.2f s; %lld saw none (a room with nothing going on is silent)\n",
        percentile(frames, 0.5), percentile(frames, 0.99), frames.empty() ? 0.0 : frames.back(),
        static_cast<long long>(silent));
    if (!killedMachines.empty()) {
        std::sort(taken.begin(), taken.end());
        std::printf(
            "viewers after the kill: %lld watched the %zu machines the killed server held; "
            "their room spoke again after p50 %.2f s, p99 %.2f s, at most %.2f s; %lld "
            "silent\n",
            static_cast<long long>(takenViewers), killedMachines.size(), percentile(taken, 0.5),
            percentile(taken, 0.99), taken.empty() ? 0.0 : taken.back(),
            static_cast<long long>(takenSilent));
        // Not an error by itself: a room is silent until a player starts a round on it, and
        // the players of a loaded cluster come back to it at their own pace.
        const int64_t lateRooms =
            std::count_if(taken.begin(), taken.end(), [&](double t) { return t > kLimit; });
        std::printf("viewers after the kill: %lld of them heard their room again only after 10 s\n",
                    static_cast<long long>(lateRooms));
    }
    return errors;
}

// Runs the phases in order: folder and catalogue, server, viewers and probe, players, the kill,
// then the joins, the report and the checks. Returns 1 when a check failed or a player did not
// sign in, 3 when errors were counted but the checks passed, and 0 otherwise. An exception leaves
// through main.
int runLoad(const Options& given) {
    Options options = given;
    if (!options.writeCatalogue.empty()) {
        writeCatalogue(options, false, options.writeCatalogue);
        return 0;
    }
    std::string dataDir = options.dataDir;
    bool temporary = false;
    if (options.address) {
        // A running server keeps its own data; nothing here needs a folder.
    } else if (dataDir.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pelora-load-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        dataDir = pattern;
        // A folder named with --data-dir is left in place; one made here is removed at the end
        // unless --keep-data is given. An exception skips the removal, so the server's log that
        // its text names can still be read.
        temporary = !options.keepData;
    } else {
        std::filesystem::create_directories(dataDir);
    }

    if (options.viewers > 0) {
        // Ten thousand sockets need as many files on both sides; the server inherits this.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        // Raising the soft limit to the hard one needs no privilege. It has to happen before the
        // server is forked, since a child takes its parent's limits.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        // Some 1000 files on top are for everything that is not a viewer: 10000 viewers need
        // 11000. Too few is a warning, not an end; sockets that fail to open show up as errors
        // later.
        if (files.rlim_cur < static_cast<rlim_t>(options.viewers) + 1000) {
            std::cerr << "pelora-load: " << options.viewers << " viewers need about "
                      << options.viewers + 1000 << " open files; this process may hold "
                      << files.rlim_cur << " (ulimit -n)\n";
        }
    }
    // Must precede the child's start: the server reads the catalogue named in options, which from
    // here on is the copy. The given file is not touched.
    if (!options.address && (options.viewers > 0 || options.machines > 0)) {
        const std::string path = dataDir + "/catalogue-for-the-run.sql";
        writeCatalogue(options, options.viewers > 0, path);
        options.catalogue = path;
    }
    std::optional<ServerChild> server;
    Run run;
    if (options.address) {
        run.address = *options.address;
        run.cluster = true;
    } else {
        server.emplace(options, dataDir);
        server->start();
        run.address.port = server->port();
    }
    run.started = Clock::now();
    run.deadline =
        run.started + std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000));
    // A minute past the deadline for rounds under way and for a server that is slow to return;
    // beyond it the waiting loops give up, so the joins below come to an end.
    run.hardStop = run.deadline + std::chrono::seconds(60);
    std::cout << "pelora-load: " << options.players << " players for " << options.seconds
              << " s against " << run.address.host << ":" << run.address.port
              << (server ? ", data in " + dataDir : std::string(", a running server")) << "\n"
              << std::flush;

    // Viewers first, so that every round of the run plays to a full room; the probe times
    // a plain request meanwhile on a connection of its own.
    std::unique_ptr<ViewerFleet> fleet;
    Stats probeStats;
    std::thread probe;
    std::atomic<bool> probing{false};
    std::atomic<double> rssMax{0};
    std::atomic<int> threadsMax{0};
    std::thread sampler;
    if (options.viewers > 0) {
        const ViewerSetup setup = setUpViewers(options, run.address);
        ViewerFleet::Settings fleetSettings;
        fleetSettings.host = run.address.host;
        fleetSettings.port = run.address.port;
        fleetSettings.viewers = options.viewers;
        fleetSettings.machines = setup.machines;
        fleetSettings.tokens = setup.tokens;
        fleet = std::make_unique<ViewerFleet>(fleetSettings);
        const auto opening = Clock::now();
        fleet->start();
        while (fleet->open() < options.viewers &&
               Clock::now() - opening < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("viewers: %lld of %d sockets open after %.1f s, over %d rooms\n",
                    static_cast<long long>(fleet->open()), options.viewers,
                    std::chrono::duration<double>(Clock::now() - opening).count(), options.rooms);
        std::fflush(stdout);
        // The clock starts again because opening the sockets may have taken up to a minute. It is
        // set before the probe and the players start, which read it without a lock.
        run.started = Clock::now();
        run.deadline =
            run.started + std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000));
        run.hardStop = run.deadline + std::chrono::seconds(60);
        probing = true;
        // Measures what a plain request costs while the rooms are full, in figures of its own. The
        // token and user are copied into the thread, because `setup` ends with this block.
        // Failures in flight at the kill are told apart as the players' are and do not count as
        // errors.
        probe = std::thread([&, token = setup.probeToken, user = setup.probeUser] {
            Connection http(run.address, probeStats);
            const std::string body =
                envelopeBody({{"userToken", token}, {"userId", std::to_string(user)}});
            while (probing && Clock::now() < run.deadline) {
                Outcome o = http.endpoint("queryUserScore.json", body);
                if (!o.ok()) {
                    const bool inFlight = run.killing && (!run.killed || o.sent < run.killedAt);
                    probeStats.count(
                        (inFlight ? "probe in flight at the kill: " : "error: probe ") + o.detail);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // For a running server there is no process to look at: pid 0 ends the sampler at once. The
        // id is copied, so the maxima describe the process started first.
        const pid_t pid = server ? server->pid() : 0;
        sampler = std::thread([&, pid] {
            while (probing && pid > 0) {
                const auto [rss, threads] = serverFootprint(pid);
                if (rss > rssMax) {
                    rssMax = rss;
                }
                threadsMax = std::max(threadsMax.load(), threads);
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
    }

    // All players are built before the first thread starts: the threads refer to elements of this
    // vector, which must not move while they run.
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < options.players; ++i) {
        players.push_back(std::make_unique<Player>(run, i, options.seed));
    }
    std::vector<std::thread> threads;
    for (auto& player : players) {
        threads.emplace_back([&player] { player->play(); });
    }

    double downSeconds = 0;
    std::set<int64_t> killedMachines;
    if (options.killAt && !server) {
        std::this_thread::sleep_until(
            run.started + std::chrono::milliseconds(static_cast<int64_t>(*options.killAt * 1000)));
        // The viewers count their way back from the moment the kill began, the players'
        // requests are in flight until it is done.
        if (!options.killedServer.empty()) {
            // Read before the kill: afterwards the leases run out or pass to other servers, and
            // the query would no longer find them.
            killedMachines = leasedMachines(options.database, options.killedServer);
        }
        if (fleet) {
            fleet->killed(Clock::now());
        }
        run.killing = true;
        const int status = std::system(options.killCommand.c_str());
        // system returns when the command is done, so this is the moment the kill was complete.
        // `killed` is raised last: a player that sees it true also sees the finished killedAt. A
        // failed command is counted as an error, and the run goes on.
        run.killedAt = Clock::now();
        run.restarts += 1;
        run.killed = true;
        std::cout << "ran the kill command at " << *options.killAt << " s ("
                  << (status == 0 ? std::string("it succeeded")
                                  : "it FAILED with status " + std::to_string(status))
                  << "): " << options.killCommand << "\n"
                  << std::flush;
        if (status != 0) {
            run.failed("error: the kill command failed");
        }
    } else if (options.killAt) {
        std::this_thread::sleep_until(
            run.started + std::chrono::milliseconds(static_cast<int64_t>(*options.killAt * 1000)));
        run.outage = true;
        const auto killed = Clock::now();
        if (fleet) {
            fleet->killed(killed);
        }
        server->killHard();
        // Raised before the new server starts, so a player that hears from it that its round is
        // closed finds the count changed and takes it as expected.
        run.restarts += 1;
        server->start();
        downSeconds = std::chrono::duration<double>(Clock::now() - killed).count();
        // Requests that were on the wire when the server died fail a moment later.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        run.outage = false;
        std::cout << "killed the server with SIGKILL at " << *options.killAt
                  << " s; it listened again after " << downSeconds << " s\n"
                  << std::flush;
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - run.started).count();
    std::optional<ViewerFleet::Report> viewed;
    if (fleet) {
        // The probe and the sampler loop on `probing`. The fleet is stopped before the server, so
        // the server's own shutdown does not look like sockets breaking.
        probing = false;
        probe.join();
        sampler.join();
        fleet->stop();
        viewed = fleet->report();
    }
    // Stopped before checkStore, which reads the data once this server no longer writes to it. A
    // running server is left alone.
    const bool clean = server ? server->stop() : true;

    std::vector<double> latencies = run.stats.latencies();
    const double p50 = percentile(latencies, 0.50);
    const double p99 = percentile(latencies, 0.99);
    const int64_t requests = static_cast<int64_t>(latencies.size());
    std::printf(
        "rounds: %lld in %.1f s (%.2f rounds/s), %lld won, %lld shipments (%lld with "
        "postage), %lld deposits\n",
        static_cast<long long>(run.rounds.load()), elapsed, run.rounds / elapsed,
        static_cast<long long>(run.won.load()), static_cast<long long>(run.shipments.load()),
        static_cast<long long>(run.postagePaid.load()),
        static_cast<long long>(run.deposits.load()));
    std::printf(
        "requests: %lld answered (%.0f/s), p50 %.2f ms, p99 %.2f ms (room long polls "
        "left out)\n",
        static_cast<long long>(requests), requests / elapsed, p50, p99);
    int64_t errors = 0;
    for (const auto& [kind, n] : run.stats.counts()) {
        std::printf("  %-70s %lld\n", kind.c_str(), static_cast<long long>(n));
        // The prefix decides: a kind with "error:" counts by its number, while "expected:" and the
        // kill's own kinds are merely printed.
        if (kind.rfind("error:", 0) == 0) {
            errors += n;
        }
    }
    {
        std::lock_guard lock(run.failuresMutex);
        if (!run.failuresBySecond.empty()) {
            char killNote[64] = "";
            if (run.killed) {
                std::snprintf(killNote, sizeof killNote, " (the kill at %.1f s)",
                              std::chrono::duration<double>(run.killedAt - run.started).count());
            }
            std::printf("failed requests by second of the run%s:\n", killNote);
            for (const auto& [at, n] : run.failuresBySecond) {
                std::printf("  %4lld s  %-70s %lld\n", static_cast<long long>(at.first),
                            at.second.c_str(), static_cast<long long>(n));
            }
        }
    }
    if (viewed) {
        std::vector<int64_t> perViewer = viewed->framesPerViewer;
        std::sort(perViewer.begin(), perViewer.end());
        std::vector<double> probes = probeStats.latencies();
        std::printf(
            "viewers: %lld of %lld opened over %d rooms; %lld frames (%lld states, %lld messages, "
            "%lld heartbeats); per viewer min %lld, median %lld, max %lld\n",
            static_cast<long long>(viewed->opened), static_cast<long long>(viewed->viewers),
            options.rooms, static_cast<long long>(viewed->frames),
            static_cast<long long>(viewed->stateFrames),
            static_cast<long long>(viewed->messageFrames),
            static_cast<long long>(viewed->heartbeats),
            static_cast<long long>(perViewer.empty() ? 0 : perViewer.front()),
            static_cast<long long>(perViewer.empty() ? 0 : perViewer[perViewer.size() / 2]),
            static_cast<long long>(perViewer.empty() ? 0 : perViewer.back()));
        std::printf("viewers: %lld state frames missed (by %lld viewers), %lld sockets reopened\n",
                    static_cast<long long>(viewed->missedStates),
                    static_cast<long long>(viewed->viewersMissing),
                    static_cast<long long>(viewed->reopened));
        std::printf("viewers: %lld messages lost (by %lld viewers), %lld doubled\n",
                    static_cast<long long>(viewed->lostMessages),
                    static_cast<long long>(viewed->viewersLosing),
                    static_cast<long long>(viewed->doubledMessages));
        if (viewed->lostMessages > 0 || viewed->doubledMessages > 0) {
            errors += 1;
            std::printf("  %-70s %d\n", "error: viewers lost or doubled messages", 1);
        }
        if (!viewed->recoveries.empty()) {
            errors += reportRecoveries(viewed->recoveries, killedMachines);
        }
        std::printf("viewers: state delay p50 %.1f ms, p99 %.1f ms\n",
                    percentile(viewed->stateDelays, 0.50), percentile(viewed->stateDelays, 0.99));
        std::printf("probe: queryUserScore.json %zu requests, p50 %.2f ms, p99 %.2f ms\n",
                    probes.size(), percentile(probes, 0.50), percentile(probes, 0.99));
        std::printf("server: RSS at most %.0f MiB, %d threads at most\n", rssMax.load(),
                    threadsMax.load());
        for (const auto& [kind, n] : viewed->errors) {
            const bool expected =
                kind.starts_with("broken by the kill: ") || kind.starts_with("room moved: ");
            std::printf("  %-70s %lld\n",
                        ((expected ? "viewer socket " : "error: viewer ") + kind).c_str(),
                        static_cast<long long>(n));
            errors += expected ? 0 : n;
        }
        for (const auto& [kind, n] : probeStats.counts()) {
            if (kind.rfind("error:", 0) == 0 || kind.rfind("probe in flight", 0) == 0) {
                std::printf("  %-70s %lld\n", kind.c_str(), static_cast<long long>(n));
                errors += kind.rfind("error:", 0) == 0 ? n : 0;
            }
        }
        if (viewed->missedStates > 0 || viewed->opened < viewed->viewers) {
            errors += 1;
            std::printf("  %-70s %d\n", "error: viewers missed state frames or never opened", 1);
        }
    }
    std::printf("errors: %lld\n", static_cast<long long>(errors));
    if (!clean) {
        std::printf("the server did not stop on SIGTERM within 20 s\n");
    }

    std::vector<ClientLedger> ledgers;
    for (auto& player : players) {
        if (player->ledger().userId > 0) {
            ledgers.push_back(player->ledger());
        }
    }
    if (static_cast<int>(ledgers.size()) != options.players) {
        std::printf("only %zu of %d players signed in\n", ledgers.size(), options.players);
    }
    // With no --database, the file is the one in the child's data folder. The overlaps found below
    // are added to this report, so passed() covers both the store and what the players saw.
    CheckReport report =
        checkStore(options.database.empty() ? dataDir + "/pelora-server.db" : options.database,
                   kStartCoins, ledgers);
    // Sorted by machine and then by start, an overlap shows between neighbours: on one machine 0
    // to 10 s followed by 8 to 12 s is one, as 8 comes before 10. If two stretches overlap
    // anywhere on a machine, some neighbouring pair does too, so a count of 0 is exact; a higher
    // count may leave out pairs further apart.
    std::sort(run.held.begin(), run.held.end(), [](const Run::Held& a, const Run::Held& b) {
        return a.machineId != b.machineId ? a.machineId < b.machineId : a.from < b.from;
    });
    int64_t overlaps = 0;
    for (size_t i = 1; i < run.held.size(); ++i) {
        const Run::Held& before = run.held[i - 1];
        const Run::Held& next = run.held[i];
        if (before.machineId == next.machineId && next.from < before.to) {
            ++overlaps;
            report.failures.push_back("machine " + std::to_string(next.machineId) +
                                      " was held by users " + std::to_string(before.userId) +
                                      " and " + std::to_string(next.userId) +
                                      " at once, as the players saw it");
        }
    }
    std::printf("checks: %zu rounds held as the players saw them, %lld overlapping on a machine\n",
                run.held.size(), static_cast<long long>(overlaps));
    std::printf(
        "checks: %lld users, %lld rounds on %lld machines, %lld score details, %lld "
        "coins held; %lld rounds cut by the kill (recorded lost, their coins accounted)\n",
        static_cast<long long>(report.users), static_cast<long long>(report.rounds),
        static_cast<long long>(report.machines), static_cast<long long>(report.details),
        static_cast<long long>(report.coinsInPlay),
        static_cast<long long>(report.roundsCutByCrash));
    for (const std::string& failure : report.failures) {
        std::printf("  FAILED: %s\n", failure.c_str());
    }
    std::printf("checks: %s\n", report.passed() ? "passed" : "FAILED");
    if (temporary) {
        std::filesystem::remove_all(dataDir);
    }
    // A missing player makes the result 1 even when the store adds up, since its share of the load
    // was not put on the server. This is tested before the errors, so 1 wins over 3.
    if (!report.passed() || static_cast<int>(ledgers.size()) != options.players) {
        return 1;
    }
    return errors > 0 ? 3 : 0;
}

}  // namespace
}  // namespace pelora::load

// Writing to a connection the other side has closed would raise SIGPIPE and end the process;
// ignored, it becomes an error that the client reports as a transport failure. That happens in the
// normal course of a kill. Exceptions are printed and give 1, as failed checks do.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return pelora::load::runLoad(pelora::load::parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "pelora-load: " << e.what() << "\n";
        return 1;
    }
}
