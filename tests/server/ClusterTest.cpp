// Servers of a cluster as real processes over one PostgreSQL and one nats-server, both the
// test's own on loopback ports.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Database.h"
#include "tests/server/RoomSocketClient.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/server/TestNats.h"
#include "tests/server/TestPostgres.h"

namespace pelora::server::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kForm = "application/x-www-form-urlencoded";
// The machine these tests play on. SetUp makes sure server "a" holds it, so whatever is sent to
// "b" about it has to cross between servers.
constexpr int64_t kMachine = 2001;
const std::string kMachineText = std::to_string(kMachine);

// An account is known to both servers because they share one database, so a guest made through one
// can play through the other.
struct Player {
    std::string token;
    int64_t userId = 0;
};

// One server's HTTP face as the app meets it.
struct Client {
    // The read timeout exceeds both the 2-second long poll and the 7.5 seconds a request may be
    // held during a takeover, so a held request is not mistaken for a lost one.
    explicit Client(int port) : http("127.0.0.1", port) {
        http.set_connection_timeout(5);
        http.set_read_timeout(10);
    }

    // Posts the quoted-field data of the app's endpoints, wrapped by formBody. When no answer
    // comes, the failure is recorded and an empty object returned. The parse is told not to throw,
    // so a body that is not JSON yields a discarded value.
    json call(const std::string& endpoint, const std::string& data) {
        auto res = http.Post("/" + endpoint, formBody(data), kForm);
        if (!res) {
            ADD_FAILURE() << endpoint << ": no answer";
            return json::object();
        }
        return json::parse(res->body, nullptr, false);
    }

    // Room actions take plain form fields, so the text is sent as it is, without formBody.
    json room(const std::string& action, const std::string& form) {
        auto res = http.Post("/room/" + action, form, kForm);
        if (!res) {
            ADD_FAILURE() << "room/" << action << ": no answer";
            return json::object();
        }
        return json::parse(res->body, nullptr, false);
    }

    Player guest() {
        const json reply = call("genUser.json", "{'clientVersion':3, 'platform':'ios'}");
        return {reply["userToken"]["tokenValue"].get<std::string>(),
                reply["user"]["userId"].get<int64_t>()};
    }

    // Adds the caller's identity and the machine to a request. Extra fields in `more` must begin
    // with a comma, as in ", 'commandType':'LEFT'", because they are pasted in before the closing
    // brace.
    json play(const std::string& endpoint, const Player& p, const std::string& more = {}) {
        return call(endpoint, "{'userToken':'" + p.token +
                                  "', 'userId':" + std::to_string(p.userId) +
                                  ", 'machineId':" + kMachineText + more + "}");
    }

    // Searches the score list for the crystal entry. A missing entry is recorded as a failure and
    // gives -1, which no real balance is compared with by accident.
    int64_t crystal(const Player& p) {
        const json scores = call("queryUserScore.json", "{'userToken':'" + p.token + "'}");
        for (const json& s : scores["resultList"]) {
            if (s["scoreType"] == "crystal") {
                return s["scoreValue"].get<int64_t>();
            }
        }
        ADD_FAILURE() << "no crystal score: " << scores.dump();
        return -1;
    }

    httplib::Client http;
};

// Two servers, "a" and "b", over a fresh database; "a" runs kMachine.
class ClusterTest : public ::testing::Test {
  protected:
    // The order matters: both servers need the database first, and "a" has to be asked for the
    // machine before "b" is, because the tests then signal "a" as its owner.
    void SetUp() override {
        // Skipping here keeps the test body from running, so a computer without these programs
        // reports a skip instead of a failure.
        if (TestPostgres::binaries().empty() || !TestNats::installed()) {
            GTEST_SKIP() << "PostgreSQL or nats-server is not installed (scripts/setup)";
        }
        url_ = TestPostgres::shared().createDatabase();
        a_ = start("a");
        b_ = start("b");
        // An empty url means that the process did not come up, and no port could be used after
        // that.
        ASSERT_FALSE(a_->url().empty());
        ASSERT_FALSE(b_->url().empty());
        A = std::make_unique<Client>(a_->port());
        B = std::make_unique<Client>(b_->port());
        // The first server asked for a machine takes it.
        const Player anyone = A->guest();
        ASSERT_EQ(A->call("queryMachine.json", "{'userToken':'" + anyone.token + "', 'machineId':" +
                                                   kMachineText + "}")["success"],
                  true);
        // Makes sure of the starting point in the database itself before any test builds on it.
        ASSERT_EQ(owner(), "a");
    }

