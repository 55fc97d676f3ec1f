/*
 * These tests follow a round from a paid start through countdown, play, drop and result to the
 * window in which the same player may go again. They check each stage from several sides: the
 * replies, the room's messages, the machine's status, the coin balance and the stored round. Every
 * test has its own database, and time passes only when the test advances the clock, so limits can
 * be checked just before and exactly at their moment. Readers are emptied before a step whose
 * messages are to be counted. The last test builds its handlers by hand, because it needs two of
 * them in turn over one database file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Statement.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::extra;
using testing::Reader;
using testing::RoomServer;

// The round as the store has it: isSuccess and itemStatus of the user's newest round.
std::pair<std::string, std::string> lastRound(RoomServer& server, int64_t userId) {
    std::optional<Store::Round> newest;
    // Ids are tried in rising order, so the last match is the newest round. Gaps and other users'
    // rounds are skipped, and a test must stay below 100 rounds in all for this to find the right
    // one.
    for (int64_t id = 1; id < 100; ++id) {
        std::optional<Store::Round> r = server.store().round(id);
        if (r && r->userId == userId) {
            newest = r;
        }
    }
    if (!newest) {
        return {"none", "none"};
    }
    return {newest->isSuccess, newest->itemStatus};
}

TEST(Round, FiftyConcurrentStartsWithCoinsForOnePlayTakeTheMachineOnce) {
    // Two players race too: whoever wins, the machine has one round and each balance
    // falls by at most one play.
    RoomServer server({.startCoins = 15});
    // Each has 15 coins, the price of one kBunny round, so a second paid start by either would
    // have to push a balance below zero.
    RoomServer::Player one = server.guest();
    RoomServer::Player two = server.guest();
    std::atomic<int> won{0};
    std::atomic<int> wonByOne{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i) {
        threads.emplace_back([&, i] {
            // Ten of the fifty threads start for two and forty for one. The reference binds to the
            // player object itself, which is what lets the address comparison below tell who won.
            const RoomServer::Player& who = i % 5 == 0 ? two : one;
            json reply = server.start(who, RoomServer::kBunny);
            if (reply["success"] == true) {
                ++won;
                wonByOne += &who == &one;
            } else {
                // A lost race must still be answered with words for the player.
                EXPECT_FALSE(reply["resultDesc"].get<std::string>().empty());
            }
            // Checked inside the threads, so that a balance dipping below zero for a moment can be
            // caught as well as a wrong final one.
            EXPECT_GE(server.crystal(one), 0);
            EXPECT_GE(server.crystal(two), 0);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(won, 1);
    // The two began with 30 coins between them, and one round took 15.
    EXPECT_EQ(server.crystal(one) + server.crystal(two), 15);
    // The sum alone would also hold if the loser had paid. With one win in all, wonByOne is 1 or 0
    // and so names the player whose balance must be empty.
    EXPECT_EQ(server.crystal(wonByOne == 1 ? one : two), 0);
}

TEST(Round, FiftyConcurrentStartsOfOnePlayerWithCoinsForOnePlay) {
    // With a single player the balance and the machine are contested together: a second success
    // would mean either a round for free or two rounds at once.
    RoomServer server({.startCoins = 15});
    RoomServer::Player player = server.guest();
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i) {
        threads.emplace_back([&] {
            won += server.start(player, RoomServer::kBunny)["success"] == true;
            EXPECT_GE(server.crystal(player), 0);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(server.crystal(player), 0);
}

TEST(Round, TheWholeLifeOfARound) {
    RoomServer server({.winRate = 1});
    RoomServer::Player player = server.guest();
    RoomServer::Player watcher = server.guest();
    Reader mine(server, player, RoomServer::kBear);
    Reader theirs(server, watcher, RoomServer::kBear);
    // The watcher joined last and has nothing to empty, so from here both readers expect the same
    // messages.
    mine.read();  // the watcher's join

    EXPECT_EQ(server.status(player, RoomServer::kBear), "FREE");
    ASSERT_EQ(server.start(player, RoomServer::kBear)["success"], true);
    // 100 coins less the 20 that kBear takes.
    EXPECT_EQ(server.crystal(player), 80);
    EXPECT_EQ(server.status(watcher, RoomServer::kBear), "WORK");
    for (Reader* r : {&mine, &theirs}) {
        std::vector<json> got = r->read();
        // The assertion stops the test before got[0] is read from an empty list.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["messageType"], "UPDATE_PLAY_QUEUE");
        EXPECT_EQ(extra(got[0])["userIdQueue"], json::array({std::to_string(player.userId)}));
        EXPECT_TRUE(got[0]["exraJson"].is_object());
    }
    EXPECT_EQ(server.state(RoomServer::kBear)["phase"], "COUNTDOWN");
    // The countdown is over by 2.4 s after the start.
    server.advance(2.4);
    EXPECT_EQ(server.state(RoomServer::kBear)["phase"], "PLAYING");

    // A step per command, within the case.
    for (const char* word :
         {"RIGHT", "RIGHT", "BACK", "LEFT", "LEFT", "LEFT", "LEFT", "FRONT", "FRONT", "FRONT"}) {
        EXPECT_EQ(server.command(player, RoomServer::kBear, word)["success"], true) << word;
    }
    json claw = server.state(RoomServer::kBear)["claw"];
    EXPECT_NEAR(claw["x"].get<double>(), 0.0, 1e-9);  // 0.1 + 0.1 - 0.2, held at the wall
    // One BACK against three FRONTs, so y too ends up held at 0 and does not go negative.
    EXPECT_NEAR(claw["y"].get<double>(), 0.0, 1e-9);
    json refused = server.command(watcher, RoomServer::kBear, "LEFT");
    EXPECT_EQ(refused["success"], false);
    // The watcher is in the room but has no round there, and being in the room is not enough to
    // move the claw.
    EXPECT_NE(testing::whyRefused(refused).find("not playing"), std::string::npos) << refused;
    EXPECT_EQ(server.start(watcher, RoomServer::kBear)["success"], false);

    ASSERT_EQ(server.command(player, RoomServer::kBear, "CATCH")["success"], true);
    EXPECT_EQ(server.state(RoomServer::kBear)["phase"], "DROPPING");
    // A held button keeps repeating after the drop: answered, and nothing moves.
    EXPECT_EQ(server.command(player, RoomServer::kBear, "RIGHT")["success"], true);
    // A second CATCH must not start the drop afresh: the result below is still due 3 s after the
    // first one.
    EXPECT_EQ(server.command(player, RoomServer::kBear, "CATCH")["success"], true);
    EXPECT_EQ(server.state(RoomServer::kBear)["claw"]["x"], claw["x"]);
    server.advance(1.5);
    // Halfway through the drop the claw already shows the prize, since a winRate of 1 makes this
    // round a win.
    EXPECT_EQ(server.state(RoomServer::kBear)["holding"], true);

    server.advance(1.4);
    // 1.5 + 1.4 = 2.9 s after the catch there is no message yet; the next 0.1 s brings the result.
    EXPECT_TRUE(mine.read().empty());
    server.advance(0.1);
    std::vector<json> result = mine.read();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]["messageType"], "PLAY_RESULT");
    // PLAY_RESULT carries exraJson as text, unlike the queue update above, and clients may depend
    // on either form, so the form itself is checked before extra() hides it.
    ASSERT_TRUE(result[0]["exraJson"].is_string());
    EXPECT_EQ(extra(result[0]), (json{{"playResult", "T"}, {"saleQualify", 0}}));
    EXPECT_EQ(result[1]["messageType"], "PLAYER_CATCH_RESULT");
    EXPECT_EQ(result[1]["nickName"], "娃娃");
    EXPECT_EQ(extra(result[1])["playResult"], "T");
    // The watcher hears only the announcement to the room; PLAY_RESULT goes to the player alone.
    EXPECT_EQ(theirs.types(), std::vector<std::string>{"PLAYER_CATCH_RESULT"});
    EXPECT_EQ(lastRound(server, player.userId),
              std::make_pair(std::string("SUCCESS"), std::string("HOLDING")));

    // The play-again window: 10 s and 2 of grace, the machine still the player's.
    server.advance(11.9);
    EXPECT_EQ(server.status(watcher, RoomServer::kBear), "WORK");
    EXPECT_EQ(server.start(watcher, RoomServer::kBear)["success"], false);
    EXPECT_TRUE(theirs.read().empty());
    // Now 11.9 + 0.1 = 12 s after the result, the end of the window and its grace.
    server.advance(0.1);
    EXPECT_EQ(server.status(watcher, RoomServer::kBear), "FREE");
    std::vector<json> freed = theirs.read();
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0]["messageType"], "UPDATE_PLAY_QUEUE");
    // An empty queue is how the room learns that the machine is free.
    EXPECT_EQ(extra(freed[0])["userIdQueue"], json::array());
    // The player's late repeat after the machine freed is still no error.
    EXPECT_EQ(server.command(player, RoomServer::kBear, "LEFT")["success"], true);
    EXPECT_EQ(server.start(watcher, RoomServer::kBear)["success"], true);
    // The patience with late repeats ends once somebody else has a round on the machine; otherwise
    // the old player would be told that a command had worked in a round not their own.
    EXPECT_EQ(server.command(player, RoomServer::kBear, "LEFT")["success"], false);
}

TEST(Round, PlayAgainInTheWindowAndLeavingTheQueue) {
    RoomServer server({.winRate = 0});
    RoomServer::Player player = server.guest();
    Reader reader(server, player, RoomServer::kBunny);
    ASSERT_EQ(server.start(player, RoomServer::kBunny)["success"], true);
    // Sent with the clock still at the start: a catch need not wait for the countdown to end.
    server.command(player, RoomServer::kBunny, "CATCH");
    // 3 s for the drop and 11 of the window's 12, so the machine is still held for this player.
    server.advance(3 + 11);
    reader.read();
    // Again, inside the window: the same player only, paying again, and no free between.
    ASSERT_EQ(server.start(player, RoomServer::kBunny)["success"], true);
    // Two rounds at 15 each: 100 - 30 = 70.
    EXPECT_EQ(server.crystal(player), 70);
    std::vector<json> again = reader.read();
    // A machine freed and taken again would have sent an empty queue first, making two messages.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(extra(again[0])["userIdQueue"], json::array({std::to_string(player.userId)}));

    // Leaving during a round changes nothing until its result; then the machine frees.
    EXPECT_EQ(server.leaveQueue(player, RoomServer::kBunny)["success"], true);
    // The reply to the leave was a success, so only the status shows that the round goes on.
    EXPECT_EQ(server.status(player, RoomServer::kBunny), "WORK");
    server.command(player, RoomServer::kBunny, "CATCH");
    server.advance(3);
    // The queue update comes with the result, with no 12 s window, because the player had already
    // left.
    EXPECT_EQ(reader.types(), (std::vector<std::string>{"PLAY_RESULT", "PLAYER_CATCH_RESULT",
                                                        "UPDATE_PLAY_QUEUE"}));
    EXPECT_EQ(server.status(player, RoomServer::kBunny), "FREE");

    // Leaving in the window frees at once; a second leave is no error and sends nothing.
    ASSERT_EQ(server.start(player, RoomServer::kBunny)["success"], true);
    server.command(player, RoomServer::kBunny, "CATCH");
    server.advance(3);
    // Empties the start and result messages, so that the update below can only come from the
    // leave.
    reader.read();
    EXPECT_EQ(server.leaveQueue(player, RoomServer::kBunny)["success"], true);
    EXPECT_EQ(server.status(player, RoomServer::kBunny), "FREE");
    EXPECT_EQ(reader.types(), std::vector<std::string>{"UPDATE_PLAY_QUEUE"});
    EXPECT_EQ(server.leaveQueue(player, RoomServer::kBunny)["success"], true);
    EXPECT_TRUE(reader.read().empty());
    // Someone else's leave does not free a machine a player holds.
    RoomServer::Player other = server.guest();
    ASSERT_EQ(server.start(player, RoomServer::kBunny)["success"], true);
    EXPECT_EQ(server.leaveQueue(other, RoomServer::kBunny)["success"], true);
    // The other player's leave was answered with success too, so the status is what proves it had
    // no effect.
    EXPECT_EQ(server.status(player, RoomServer::kBunny), "WORK");
}

TEST(Round, TheRoundLimitIsFortySecondsFromTheStart) {
    RoomServer server;
    RoomServer::Player player = server.guest();
    Reader reader(server, player, RoomServer::kBunny);
    // A catch just inside the limit is accepted.
    ASSERT_EQ(server.start(player, RoomServer::kBunny)["success"], true);
    server.advance(39.9);
    EXPECT_EQ(server.state(RoomServer::kBunny)["phase"], "PLAYING");
    // A tenth of a second remains, yet the count shows 0. Whether a round is over has to be read
    // from the phase and not from secondsLeft.
    EXPECT_EQ(server.state(RoomServer::kBunny)["secondsLeft"], 0);
    ASSERT_EQ(server.command(player, RoomServer::kBunny, "CATCH")["success"], true);
    EXPECT_EQ(server.state(RoomServer::kBunny)["phase"], "DROPPING");
    // The result follows 3 s after the catch, at 42.9 s, so a late catch still gets its full drop
    // beyond the 40 s limit.
    server.advance(3);
    EXPECT_EQ(server.leaveQueue(player, RoomServer::kBunny)["success"], true);

    // No catch at all: the claw drops by itself at 40 s and the result follows.
    ASSERT_EQ(server.start(player, RoomServer::kBunny)["success"], true);
    // Also clears out what the first round sent, which was not read before.
    reader.read();
    server.advance(39.999);
    EXPECT_EQ(server.state(RoomServer::kBunny)["phase"], "PLAYING");
    // 39.999 + 0.001 reaches 40 s, counted from the start and so with the countdown included.
    server.advance(0.001);
    EXPECT_EQ(server.state(RoomServer::kBunny)["phase"], "DROPPING");
    server.advance(3);
    // There is no queue update yet, as the window has only just opened. The next start falls
    // inside it.
    EXPECT_EQ(reader.types(), (std::vector<std::string>{"PLAY_RESULT", "PLAYER_CATCH_RESULT"}));
    // One big jump sees the same drop, result and window as small steps.
    ASSERT_EQ(server.start(player, RoomServer::kBunny)["success"], true);
    reader.read();
    // The limit, the drop and the window add up to 55 s. Nothing looks at the machine in between,
    // so the stages that fell due must be caught up with in their order.
    server.advance(40 + 3 + 12);
    EXPECT_EQ(reader.types(), (std::vector<std::string>{"PLAY_RESULT", "PLAYER_CATCH_RESULT",
                                                        "UPDATE_PLAY_QUEUE"}));
    EXPECT_EQ(server.status(player, RoomServer::kBunny), "FREE");
}

TEST(Round, WinRatesDecideTheResultAndTheConsolation) {
    struct Case {
        double winRate;
        int64_t machine;
        const char* result;
        int saleQualify;
        const char* isSuccess;
        const char* itemStatus;
    };
    // Only rates of 0 and 1 are used, so no outcome hangs on chance. saleQualify is 1 in just one
    // case, a lost round on a machine that offers a consolation.
    for (const Case& c : std::vector<Case>{
             {1, RoomServer::kBear, "T", 0, "SUCCESS", "HOLDING"},
             {1, RoomServer::kBunny, "T", 0, "SUCCESS", "HOLDING"},
             {0, RoomServer::kBear, "F", 1, "FAIL", "NONE"},
             {0, RoomServer::kBunny, "F", 0, "FAIL", "NONE"},
         }) {
        SCOPED_TRACE(std::to_string(c.winRate) + " on " + std::to_string(c.machine));
        // A new server for each case brings back the full 100 coins; five rounds on kBear use up
        // all of them.
        RoomServer server({.winRate = c.winRate});
        RoomServer::Player player = server.guest();
        Reader reader(server, player, c.machine);
        // Five rounds each, the claw wherever the start left it (over no prize).
        for (int round = 0; round < 5; ++round) {
            ASSERT_EQ(server.start(player, c.machine)["success"], true);
            // The lobby looking at the machines mid-round changes nothing of the result.
            server.call("queryDoll.json", "{'userToken':'" + player.token + "'}");
            server.command(player, c.machine, "CATCH");
            server.advance(3);
            std::vector<json> got = reader.read();
            // The start's queue update, then PLAY_RESULT and PLAYER_CATCH_RESULT, which puts the
            // player's own result at index 1.
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(extra(got[1]),
                      (json{{"playResult", c.result}, {"saleQualify", c.saleQualify}}));
            EXPECT_EQ(lastRound(server, player.userId),
                      std::make_pair(std::string(c.isSuccess), std::string(c.itemStatus)));
            // Leaving frees the machine without waiting for the window. Its single message is read
            // here, so that the next round counts three again.
            server.leaveQueue(player, c.machine);
            EXPECT_EQ(reader.types(), std::vector<std::string>{"UPDATE_PLAY_QUEUE"});
        }
    }
}

TEST(Round, RefusedStartsSayWhyAndTakeNothing) {
    // 19 coins are enough for kBunny at 15 and one short of kBear at 20.
    RoomServer server({.startCoins = 19});
    RoomServer::Player player = server.guest();
    RoomServer::Player other = server.guest();
    // Leaves this player with 4 coins, too few for another round. Being told "still running" below
    // therefore shows that the running round is looked at before the balance.
    ASSERT_EQ(server.start(other, RoomServer::kBunny)["success"], true);
    struct Case {
        std::string data;
        std::string says;
    };
    // A valid token with another user's id. The player could not pay for this machine either, so
    // the expected words show that identity is checked before coins.
    const std::string someoneElse = "{'userToken':'" + player.token + "', 'machineId':'2001'," +
                                    " 'userId':'" + std::to_string(other.userId) + "'}";
    for (const Case& c : std::vector<Case>{
             {"{" + RoomServer::machineFields(player, RoomServer::kBear) + "}", "not enough coins"},
             {"{" + RoomServer::machineFields(player, RoomServer::kBunny) + "}",
              "someone else is playing"},
             {"{" + RoomServer::machineFields(other, RoomServer::kBunny) + "}", "still running"},
             {"{" + RoomServer::machineFields(player, RoomServer::kFox) + "}",
              "someone else is playing"},
             {"{" + RoomServer::machineFields(player, RoomServer::kFrog) + "}",
              "under maintenance"},
             {"{" + RoomServer::machineFields(player, 1999) + "}", "no machine with id 1999"},
             {someoneElse, "not the user of this userToken"},
         }) {
        SCOPED_TRACE(c.data);
        json reply = server.call("startGame.json", c.data);
        EXPECT_EQ(reply["success"], false);
        EXPECT_NE(testing::whyRefused(reply).find(c.says), std::string::npos) << reply;
    }
    // None of the refusals may have taken a coin.
    EXPECT_EQ(server.crystal(player), 19);
    // Nobody in this test plays on these two machines; their status comes from the catalogue.
    EXPECT_EQ(server.status(player, RoomServer::kFox), "WORK");
    EXPECT_EQ(server.status(player, RoomServer::kFrog), "CHECK");
    // Sent by the player whose round is running, so the word itself is the only ground for
    // refusal.
    json word = server.command(other, RoomServer::kBunny, "UP");
    EXPECT_NE(word["resultDesc"].get<std::string>().find("commandType must be"), std::string::npos);
}

TEST(Round, TheLobbySeesMachinesBusyWhileTheyArePlayed) {
    RoomServer server;
    RoomServer::Player player = server.guest();
    auto listed = [&] {
        json dolls = server.call("queryDoll.json", "{'userToken':'" + player.token + "'}");
        for (const json& doll : dolls["dollItemModels"]) {
            for (const json& m : doll["doMachineModels"]) {
                if (m["machineId"] == RoomServer::kBunny) {
                    return m["machineStatus"].get<std::string>();
                }
            }
        }
        // A machine left out of the list gives a readable mismatch instead of an empty string.
        return std::string("missing");
    };
    EXPECT_EQ(listed(), "FREE");
    server.start(player, RoomServer::kBunny);
    // The lobby's word for a machine in play is BUSY, where queryMachine says WORK.
    EXPECT_EQ(listed(), "BUSY");
}

TEST(Round, AnUnfinishedRoundOfAStoppedServerCountsAsLost) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "pelora-server.db").string();
    // Both handlers point to this clock, so it lives outside the inner block. It is not advanced,
    // which leaves the round unfinished when the first server goes.
    ManualServerClock clock;
    int64_t userId = 0;
    std::string token;
    {
        Database db(path);
        Store store(db, testing::catalogue());
        RequestHandler::Settings settings;
        settings.roundClock = &clock;
        RequestHandler handler(store, settings, [] { return RoomServer::kNow; });
        auto call = [&](const std::string& endpoint, const std::string& data) {
            return json::parse(
                handler
                    .handle(endpoint, "application/x-www-form-urlencoded", testing::formBody(data))
                    .body);
        };
        json guest = call("genUser.json", "{'clientVersion':7, 'platform':'ios'}");
        token = guest["userToken"]["tokenValue"];
        userId = guest["user"]["userId"];
        ASSERT_EQ(
            call("startGame.json", "{'userToken':'" + token + "', 'machineId':'2003', " +
                                       "'userId':'" + std::to_string(userId) + "'}")["success"],
            true);
    }
    // The first handler, store and database were destroyed at the end of the block above, so the
    // file is opened again as after a restart.
    Database db(path);
    Store store(db, testing::catalogue());
    RequestHandler::Settings settings;
    settings.roundClock = &clock;
    RequestHandler handler(store, settings, [] { return RoomServer::kNow; });
    // The file was new and held one start, so the round has id 1. No request has gone to the
    // second handler: building the server again must be enough to settle it.
    std::optional<Store::Round> round = store.round(1);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->isSuccess, "FAIL");
    EXPECT_EQ(round->itemStatus, "NONE");  // so it can be appealed
}

}  // namespace
}  // namespace pelora::server
