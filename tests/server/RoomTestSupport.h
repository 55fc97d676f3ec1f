#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/Database.h"
#include "server/RequestHandler.h"
#include "server/ServerClock.h"
#include "server/Store.h"
#include "tests/server/ServerTestSupport.h"

namespace pelora::server::testing {

// A server in this process whose rounds run on a clock the test moves.
class RoomServer {
  public:
    static constexpr int64_t kBear = 2001;    // FREE, takes 20, its lost rounds offer a consolation
    static constexpr int64_t kBunny = 2003;   // FREE, takes 15, no consolation, no guarantee
    static constexpr int64_t kDuck = 2009;    // FREE, takes 10
    static constexpr int64_t kChick = 2010;   // FREE, takes 10
    static constexpr int64_t kPandaA = 2021;  // FREE, takes 30, a consolation; the panda's
    static constexpr int64_t kPandaB = 2022;  // second machine, FREE too
    static constexpr int64_t kFox = 2007;     // busy elsewhere, as the catalogue says
    static constexpr int64_t kFrog = 2013;    // under maintenance
    static constexpr std::time_t kNow = 1'767'000'000;

    struct Settings {
        double winRate = 1;
        int64_t startCoins = 100;
        int bots = 0;
        uint64_t seed = 1;
        // SQL run after the built catalogue's, e.g. to change a doll's guarantee.
        std::string catalogueChanges{};
        bool sandbox = true;
        int64_t guestsPerHour = 20;
        int64_t inviteRewardsPerDay = 5;
        std::time_t tokenIdleSeconds = 30 * 86400;
    };

    struct Player {
        std::string token;
        int64_t userId = 0;
    };

    // The wall clock is handed over as a function that reads wall_ at each call, so a later
    // setWall or advanceWall is seen by the handler built here.
    explicit RoomServer(Settings settings)
        : catalogue_(changedCatalogue(settings.catalogueChanges)),
          db_((dir_.path() / "pelora-server.db").string()),
          store_(db_, catalogue_),
          handler_(store_, handlerSettings(settings), [this] { return wall_.load(); }) {}
    RoomServer() : RoomServer(Settings{}) {}

    ManualServerClock& clock() { return clock_; }
    RequestHandler& handler() { return handler_; }
    Store& store() { return store_; }
    Database& db() { return db_; }

    void advance(double seconds) { clock_.advanceSeconds(seconds); }
    // The wall clock (dates, the spending limit's day, offers' ends) moves on its own.
    void advanceWall(std::time_t seconds) { wall_ += seconds; }
    void setWall(std::time_t time) { wall_ = time; }
    std::time_t wall() const { return wall_; }

    nlohmann::json call(const std::string& endpoint, const std::string& data) {
        return nlohmann::json::parse(
            handler_.handle(endpoint, "application/x-www-form-urlencoded", formBody(data)).body);
    }
    // As a client at `address` calls it over the network.
    nlohmann::json callFrom(const std::string& address, const std::string& endpoint,
                            const std::string& data) {
        return nlohmann::json::parse(
            handler_.handle(endpoint, "application/x-www-form-urlencoded", formBody(data), address)
                .body);
    }

    // The sandbox's WeChat authorisation of `uid` with the account's `secret`.
    nlohmann::json authorize(const std::string& uid, const std::string& secret) {
        return nlohmann::json::parse(
            handler_
                .authorizeWechat(
                    "application/x-www-form-urlencoded",
                    "uid=" + formBody(uid).substr(12) + "&secret=" + formBody(secret).substr(12))
                .body);
    }
    // bindingUser.json with the profile members the app sends and `accessToken`.
    nlohmann::json bind(const std::string& uid, const std::string& name,
                        const std::string& accessToken) {
        nlohmann::json profile = {{"thirdUid", uid}, {"thirdName", name}, {"thirdPic", ""},
                                  {"gender", "F"},   {"gmtCreate", 1},    {"gmtModify", 1}};
        if (!accessToken.empty()) {
            profile["accessToken"] = accessToken;
        }
        return call("bindingUser.json", profile.dump());
    }
    // A WeChat player signed in as the desktop does: authorised, then bound.
    Player wechat(const std::string& uid, const std::string& secret = "a-secret-of-16-bytes") {
        const std::string token = authorize(uid, secret).value("accessToken", "");
        nlohmann::json reply = bind(uid, "微信" + uid, token);
        return {reply["bindingUserModel"].value("userToken", ""),
                reply["bindingUserModel"].value("userId", int64_t{0})};
    }