    // Port 0 lets the system choose a free port, so test runs do not collide. The id given here is
    // the name that later stands as owner in the lease table. A win rate of 0 makes the rounds
    // lost, which lets the tests expect "F" and FAIL without chance.
    std::unique_ptr<ServerProcess> start(const std::string& id) {
        return std::make_unique<ServerProcess>(std::vector<std::string>{
            "--port", "0", "--data-dir", dir_.path().string(), "--database", url_, "--nats",
            TestNats::shared().url(), "--server-id", id, "--win-rate", "0", "--time-scale", "4"});
    }

    // Reads the lease table over a connection of its own, so the answer does not depend on either
    // server being alive. Empty text means that the machine has no lease row.
    std::string owner() {
        Database db(url_);
        Statement s = db.prepare("SELECT owner FROM machine_leases WHERE machine_id = ?");
        s.bind(1, kMachine);
        return s.step() ? s.columnText(0) : std::string();
    }

    // The rounds of the machine as recorded: is_success and item_status.
    std::vector<std::pair<std::string, std::string>> rounds() {
        // Ordered by round id, so the first entry is the oldest round. A round in progress reads
        // PLAYING in both columns, and a lost one reads FAIL and NONE.
        Database db(url_);
        Statement s = db.prepare(
            "SELECT is_success, item_status FROM rounds WHERE machine_id = ? ORDER BY round_id");
        s.bind(1, kMachine);
        std::vector<std::pair<std::string, std::string>> out;
        while (s.step()) {
            out.emplace_back(s.columnText(0), s.columnText(1));
        }
        return out;
    }

    // Ids grow with each round, so the highest belongs to the latest one. The takeover test uses
    // it to name the lost round in an appeal.
    int64_t lastRoundId() {
        Database db(url_);
        Statement s = db.prepare("SELECT MAX(round_id) FROM rounds WHERE machine_id = ?");
        s.bind(1, kMachine);
        return s.step() ? s.columnInt(0) : 0;
    }