    nlohmann::json room(const std::string& action,
                        std::initializer_list<std::pair<std::string, std::string>> fields) {
        std::string body;
        for (const auto& [name, value] : fields) {
            // The first 12 characters of formBody's result are cut off so that the encoded value
            // can go under its own name. The number must match the length of the prefix formBody
            // writes.
            body += (body.empty() ? "" : "&") + name + "=" + formBody(value).substr(12);
        }
        return nlohmann::json::parse(
            handler_.handleRoom(action, "application/x-www-form-urlencoded", body).body);
    }

    // Each call registers another user. If the reply lacks these fields they read as null and the
    // conversion throws, so a test does not go on with an empty player.
    Player guest() {
        nlohmann::json reply = call("genUser.json", "{'clientVersion':7, 'platform':'ios'}");
        return {reply["userToken"]["tokenValue"], reply["user"]["userId"]};
    }

    // The outer braces are left to the caller, so that command can append commandType to the same
    // fields.
    static std::string machineFields(const Player& p, int64_t machine) {
        return "'userToken':'" + p.token + "', 'machineId':'" + std::to_string(machine) +
               "', 'userId':'" + std::to_string(p.userId) + "'";
    }

    nlohmann::json start(const Player& p, int64_t machine) {
        return call("startGame.json", "{" + machineFields(p, machine) + "}");
    }
    nlohmann::json command(const Player& p, int64_t machine, const std::string& word) {
        return call("dollCommand.json",
                    "{" + machineFields(p, machine) + ", 'commandType':'" + word + "'}");
    }
    nlohmann::json leaveQueue(const Player& p, int64_t machine) {
        return call("leftGameQueue.json",
                    "{'userToken':'" + p.token + "', 'userId':" + std::to_string(p.userId) +
                        ", 'machineId':" + std::to_string(machine) + ", 'clientVersion':7}");
    }
    std::string status(const Player& p, int64_t machine) {
        return call("queryMachine.json", "{'userToken':'" + p.token + "', 'machineId':'" +
                                             std::to_string(machine) +
                                             "'}")["dollMachine"]["machineStatus"];
    }
    nlohmann::json join(const Player& p, int64_t machine) {
        return room("join", {{"machineId", std::to_string(machine)}, {"userToken", p.token}});
    }
    nlohmann::json poll(const Player& p, int64_t machine, int64_t after, int wait = 0) {
        return room("messages", {{"machineId", std::to_string(machine)},
                                 {"userToken", p.token},
                                 {"after", std::to_string(after)},
                                 {"wait", std::to_string(wait)}});
    }
    nlohmann::json state(int64_t machine) {
        return room("state", {{"machineId", std::to_string(machine)}});
    }
    // Read straight from the store, so a test sees the saved balance and not what a reply says.
    int64_t crystal(const Player& p) { return store_.crystal(p.userId); }

  private:
    RequestHandler::Settings handlerSettings(const Settings& s) {
        RequestHandler::Settings out;
        out.startCoins = s.startCoins;
        out.winRate = s.winRate;
        out.bots = s.bots;
        out.seed = s.seed;
        out.roundClock = &clock_;
        out.sandbox = s.sandbox;
        out.guestsPerHour = s.guestsPerHour;
        out.inviteRewardsPerDay = s.inviteRewardsPerDay;
        out.tokenIdleSeconds = s.tokenIdleSeconds;
        return out;
    }

    // Runs while the members are still being built: it may use dir_, which is declared before
    // catalogue_, but not db_, store_ or handler_.
    Catalogue changedCatalogue(const std::string& changes) {
        if (changes.empty()) {
            return catalogue();
        }
        std::ifstream in(Catalogue::defaultPath());
        std::ostringstream text;
        text << in.rdbuf() << "\n" << changes << "\n";
        const std::string path = (dir_.path() / "catalogue.sql").string();
        // The unnamed stream closes at the end of this statement, so the text is in the file
        // before load opens it.
        std::ofstream(path) << text.str();
        return Catalogue::load(path);
    }

    // The order matters: members are built from top to bottom and destroyed in reverse. dir_ comes
    // before the catalogue and database that use its path, and clock_, wall_, db_ and store_
    // outlive handler_, which works through them.
    TempDir dir_;
    ManualServerClock clock_;
    std::atomic<std::time_t> wall_{kNow};
    Catalogue catalogue_;
    Database db_;
    Store store_;
    RequestHandler handler_;
};

// A reader of one room's stream that remembers where it is, as the native layer does.
class Reader {
  public:
    Reader(RoomServer& server, RoomServer::Player player, int64_t machine)
        : server_(server), player_(std::move(player)), machine_(machine) {
        // Uses player_, since the parameter has been moved from. Starting at the head in the join
        // reply leaves out what the room said earlier.
        after_ = server_.join(player_, machine_)["head"];
    }

    // Every message since the last read, in order.
    std::vector<nlohmann::json> read() {
        std::vector<nlohmann::json> out;
        // Fewer than 200 messages end the loop, while a page that full may have left some behind.
        // With exactly 200 waiting, the second poll finds none and ends it.
        for (;;) {
            nlohmann::json reply = server_.poll(player_, machine_, after_);
            EXPECT_EQ(reply["success"], true) << reply;
            for (const auto& entry : reply["messages"]) {
                EXPECT_GT(entry["seq"].get<int64_t>(), after_);
                out.push_back(entry["message"]);
            }
            // Worked out before after_ moves to the new head, because it compares the two.
            const bool more = reply["head"] != after_ && !reply["messages"].empty();
            after_ = reply["head"];
            if (!more || reply["messages"].size() < 200) {
                return out;
            }
        }
    }

    // The types of what read() gives.
    std::vector<std::string> types() {
        // Goes through read() and so uses the messages up: a read() straight after gives only
        // newer ones.
        std::vector<std::string> out;
        for (const auto& m : read()) {
            out.push_back(m["messageType"]);
        }
        return out;
    }

    int64_t after() const { return after_; }

  private:
    RoomServer& server_;
    RoomServer::Player player_;
    int64_t machine_;
    int64_t after_ = 0;
};

// Long polls of a test run on their own threads; they are ended before the server goes,
// whatever the test got to.
class Polls {
  public:
    explicit Polls(RoomServer& server) : server_(server) {}
    ~Polls() {
        server_.handler().shutdown();
        for (auto& f : futures_) {
            if (f.valid()) {
                f.wait();
            }
        }
    }

    // Starts a poll and returns once it waits (or has already answered).
    std::future<nlohmann::json>& start(const RoomServer::Player& p, int64_t machine, int64_t after,
                                       int wait) {
        const int before = server_.handler().rooms().waitingPolls();
        futures_.push_back(std::async(std::launch::async, [this, p, machine, after, wait] {
            return server_.poll(p, machine, after, wait);
        }));
        std::future<nlohmann::json>& f = futures_.back();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server_.handler().rooms().waitingPolls() == before &&
               f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < limit) {
        }
        return f;
    }

  private:
    RoomServer& server_;
    std::deque<std::future<nlohmann::json>> futures_;  // references stay valid as it grows
};

// exraJson as a reader of either form sees it.
inline nlohmann::json extra(const nlohmann::json& message) {
    // The message must have exraJson, because a const lookup does not add a missing key.
    // PLAY_RESULT carries it as a string of JSON and UPDATE_PLAY_QUEUE as an object.
    const nlohmann::json& e = message["exraJson"];
    return e.is_string() ? nlohmann::json::parse(e.get<std::string>()) : e;
}

// Why a request was refused, as a developer reads it: the player's words and, when there is
// one, the note that travels apart from them.
inline std::string whyRefused(const nlohmann::json& reply) {
    // A reply with both parts gives "words (note)" and one with neither gives an empty string, so
    // one find covers both parts.
    std::string why = reply.value("resultDesc", std::string());
    if (reply.contains("detail")) {
        why += " (" + reply["detail"].get<std::string>() + ")";
    }
    return why;
}

}  // namespace pelora::server::testing