    // Waits up to `limit` for `done`; how long it took, or none.
    template <typename Done>
    static std::optional<milliseconds> within(milliseconds limit, Done done) {
        // Polls about every 50 ms on a clock that does not jump. The limit is checked between
        // calls to `done`, so a call that blocks, such as a long poll, can overrun it by its own
        // length.
        const auto begin = steady_clock::now();
        while (steady_clock::now() - begin < limit) {
            if (done()) {
                return std::chrono::duration_cast<milliseconds>(steady_clock::now() - begin);
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        return std::nullopt;
    }

    // Extra fields in `more` must begin with "&", the counterpart of the leading comma in
    // Client::play.
    static std::string form(const Player& p, const std::string& more = {}) {
        return "machineId=" + kMachineText + "&userToken=" + p.token + more;
    }

    // Members are destroyed in reverse order: first the clients, then the server processes, and
    // last the directory those processes were using.
    TempDir dir_;
    std::string url_;
    std::unique_ptr<ServerProcess> a_;
    std::unique_ptr<ServerProcess> b_;
    std::unique_ptr<Client> A;
    std::unique_ptr<Client> B;
};

// Plays a whole round through "b" on the machine "a" runs, comparing replies from both servers on
// the way.
TEST_F(ClusterTest, AMachineCallOnTheOtherServerIsAnsweredByTheMachinesServerAsIfLocal) {
    const Player player = B->guest();
    const Player other = A->guest();
    // Taken before the start so that the price shows as a lower balance, without the test having
    // to know the amount.
    const int64_t before = B->crystal(player);
    const json started = B->play("startGame.json", player);
    ASSERT_EQ(started["success"], true) << started.dump();
    EXPECT_LT(started["crystal"].get<int64_t>(), before);
    // The round runs on "a": its room shows it, and "a" refuses a second player.
    EXPECT_NE(A->room("state", "machineId=" + kMachineText)["phase"], "IDLE");
    // Serving the start through "b" must not move the lease: requests go to the owner, the machine
    // does not change hands.
    EXPECT_EQ(owner(), "a");

    // One request and the result code expected for it. `client` decides which server receives it,
    // and `player` who is asking.
    struct Case {
        const char* what;
        Client* client;
        const Player* player;
        std::string endpoint;
        std::string more;
        std::string resultCode;
    };
    // The rows run in order against the one open round. The same refusals are asked of both
    // servers to show that the answer does not depend on which one is reached. The refused rows
    // leave the round as it was, so the player's own LEFT near the end still succeeds.
    const std::vector<Case> cases = {
        {"a second start by the player", B.get(), &player, "startGame.json", "", "20002"},
        {"a start by another player here", B.get(), &other, "startGame.json", "", "20001"},
        {"a start by another player there", A.get(), &other, "startGame.json", "", "20001"},
        {"a command of someone not playing, here", B.get(), &other, "dollCommand.json",
         ", 'commandType':'LEFT'", "20005"},
        {"a command of someone not playing, there", A.get(), &other, "dollCommand.json",
         ", 'commandType':'LEFT'", "20005"},
        {"a command that is no command", B.get(), &player, "dollCommand.json",
         ", 'commandType':'UP'", "10001"},
        {"the player's command", B.get(), &player, "dollCommand.json", ", 'commandType':'LEFT'",
         "00000"},
        {"the machine asked here", B.get(), &player, "queryMachine.json", "", "00000"},
    };
    for (const Case& c : cases) {
        const json reply = c.client->play(c.endpoint, *c.player, c.more);
        EXPECT_EQ(reply["resultCode"], c.resultCode) << c.what << ": " << reply.dump();
    }
    // The machine is still busy, so none of the requests above ended the round.
    EXPECT_EQ(B->play("queryMachine.json", player)["dollMachine"]["machineStatus"], "WORK");
    // The claw "a" runs moved by the command sent to "b".
    EXPECT_LT(A->room("state", "machineId=" + kMachineText)["claw"]["x"].get<double>(), 0.1);

    // The drop and the result, read through "b" by a long poll that "a" answers.
    ASSERT_EQ(B->play("dollCommand.json", player, ", 'commandType':'CATCH'")["success"], true);
    // Joining after the CATCH command loses nothing, because the reading below starts at 0, the
    // beginning of the room's log.
    const json joined = B->room("join", form(player));
    ASSERT_EQ(joined["success"], true) << joined.dump();
    std::optional<std::string> result;
    int64_t after = 0;
    // The outcome is judged by `result`, so the returned time is not needed. Each pass may wait up
    // to 2 seconds in the long poll.
    within(milliseconds(8000), [&] {
        const json read =
            B->room("messages", form(player, "&after=" + std::to_string(after) + "&wait=2"));
        // Moves the reading position forward so that the next poll asks only for newer messages. A
        // reply without a head keeps the old position instead of starting over.
        after = read.value("head", after);
        for (const json& m : read["messages"]) {
            if (m["message"]["messageType"] == "PLAY_RESULT") {
                // The result arrives as JSON text inside a string field, which is why it is parsed
                // once more below.
                result = m["message"]["exraJson"].get<std::string>();
            }
        }
        return result.has_value();
    });
    ASSERT_TRUE(result) << "no result reached the player through the other server";
    EXPECT_EQ(json::parse(*result)["playResult"], "F");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(rounds(), (std::vector<std::pair<std::string, std::string>>{{"FAIL", "NONE"}}));
}

// Kills the server in the middle of a round and follows what the player, the next player and the
// database see once "b" has taken over.
TEST_F(ClusterTest, TheKilledServersOpenRoundIsFinishedAsLostByTheServerTakingItsMachineOver) {
    const Player player = A->guest();
    const int64_t before = A->crystal(player);
    ASSERT_EQ(A->play("startGame.json", player)["success"], true);
    // The price is worked out from the two balances, and is used later to show that the takeover
    // neither refunds it nor charges it again.
    const int64_t paid = before - A->crystal(player);
    ASSERT_GT(paid, 0);
    ASSERT_EQ(rounds(), (std::vector<std::pair<std::string, std::string>>{{"PLAYING", "PLAYING"}}));

    // SIGKILL cannot be caught, so "a" gets no chance to close the round or give up its lease.
    // Both are left standing for "b" to find.
    a_->signal(SIGKILL);
    // The lease's term (4 s) and one renewal (0.5 s), with grace for a loaded machine.
    const std::optional<milliseconds> took = within(milliseconds(10'000), [&] {
        // Waits for both the new owner and the finished round, since a poll may fall between the
        // two changes.
        return owner() == "b" && !rounds().empty() && rounds()[0].first == "FAIL";
    });
    ASSERT_TRUE(took) << "owner " << owner() << ", rounds " << rounds().size();
    // 4 s of lease and 0.5 s of renewal make 4.5 s, and one more second is grace. The wait above
    // runs to 10 s, so a slow takeover is reported with its duration rather than as a plain
    // timeout.
    EXPECT_LE(took->count(), 5500);
    EXPECT_EQ(rounds(), (std::vector<std::pair<std::string, std::string>>{{"FAIL", "NONE"}}));

    // The player hears the round lost through the room, as at the end of any lost round,
    // and nobody else does.
    const auto results = [&](const Player& reader) {
        // Collects the play results this reader can see in the room's log on "b". Position 0 reads
        // from the start, and wait=0 returns at once even when there is nothing.
        std::vector<std::string> out;
        const json read = B->room("messages", form(reader, "&after=0&wait=0"));
        for (const json& m : read["messages"]) {
            if (m["message"]["messageType"] == "PLAY_RESULT") {
                out.push_back(json::parse(m["message"]["exraJson"].get<std::string>())
                                  .value("playResult", std::string()));
            }
        }
        return out;
    };
    // Exactly one result is expected: none would leave the player without an answer, and two would
    // end the same round twice.
    EXPECT_EQ(results(player), std::vector<std::string>{"F"});
    EXPECT_TRUE(results(B->guest()).empty());

    // The coins stay spent once, the lost round may be appealed, and the machine is free
    // for the next player on the server that runs it now.
    EXPECT_EQ(B->crystal(player), before - paid);
    const json appeal =
        B->call("addAccusation.json", "{'userToken':'" + player.token +
                                          "', 'foreignId':" + std::to_string(lastRoundId()) +
                                          ", 'foreignType':'APPEAL', 'accType':1,"
                                          " 'accusationReason':'服务器断了'}");
    EXPECT_EQ(appeal["success"], true) << appeal.dump();
    EXPECT_EQ(B->play("queryMachine.json", player)["dollMachine"]["machineStatus"], "FREE");
    const Player next = B->guest();
    EXPECT_EQ(B->play("startGame.json", next)["success"], true);
    // The room was told the machine is free again.
    const json read = B->room("messages", form(next, "&after=0&wait=0"));
    ASSERT_FALSE(read["messages"].empty());
    // The log may hold several queue updates, so one with an empty queue anywhere in it is enough.
    bool freed = false;
    for (const json& m : read["messages"]) {
        freed = freed || (m["message"]["messageType"] == "UPDATE_PLAY_QUEUE" &&
                          m["message"]["exraJson"]["userIdQueue"].empty());
    }
    EXPECT_TRUE(freed) << read.dump();
}

// Sends two requests to "b" while the machine's owner is dead but its lease still holds, and
// expects both to be answered late rather than refused.
TEST_F(ClusterTest, RequestsForADeadServersMachineWaitForTheTakeoverInsteadOfFailing) {
    const Player player = B->guest();
    ASSERT_EQ(B->play("queryMachine.json", player)["success"], true);
    a_->signal(SIGKILL);
    // Dead, not dying: a request it took before it went may have been served, and is
    // rightly not sent again.
    a_->waitForExit(5);
    // The clock starts after the exit of "a", so the measured time covers the hold and not the
    // dying.
    const auto begin = steady_clock::now();
    // Sent at once, while the dead server's lease still stands: a machine call and a room
    // action, each on its own connection.
    auto call = std::async(std::launch::async, [&] {
        // A client of its own lets this request run beside the other one; sharing B would make
        // them go one after the other.
        Client client(b_->port());
        return client.play("queryMachine.json", player);
    });
    auto room = std::async(std::launch::async, [&] {
        Client client(b_->port());
        return client.room("join", form(player));
    });
    // Both answers are collected before the time is taken, so the duration is that of the slower
    // request.
    const json called = call.get();
    const json joined = room.get();
    const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - begin);
    // Read with a default, because a request without an answer yields an empty object that has no
    // "success" field.
    ASSERT_EQ(called.value("success", false), true)
        << called.dump() << " after " << took.count() << " ms";
    EXPECT_EQ(called.value("dollMachine", json::object()).value("machineStatus", ""), "FREE")
        << called.dump();
    EXPECT_EQ(joined.value("success", false), true) << joined.dump();
    EXPECT_EQ(owner(), "b");
    // Held no longer than the takeover: the lease's term and a renewal, with grace.
    EXPECT_LE(took.count(), 7500);
}

// Gives "a" twelve machines, kills it, and expects the two servers left to end up with equal
// shares.
TEST_F(ClusterTest, TheMachinesOfADeadServerAreSharedOutAmongTheLiveOnes) {
    std::unique_ptr<ServerProcess> c = start("c");
    ASSERT_FALSE(c->url().empty());
    const Player anyone = A->guest();
    // Eleven more machines, 2002 to 2012. With 2001 from SetUp that makes twelve, a number that
    // two servers can split evenly.
    for (int64_t machine = kMachine + 1; machine < kMachine + 12; ++machine) {
        A->call("queryMachine.json", "{'userToken':'" + anyone.token +
                                         "', 'machineId':" + std::to_string(machine) + "}");
    }
    // Counts leases per server directly in the table. A server without a lease has no entry in the
    // map.
    auto owners = [&] {
        Database db(url_);
        Statement s = db.prepare("SELECT owner, COUNT(*) FROM machine_leases GROUP BY owner");
        std::map<std::string, int64_t> out;
        while (s.step()) {
            out[s.columnText(0)] = s.columnInt(1);
        }
        return out;
    };
    // Asking "c" nothing and "b" nothing leaves the whole dozen with "a", although all three are
    // running. Without this the later split would prove little.
    ASSERT_EQ(owners(), (std::map<std::string, int64_t>{{"a", 12}}));
    a_->signal(SIGKILL);
    EXPECT_TRUE(within(milliseconds(10'000),
                       [&] {
                           // Compares the whole map, so a leftover lease of "a" or a 7 to 5 split
                           // keeps the wait going until the limit.
                           return owners() == std::map<std::string, int64_t>{{"b", 6}, {"c", 6}};
                       }))
        << owners().size() << " owners, b has " << owners()["b"];
}

// The counterpart of the kill tests: a server asked to stop gives up its leases itself, so "b"
// need not wait for them to run out.
TEST_F(ClusterTest, AServerStoppedCleanlyHandsItsMachinesBackWithoutWaitingOutTheirLeases) {
    const Player player = A->guest();
    ASSERT_EQ(A->play("startGame.json", player)["success"], true);
    a_->signal(SIGTERM);
    // Exit code 0 shows that the server ended by itself in good order and was not cut down by the
    // signal.
    EXPECT_EQ(a_->waitForExit(10), 0);
    // Taken at the other's next renewal (twice a second), well inside the 4-s term a killed
    // server's machines wait out.
    EXPECT_TRUE(within(milliseconds(3000), [&] { return owner() == "b"; })) << owner();
    // The round open at the stop is settled as lost too, so it does not stay PLAYING with no
    // server to finish it.
    EXPECT_TRUE(within(milliseconds(3000), [&] {
        return rounds() == std::vector<std::pair<std::string, std::string>>{{"FAIL", "NONE"}};
    }));
    EXPECT_EQ(B->play("startGame.json", B->guest())["success"], true);
}

// Watches the machine's room through a socket on "b" while chat and play happen on "a".
TEST_F(ClusterTest, AViewerOnTheOtherServerSeesTheRoomsMessagesAndClaw) {
    const Player viewer = B->guest();
    const Player player = A->guest();
    RoomSocketClient socket;
    // Status 101 is the switch from HTTP to the socket protocol. Position 0 asks for the room's
    // messages from the beginning.
    ASSERT_EQ(socket.open(b_->port(), "/room/socket?" + form(viewer, "&after=0")).status, 101);
    ASSERT_TRUE(socket.nextOf("welcome"));

    // The player joins the room before chatting, as the tests here do wherever a chat line must be
    // accepted.
    ASSERT_EQ(A->room("join", form(player))["success"], true);
    ASSERT_EQ(A->room("chat", form(player, "&chatText=hello"))["success"], true);
    std::optional<json> chat;
    within(milliseconds(5000), [&] {
        // Waits in slices of 200 ms so that the loop can check its own limit. Other messages, such
        // as those of a join, are passed over.
        std::optional<json> frame = socket.nextOf("message", milliseconds(200));
        if (frame && (*frame)["message"]["messageType"] == "PLAYER_CHAT") {
            chat = frame;
        }
        return chat.has_value();
    });
    ASSERT_TRUE(chat) << "the chat on the machine's server did not reach the other's socket";
    EXPECT_EQ((*chat)["message"]["chatText"], "hello");

    ASSERT_EQ(A->play("startGame.json", player)["success"], true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(A->play("dollCommand.json", player, ", 'commandType':'RIGHT'")["success"], true);
    }
    std::optional<double> x;
    // State frames arrive while the claw is still on its way, so the loop reads on until x has
    // passed 0.2 rather than taking the first one. Idle frames are ignored.
    within(milliseconds(5000), [&] {
        std::optional<json> state = socket.nextOf("state", milliseconds(200));
        if (state && (*state)["state"]["phase"] != "IDLE") {
            x = (*state)["state"]["claw"]["x"].get<double>();
        }
        return x && *x > 0.2;
    });
    ASSERT_TRUE(x) << "no claw state reached the other server's socket";
    // Three moves to the right must all have arrived: a lost one would leave x short of 0.25. The
    // tolerance only allows for rounding in the sums.
    EXPECT_NEAR(*x, 0.25, 1e-9);

    // A long poll there reads the same log.
    const json read = B->room("messages", form(viewer, "&after=0&wait=0"));
    bool said = false;
    for (const json& m : read["messages"]) {
        said = said || m["message"]["chatText"] == "hello";
    }
    EXPECT_TRUE(said) << read.dump();
}

// A reader follows the room on "a", loses that server, and resumes on "b" from the last message it
// took. The sequence numbers have to run on without a gap, and the chat lines heard must equal the
// lines said.
TEST_F(ClusterTest, ASocketResumedOnAnotherServerAfterItsServerDiesMissesAndRepeatsNothing) {
    const Player viewer = A->guest();
    // Three speakers share the six lines below, two each, chosen by i % 3.
    std::vector<Player> talkers;
    for (int i = 0; i < 3; ++i) {
        talkers.push_back(A->guest());
        ASSERT_EQ(A->room("join", form(talkers.back()))["success"], true);
    }
    RoomSocketClient first;
    ASSERT_EQ(first.open(a_->port(), "/room/socket?" + form(viewer, "&after=0")).status, 101);
    std::optional<json> welcome = first.nextOf("welcome");
    ASSERT_TRUE(welcome);
    // A socket on the other server, fed from the dying one, is told to go once the room
    // has moved, so its reader resumes too instead of hearing nothing for good.
    RoomSocketClient relayed;
    ASSERT_EQ(relayed.open(b_->port(), "/room/socket?" + form(A->guest(), "&after=0")).status, 101);
    ASSERT_TRUE(relayed.nextOf("welcome"));

    // Records the lines the server accepted; `heard` further down collects those that arrived. The
    // two sets are compared at the end.
    std::set<std::string> said;
    // The ASSERT inside leaves only the lambda, so a refused line is reported and not added to
    // `said`.
    auto say = [&](Client& on, const Player& p, const std::string& text) {
        const json reply = on.room("chat", form(p, "&chatText=" + text));
        ASSERT_EQ(reply["success"], true) << text << ": " << reply.dump();
        said.insert(text);
    };
    for (int i = 0; i < 6; ++i) {
        say(*A, talkers[i % 3], "before" + std::to_string(i));
    }
    // The reader takes the first three lines and no more before its server dies.
    std::vector<int64_t> seqs;
    std::set<std::string> heard;
    // Counts chat lines, not messages: joins and other entries also carry sequence numbers, so
    // `seqs` can grow longer than three while the last entry still marks the exact place reached.
    while (heard.size() < 3) {
        std::optional<json> m = first.nextOf("message");
        ASSERT_TRUE(m) << "heard only " << heard.size();
        seqs.push_back((*m)["seq"].get<int64_t>());
        if ((*m)["message"]["messageType"] == "PLAYER_CHAT") {
            heard.insert((*m)["message"]["chatText"].get<std::string>());
        }
    }
    // Tells the server how far the reader has got. The same number is the place the second socket
    // resumes from.
    first.ack(seqs.back());

    a_->signal(SIGKILL);
    // The lines that follow are sent to "b", so the test first waits until "b" really runs the
    // machine.
    ASSERT_TRUE(within(milliseconds(10'000), [&] { return owner() == "b"; }));
    EXPECT_TRUE(relayed.closedWithin(milliseconds(5000)));
    // The reason must mention resuming, which tells the reader to connect again rather than treat
    // the room as closed.
    EXPECT_NE(relayed.closeReason().find("resume"), std::string::npos) << relayed.closeReason();
    for (int i = 0; i < 3; ++i) {
        // The talkers join again through "b" before speaking there, under the tokens "a" gave
        // them.
        ASSERT_EQ(B->room("join", form(talkers[i]))["success"], true);
        say(*B, talkers[i], "after" + std::to_string(i));
    }

    RoomSocketClient second;
    ASSERT_EQ(second
                  .open(b_->port(),
                        "/room/socket?" + form(viewer, "&after=" + std::to_string(seqs.back())))
                  .status,
              101);
    welcome = second.nextOf("welcome");
    ASSERT_TRUE(welcome);
    // False means that the log still reaches back to the requested place. A truncated log would
    // make a gap legitimate and the check below meaningless.
    EXPECT_EQ((*welcome)["truncated"], false);
    // The three "after" lines were accepted before this socket opened, so reading up to the head
    // at the time of the welcome covers them as well.
    const int64_t head = (*welcome)["head"].get<int64_t>();
    while (seqs.back() < head) {
        std::optional<json> m = second.nextOf("message");
        ASSERT_TRUE(m) << "the resumed stream stopped at " << seqs.back() << " of " << head;
        const int64_t seq = (*m)["seq"].get<int64_t>();
        // Numbering continues across the change of servers: if the first socket stopped at 9, the
        // next message must be 10, whichever server wrote it.
        EXPECT_EQ(seq, seqs.back() + 1) << "a message lost or repeated";
        seqs.push_back(seq);
        if ((*m)["message"]["messageType"] == "PLAYER_CHAT") {
            const std::string text = (*m)["message"]["chatText"].get<std::string>();
            // insert reports false in `second` for a text already in the set, which catches a line
            // repeated under a new number.
            EXPECT_TRUE(heard.insert(text).second) << text << " came twice";
        }
    }
    EXPECT_EQ(heard, said);
}

// Starts the program with unfit flags and expects it to stop with a message, so neither PostgreSQL
// nor nats-server has to be installed for this test.
TEST(ClusterFlags, ClusterModeWantsPostgresAndANameFitForItsSubjects) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--nats", "nats://127.0.0.1:4222"}, "--nats needs --database postgresql://"},
        {{"--nats", "nats://127.0.0.1:4222", "--database", "sqlite:/tmp/x.db"},
         "--nats needs --database postgresql://"},
        {{"--nats", "127.0.0.1:4222", "--database", "postgresql://u@h/d"},
         "--nats takes nats://HOST:PORT"},
        {{"--server-id", "a b"}, "--server-id takes"},
        {{"--server-id", "a.*"}, "--server-id takes"},
    };
    for (const Case& c : cases) {
        // Runs the program to its end and keeps its exit code and error text; code 2 is the one
        // expected for wrong flags.
        const ServerProcess::Outcome outcome = ServerProcess::run(c.args);
        EXPECT_EQ(outcome.exitCode, 2) << c.says;
        EXPECT_NE(outcome.errors.find(c.says), std::string::npos) << outcome.errors;
    }
}

TEST(ClusterFlags, HealthAnswersOkWhileTheServerServes) {
    TempDir dir;
    // Started without --database and --nats, so the health check is tested on a lone server.
    ServerProcess server({"--port", "0", "--data-dir", dir.path().string()});
    ASSERT_FALSE(server.url().empty());
    httplib::Client http("127.0.0.1", server.port());
    http.set_read_timeout(5);
    auto res = http.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The newline is part of the expected body.
    EXPECT_EQ(res->body, "ok\n");
}

}  // namespace
}  // namespace pelora::server::testing
