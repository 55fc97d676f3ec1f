/*
 * Checks the rules that keep play fair: a guaranteed win after enough losses, a daily spending
 * limit, results told after a lost connection, replays, reply latency and the offer to buy a
 * missed doll. Thin helpers build the requests, and play() takes a round from its start to a freed
 * machine; the tests then compare replies with the store. The test moves time itself: advance()
 * carries a round along, advanceWall() and setWall() move the date that limits, daily counts and
 * offers go by. A win rate of 0 or 1 takes chance out where the outcome matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/Admin.h"
#include "server/Reply.h"
#include "tests/server/LiveServer.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::extra;
using testing::Reader;
using testing::RoomServer;
using Player = RoomServer::Player;

// The body type passed with each form, both over the real port and straight to the handler.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Whatever is passed as more lands right behind the token, so it has to begin with a comma and
// leave the closing brace to this function. It is raw envelope text and nothing in it is escaped.
json tokenCall(RoomServer& s, const Player& p, const std::string& endpoint,
               const std::string& more = "") {
    return s.call(endpoint, "{'userToken':'" + p.token + "'" + more + "}");
}

json machineCall(RoomServer& s, const Player& p, const std::string& endpoint, int64_t machine) {
    return tokenCall(s, p, endpoint, ", 'machineId':" + std::to_string(machine));
}

// The reply carries two things that are counted differently: winGauge, the asking player's losses
// on the doll, and todayRounds with todayWins, which count all players on this one machine.
json gauge(RoomServer& s, const Player& p, int64_t machine) {
    return machineCall(s, p, "queryWinGauge.json", machine);
}

// A round to its result with the claw dropped at once; the machine is freed after it.
// Returns the round's id.
int64_t play(RoomServer& s, const Player& p, int64_t machine) {
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. After a refused start the remaining calls still run.
    json started = s.start(p, machine);
    EXPECT_EQ(started["success"], true) << started;
    s.command(p, machine, "CATCH");
    // The claw needs three seconds from the drop to the result, the 3000 ms a replay reports as
    // dropTime. With less, the round would still be open and not yet the last played one.
    s.advance(3);
    s.leaveQueue(p, machine);
    std::optional<Store::Round> round = s.store().lastPlayedRound(p.userId, machine);
    // Gives 0 when the player has no finished round on this machine. A test that looks the round
    // up afterwards then fails there.
    return round ? round->roundId : 0;
}

// An appeal is an accusation whose foreignId is the round's id and whose foreignType is APPEAL. It
// only opens the case; the settle-appeal command decides it.
json appeal(RoomServer& s, const Player& p, int64_t roundId) {
    return tokenCall(s, p, "addAccusation.json",
                     ", 'foreignId':" + std::to_string(roundId) +
                         ", 'foreignType':'APPEAL', 'accType':1, 'accusationReason':'爪子没力'");
}

struct AdminRun {
    int status;
    std::string out, err;
};

// Passes the server's simulated time, not a fixed one, so a settlement is dated on the same clock
// as the round it settles, even after a test has moved the date.
AdminRun admin(RoomServer& s, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = Admin::run(s.store(), args, Reply::timeText(s.wall()), out, err);
    return {status, out.str(), err.str()};
}

// True only for a refusal that contains the text. A successful reply gives false whatever it says,
// so a test cannot pass on a matching word in the wrong kind of reply.
bool says(const json& reply, const std::string& text) {
    return reply["success"] == false && testing::whyRefused(reply).find(text) != std::string::npos;
}

// --- The guarantee and the machine's day ---

TEST(WinGauge, TheRoundAfterGuaranteeAtLossesWinsOnAnyOfTheDollsMachinesAndResetsIt) {
    // At win rate 0 a win can come from the guarantee alone. The change to the catalogue sets it
    // to 3 losses for doll 13, the one in both panda machines.
    RoomServer server(
        {.winRate = 0,
         .startCoins = 1000,
         .catalogueChanges = "UPDATE demo_doll SET guarantee_at = 3 WHERE biz_id = 13;"});
    Player a = server.guest();
    Player b = server.guest();
    struct Step {
        const Player* who;
        int64_t machine;
        const char* isSuccess;
        int64_t aLosses, bLosses;  // the gauges after the round
    };
    // A's losses grow on either panda machine: 1, 2, then 3 after B's round in between, which
    // counts for B alone. With 3 losses standing, A's next round is the guaranteed one: it wins
    // and sets the gauge to 0, and the round after it starts again at 1.
    const std::vector<Step> steps = {
        {&a, RoomServer::kPandaA, "FAIL", 1, 0},
        {&a, RoomServer::kPandaB, "FAIL", 2, 0},
        {&b, RoomServer::kPandaA, "FAIL", 2, 1},  // another player's loss is theirs
        {&a, RoomServer::kPandaA, "FAIL", 3, 1},
        {&a, RoomServer::kPandaB, "SUCCESS", 0, 1},  // the fourth wins at win rate 0
        {&a, RoomServer::kPandaA, "FAIL", 1, 1},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("round " + std::to_string(i + 1));
        const int64_t id = play(server, *step.who, step.machine);
        EXPECT_EQ(server.store().round(id)->isSuccess, step.isSuccess);
        // Both machines must report the same losses after each round, since the gauge belongs to
        // the player and the doll and not to the machine.
        for (int64_t machine : {RoomServer::kPandaA, RoomServer::kPandaB}) {
            json ga = gauge(server, a, machine);
            EXPECT_EQ(ga["winGauge"], (json{{"losses", step.aLosses}, {"guaranteeAt", 3}})) << ga;
            EXPECT_EQ(gauge(server, b, machine)["winGauge"]["losses"], step.bLosses);
        }
    }
    // A's last round on the second panda machine is the fifth step, the guaranteed win. The sixth
    // was played on the other machine, so it does not hide it.
    const int64_t guaranteed =
        server.store().lastPlayedRound(a.userId, RoomServer::kPandaB)->roundId;
    json replay = tokenCall(server, a, "queryRoundReplay.json",
                            ", 'actionId':" + std::to_string(guaranteed))["replay"];
    EXPECT_EQ(replay["won"], true);
    EXPECT_EQ(replay["guaranteed"], true);

    // The machines' own day: every player's finished rounds on that machine.
    json day = gauge(server, b, RoomServer::kPandaA);
    // Steps 1, 3, 4 and 6 were played here, three by A and one by B, and all were lost. B asks and
    // sees A's rounds counted too.
    EXPECT_EQ(day["todayRounds"], 4);
    EXPECT_EQ(day["todayWins"], 0);
    day = gauge(server, b, RoomServer::kPandaB);
    // Steps 2 and 5, the second of them the guaranteed win.
    EXPECT_EQ(day["todayRounds"], 2);
    EXPECT_EQ(day["todayWins"], 1);
    // A doll without a guarantee loses at win rate 0 however often it is played.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(server.store().round(play(server, a, RoomServer::kBunny))->isSuccess, "FAIL");
    }
    // Four losses are counted although guaranteeAt is 0: the gauge keeps counting, and 0 means
    // that no number of losses brings a win.
    EXPECT_EQ(gauge(server, a, RoomServer::kBunny)["winGauge"],
              (json{{"losses", 4}, {"guaranteeAt", 0}}));
    // A new local day starts the machines' counts again; the gauge carries on.
    server.advanceWall(24 * 60 * 60);
    day = gauge(server, a, RoomServer::kPandaB);
    EXPECT_EQ(day["todayRounds"], 0);
    EXPECT_EQ(day["todayWins"], 0);
    // The one loss is the sixth step's, after the win had reset the gauge.
    EXPECT_EQ(day["winGauge"]["losses"], 1);

    EXPECT_TRUE(says(gauge(server, a, 1999), "no machine with id 1999"));
    EXPECT_TRUE(says(server.call("queryWinGauge.json", "{'userToken':'nobody', 'machineId':2003}"),
                     "unknown user token"));
}

TEST(WinGauge, ARoundSettledForThePlayerOnAppealIsNeitherWonNorLost) {
    // The bunny has no guarantee in the catalogue, so it gets one of 3 here. Without it the gauge
    // would have no effect on a result, and the last round could not show what the settlements
    // did.
    RoomServer server(
        {.winRate = 0,
         .startCoins = 1000,
         .catalogueChanges = "UPDATE demo_doll SET guarantee_at = 3 WHERE biz_id = 2;"});
    Player p = server.guest();
    // Asks anew on each call, so the same expression can be compared before and after a
    // settlement.
    auto losses = [&] { return gauge(server, p, RoomServer::kBunny)["winGauge"]["losses"]; };
    play(server, p, RoomServer::kBunny);
    play(server, p, RoomServer::kBunny);
    const int64_t refunded = play(server, p, RoomServer::kBunny);
    ASSERT_EQ(appeal(server, p, refunded)["success"], true);
    EXPECT_EQ(losses(), 3);  // an appeal not yet settled changes nothing
    ASSERT_EQ(admin(server, {"settle-appeal", std::to_string(refunded), "refund"}).status, 0);
    // Three rounds lost and one refunded leaves 2, as if the refunded round had not been played.
    // The machine's count for the day drops with it.
    EXPECT_EQ(losses(), 2);
    EXPECT_EQ(gauge(server, p, RoomServer::kBunny)["todayRounds"], 2);

    // So the next round still loses; a granted appeal takes its round out the same way,
    // and the doll it grants is no win.
    const int64_t granted = play(server, p, RoomServer::kBunny);
    // Had the refunded round still counted, this one would have met 3 losses and won. It loses,
    // and its own loss brings the gauge back to 3.
    EXPECT_EQ(server.store().round(granted)->isSuccess, "FAIL");
    EXPECT_EQ(losses(), 3);
    ASSERT_EQ(appeal(server, p, granted)["success"], true);
    ASSERT_EQ(admin(server, {"settle-appeal", std::to_string(granted), "grant"}).status, 0);
    EXPECT_EQ(losses(), 2);
    json day = gauge(server, p, RoomServer::kBunny);
    // Four rounds were played here by now; the refunded and the granted one are both left out, so
    // 2 remain.
    EXPECT_EQ(day["todayRounds"], 2);
    EXPECT_EQ(day["todayWins"], 0);
    // A settlement that gives nothing keeps the loss.
    const int64_t kept = play(server, p, RoomServer::kBunny);
    // The third kind of settlement, none, closes the appeal without taking the loss away. The
    // gauge stays at 3, so the next round is the guaranteed one and wins.
    ASSERT_EQ(appeal(server, p, kept)["success"], true);
    ASSERT_EQ(admin(server, {"settle-appeal", std::to_string(kept), "none"}).status, 0);
    EXPECT_EQ(losses(), 3);
    EXPECT_EQ(server.store().round(play(server, p, RoomServer::kBunny))->isSuccess, "SUCCESS");
    EXPECT_EQ(losses(), 0);
}

// --- The spending limit ---

json setLimit(RoomServer& s, const Player& p, const std::string& limit) {
    // The limit is put into the request as it stands, without quotes, so a test can send a number,
    // a fraction or a quoted word. -1 asks for no limit.
    return tokenCall(s, p, "setSpendLimit.json", ", 'dailyLimit':" + limit);
}

json limitOf(RoomServer& s, const Player& p) {
    return tokenCall(s, p, "querySpendLimit.json");
}

// The check looks at what the start would bring the day to, not at what has been spent. Bunny
// rounds cost 15: two make exactly 30 and pass, a third would make 45.
TEST(SpendLimit, AStartThatWouldPassItIsRefusedAndCostsNothing) {
    RoomServer server({.winRate = 0, .startCoins = 1000});
    Player p = server.guest();
    ASSERT_EQ(setLimit(server, p, "30")["success"], true);
    play(server, p, RoomServer::kBunny);
    play(server, p, RoomServer::kBunny);  // 30 of 30: the limit reached, not passed
    EXPECT_EQ(limitOf(server, p)["spentToday"], 30);
    json refused = server.start(p, RoomServer::kBunny);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["resultDesc"], "今日已达到消费限额");
    EXPECT_EQ(refused["resultView"], "今日已达到消费限额");
    // 1000 less the two paid rounds. The refused start took no coins, left the machine free and,
    // as the records below show, opened no round.
    EXPECT_EQ(server.crystal(p), 970);
    EXPECT_EQ(server.status(p, RoomServer::kBunny), "FREE");
    EXPECT_EQ(
        tokenCall(server, p, "queryDollAction.json", ", 'count':20, 'pageNum':1")["userDollActions"]
            .size(),
        2u);
    // A refunded round gives its room back.
    const int64_t last = server.store().lastPlayedRound(p.userId, RoomServer::kBunny)->roundId;
    ASSERT_EQ(appeal(server, p, last)["success"], true);
    ASSERT_EQ(admin(server, {"settle-appeal", std::to_string(last), "refund"}).status, 0);
    // The refund takes 15 off the day's 30, so one more bunny fits again and brings the day back
    // to exactly 30.
    EXPECT_EQ(limitOf(server, p)["spentToday"], 15);
    EXPECT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
}

TEST(SpendLimit, StartsAtOnceOnSeveralMachinesPassItTogetherNever) {
    // The bunny 15, the duck 10, the chick 10, the cat 25: a limit of 30 has room for
    // some, and however the starts interleave, what they take stays within it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new server for each attempt, so no round or spending carries over. With 1000 coins the
        // balance could pay for all four machines, and only the limit can refuse.
        RoomServer server({.startCoins = 1000});
        Player p = server.guest();
        ASSERT_EQ(setLimit(server, p, "30")["success"], true);
        const std::vector<int64_t> machines = {RoomServer::kBunny, RoomServer::kDuck,
                                               RoomServer::kChick, int64_t{2006}};
        // The starts leave together, so they reach the server as nearly at once as threads
        // can.
        std::latch ready(static_cast<std::ptrdiff_t>(machines.size()));
        std::vector<std::thread> threads;
        for (int64_t machine : machines) {
            // The machine is captured by value because the loop's variable is gone before the
            // thread is done with it. The latch lets no start go before all four threads have
            // arrived.
            threads.emplace_back([&server, &p, &ready, machine] {
                ready.arrive_and_wait();
                server.start(p, machine);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        // The sums that can come out are 20 and 25: the duck with the chick, the bunny with one of
        // them, or the cat alone. A limit checked apart from the payment could let two starts
        // through on the same old total, such as the bunny and the cat for 40.
        const int64_t spent = 1000 - server.crystal(p);
        EXPECT_LE(spent, 30);
        EXPECT_GE(spent, 20);  // whatever comes first, the duck and the chick fit beside it
        // The total reported for the day must match the coins that really left the balance.
        EXPECT_EQ(limitOf(server, p)["spentToday"], spent);
    }
}

TEST(SpendLimit, LoweringHoldsAtOnceAndRaisingOrRemovingAfterADay) {
    RoomServer server;
    Player p = server.guest();
    const std::time_t start = server.wall();
    const std::time_t day = 24 * 60 * 60;
    // One request and the state expected after it. The advances add up from row to row, while
    // pendingAt counts from the start of the test.
    struct Step {
        std::time_t advance;  // before the request
        std::string asked;    // empty: only query
        int64_t inForce;
        std::optional<int64_t> pending;
        std::time_t pendingAt;  // from the test's start
    };
    // The raise to 500 is asked at 3600 s and replaces the waiting 1000, so its day runs from its
    // own request. The removal asked at the same moment is due at 3600 s plus a day: one second
    // before that, 50 still holds; at that second it ends. The last raise follows the same rule
    // and is due a day later again.
    const std::vector<Step> steps = {
        {0, "", -1, std::nullopt, 0},
        {0, "300", 300, std::nullopt, 0},  // one where there was none holds at once
        {0, "100", 100, std::nullopt, 0},
        {0, "1000", 100, 1000, day},
        {3600, "500", 100, 500, 3600 + day},  // a new raise waits its own day
        {0, "50", 50, std::nullopt, 0},       // a lowering ends the waiting raise
        {0, "-1", 50, -1, 3600 + day},
        {0, "50", 50, std::nullopt, 0},  // asking for the limit in force withdraws it
        {0, "-1", 50, -1, 3600 + day},
        {day - 1, "", 50, -1, 3600 + day},
        {1, "", -1, std::nullopt, 0},
        {0, "200", 200, std::nullopt, 0},
        {0, "400", 200, 400, 3600 + 2 * day},
        {day, "", 400, std::nullopt, 0},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " asks '" + step.asked + "'");
        // The clock moves before the request, so a row shows what the server answers at its new
        // time. No other call is needed for a waiting change to take hold.
        server.advanceWall(step.advance);
        json reply = step.asked.empty() ? limitOf(server, p) : setLimit(server, p, step.asked);
        ASSERT_EQ(reply["success"], true) << reply;
        EXPECT_EQ(reply["dailyLimit"], step.inForce);
        if (step.pending) {
            EXPECT_EQ(reply["pendingLimit"], *step.pending);
            EXPECT_EQ(reply["pendingAt"], Reply::timeText(start + step.pendingAt));
        } else {
            // With nothing waiting, both members are null: a reader need not compare dates to
            // know.
            EXPECT_TRUE(reply["pendingLimit"].is_null()) << reply;
            EXPECT_TRUE(reply["pendingAt"].is_null()) << reply;
        }
        EXPECT_EQ(reply["spentToday"], 0);
    }
    // -1 is the only value below 1 that is accepted, so -2 must fail along with 0. The others are
    // one above the largest limit, a word and a fraction.
    for (const char* bad : {"0", "-2", "100000001", "'many'", "1.5"}) {
        SCOPED_TRACE(bad);
        json reply = setLimit(server, p, bad);
        EXPECT_EQ(reply["success"], false);
        EXPECT_NE(reply["resultDesc"].get<std::string>().find("dailyLimit"), std::string::npos)
            << reply;
    }
    EXPECT_TRUE(says(tokenCall(server, p, "setSpendLimit.json"), "missing field 'dailyLimit'"));
    // After all the refused requests the limit is still the 400 of the last step.
    EXPECT_EQ(limitOf(server, p)["dailyLimit"], 400);
}

// Turns a local date and time into a time value. std::tm counts years from 1900 and months from 0,
// and tm_isdst of -1 leaves it to mktime to find out whether summer time applies, so the result is
// right in any zone the test runs in.
std::time_t localTime(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(SpendLimit, TodayIsTheServersLocalDate) {
    RoomServer server({.winRate = 0, .startCoins = 1000});
    // Two minutes before midnight. The single bunny round uses up the limit of 15, so the second
    // start is refused on this date.
    server.setWall(localTime(2026, 3, 10, 23, 58));
    Player p = server.guest();
    ASSERT_EQ(setLimit(server, p, "15")["success"], true);
    play(server, p, RoomServer::kBunny);
    EXPECT_EQ(server.start(p, RoomServer::kBunny)["resultDesc"], "今日已达到消费限额");
    // Only two minutes later, but a new date: the spending is back at 0. Were it counted over the
    // last 24 hours, the first round would still fill the limit.
    server.setWall(localTime(2026, 3, 11, 0, 0));
    EXPECT_EQ(limitOf(server, p)["spentToday"], 0);
    EXPECT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    EXPECT_EQ(limitOf(server, p)["spentToday"], 15);
}

// --- Results a lost connection kept from the player ---

json lastRound(RoomServer& s, const Player& p) {
    // Asking changes the state: a round that is told here counts as told, and the next call gives
    // null. A test has to keep the answer and cannot ask twice for the same round.
    json reply = tokenCall(s, p, "queryLastRound.json");
    EXPECT_EQ(reply["success"], true) << reply;
    return reply["lastRound"];
}

TEST(LostConnection, ARoundTheAppNeverDropsEndsAtTheLimitAndIsToldOnce) {
    RoomServer server({.winRate = 0});
    Player p = server.guest();
    // The app joins the room before the round and then falls silent. The reader is kept for the
    // end, where it shows that a late read does not bring the result up again.
    Reader reader(server, p, RoomServer::kBunny);
    ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    // The app is gone: no command, no read.
    server.advance(39.9);
    EXPECT_TRUE(lastRound(server, p).is_null());  // still being played
    // Completes the 40 seconds after which the server drops the claw itself, then adds the 3
    // seconds the drop takes.
    server.advance(0.1 + 3);
    std::optional<Store::Round> round =
        server.store().lastPlayedRound(p.userId, RoomServer::kBunny);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->isSuccess, "FAIL");
    EXPECT_EQ(round->itemStatus, "NONE");
    json replay = tokenCall(server, p, "queryRoundReplay.json",
                            ", 'actionId':" + std::to_string(round->roundId))["replay"];
    // The replay tells the server's drop from a player's and puts it at 40 s exactly, however late
    // the result is asked for.
    EXPECT_EQ(replay["drop"]["by"], "SERVER");
    EXPECT_EQ(replay["drop"]["t"], 40'000);

    EXPECT_EQ(lastRound(server, p), (json{{"actionId", round->roundId},
                                          {"dollId", 2},
                                          {"dollName", "奶糖兔兔"},
                                          {"machineId", RoomServer::kBunny},
                                          {"isSuccess", "FAIL"},
                                          {"time", round->gmtCreate}}));
    // The answer above was the one telling; the round is not offered again.
    EXPECT_TRUE(lastRound(server, p).is_null());
    // Reading the stream now is too late to count: it was told already.
    reader.read();
    reader.read();
    EXPECT_TRUE(lastRound(server, p).is_null());
}

TEST(LostConnection, OnlyAResultTheStreamAcknowledgedCountsAsDelivered) {
    // The told member says whether queryLastRound must still report the round after what the
    // connection did with the result.
    struct Case {
        std::string what;
        bool joins;  // before the round
        std::function<void(RoomServer&, const Player&, Reader*)> afterResult;
        bool told;
    };
    // Handing a result out is not enough, because the reply may get lost. It counts as delivered
    // when the next read asks for what follows it, or when the player leaves the room in order.
    // Reading another machine's stream, or joining after the result and reading on from there,
    // proves nothing about this one.
    const std::vector<Case> cases = {
        {"never read", true, [](RoomServer&, const Player&, Reader*) {}, true},
        {"handed out, the reply lost", true,
         [](RoomServer&, const Player&, Reader* r) { r->read(); }, true},
        {"handed out and acknowledged by the next read", true,
         [](RoomServer&, const Player&, Reader* r) {
             r->read();
             r->read();
         },
         false},
        {"handed out, then left in order", true,
         [](RoomServer& s, const Player& p, Reader* r) {
             r->read();
             s.room("leave", {{"machineId", "2003"}, {"userToken", p.token}});
         },
         false},
        {"joined after the result, reading past it", false,
         [](RoomServer& s, const Player& p, Reader*) {
             Reader late(s, p, RoomServer::kBunny);
             late.read();
             late.read();
         },
         true},
        {"read on another machine", true,
         [](RoomServer& s, const Player& p, Reader*) {
             Reader elsewhere(s, p, RoomServer::kBear);
             elsewhere.read();
             elsewhere.read();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoomServer server({.winRate = 0});
        Player p = server.guest();
        // Held as optional because a Reader joins the room when it is made. For the case that
        // joins late, there must be no reader before the round.
        std::optional<Reader> reader;
        if (c.joins) {
            reader.emplace(server, p, RoomServer::kBunny);
        }
        ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
        server.command(p, RoomServer::kBunny, "CATCH");
        server.advance(3);
        // The pointer is null in the case that joins late, whose function does not touch it.
        c.afterResult(server, p, reader ? &*reader : nullptr);
        json told = lastRound(server, p);
        EXPECT_EQ(!told.is_null(), c.told) << told;
        // Either way there is nothing left to tell: the round was delivered by the stream, or it
        // was told by the line above.
        EXPECT_TRUE(lastRound(server, p).is_null());
    }
}

TEST(LostConnection, OnlyTheNewestUntoldRoundIsToldAndOnlyToItsPlayer) {
    RoomServer server({.winRate = 0, .startCoins = 1000});
    Player p = server.guest();
    Player other = server.guest();
    play(server, p, RoomServer::kBunny);
    // Two rounds end without their results being read. Telling the duck's, the newer one, settles
    // the bunny's too, so the next question gives null and does not step back to it.
    const int64_t newest = play(server, p, RoomServer::kDuck);
    EXPECT_TRUE(lastRound(server, other).is_null());
    EXPECT_EQ(lastRound(server, p)["actionId"], newest);
    EXPECT_TRUE(lastRound(server, p).is_null());  // the older one is stale news
}

TEST(LostConnection, AStreamResumedAfterACutGetsEveryMessageOnceInOrder) {
    RoomServer server({.winRate = 0});
    Player p = server.guest();
    Player other = server.guest();
    // The same player's stream read without a cut, to compare with at the end.
    Reader whole(server, p, RoomServer::kBunny);
    // Polling starts where the uncut reader stands, so both streams cover the same messages and
    // can be compared one by one at the end.
    int64_t after = whole.after();
    std::vector<json> seen;
    // Reads from a given place without moving it, so the same place can be read twice. A truncated
    // reply would mean that messages were dropped, and the comparison below would be worthless.
    auto poll = [&](int64_t from) {
        json reply = server.poll(p, RoomServer::kBunny, from);
        EXPECT_EQ(reply["success"], true) << reply;
        EXPECT_FALSE(reply.contains("truncated"));
        return reply;
    };
    // Accepts a reply: stores its messages and moves the place on to the head it names. A reply
    // that is not passed to take() counts as lost on the way.
    auto take = [&](const json& reply) {
        for (const json& entry : reply["messages"]) {
            seen.push_back(entry);
        }
        after = reply["head"];
    };
    // The other player's joining is the first message and the chat line below it the second.
    Reader theirs(server, other, RoomServer::kBunny);
    server.room("chat", {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", "嗨"}});
    take(poll(after));
    ASSERT_EQ(seen.size(), 2u);

    // The cut: a whole round and the room's talk happen while nothing is read.
    ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    // The move leaves no message in the stream, as the list of types at the end shows; the drop
    // leads to the two result messages.
    server.command(p, RoomServer::kBunny, "LEFT");
    server.command(p, RoomServer::kBunny, "CATCH");
    server.advance(3);
    for (const char* line : {"一", "二", "三"}) {
        server.room("chat",
                    {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", line}});
    }
    server.leaveQueue(p, RoomServer::kBunny);
    // The first read after it is lost on the way; reading again from the same place
    // gives the same messages, and the one after that nothing more.
    json lost = poll(after);
    // A poll takes nothing away: the messages stay until a later place is asked for, which is what
    // makes a lost reply harmless.
    json again = poll(after);
    EXPECT_EQ(again["messages"], lost["messages"]);
    take(again);
    EXPECT_TRUE(poll(after)["messages"].empty());
    // The result counts as delivered: the stream asked for what came after it.
    EXPECT_TRUE(lastRound(server, p).is_null());

    std::vector<json> expected;
    for (const json& m : whole.read()) {
        expected.push_back(m);
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        // The uncut reader gives bare messages, the poll wraps each in an entry with its number.
        // The numbers must rise by exactly one, so that a gap would mean a message lost and a
        // repeat one given twice.
        EXPECT_EQ(seen[i]["message"], expected[i]);
        if (i > 0) {
            EXPECT_EQ(seen[i]["seq"].get<int64_t>(), seen[i - 1]["seq"].get<int64_t>() + 1)
                << "messages for this reader are numbered one by one";
        }
    }
    std::vector<std::string> types;
    for (const json& entry : seen) {
        types.push_back(entry["message"]["messageType"]);
    }
    // The whole stretch in order: the joining and the first chat, then, during the cut, the
    // start's queue update, the two result messages, three chat lines and the queue update for
    // leaving.
    EXPECT_EQ(types,
              (std::vector<std::string>{"PLAYER_JOIN_ROOM", "PLAYER_CHAT", "UPDATE_PLAY_QUEUE",
                                        "PLAY_RESULT", "PLAYER_CATCH_RESULT", "PLAYER_CHAT",
                                        "PLAYER_CHAT", "PLAYER_CHAT", "UPDATE_PLAY_QUEUE"}));
}

// --- Replays ---

json replayOf(RoomServer& s, const Player& p, int64_t roundId) {
    return tokenCall(s, p, "queryRoundReplay.json", ", 'actionId':" + std::to_string(roundId));
}

TEST(Replay, ARoundsCommandsComeBackWithTheirTimesAndDrawTheLivePath) {
    RoomServer server({.winRate = 1});
    Player p = server.guest();
    // Taken before the start, to compare the replay's prizes and the claw's first position with
    // what the room showed.
    const json before = server.state(RoomServer::kBear);
    ASSERT_EQ(server.start(p, RoomServer::kBear)["success"], true);
    struct Move {
        double wait;  // seconds before the command
        const char* word;
    };
    // Added up, the waits put the commands at 2500, 2800, 3000, 4000, 4000, 4700, 4800, 4900 and
    // 5300 ms. The two at 4000 check that commands of the same moment are both kept, in order.
    const std::vector<Move> moves = {{2.5, "RIGHT"}, {0.3, "RIGHT"}, {0.2, "BACK"},
                                     {1.0, "LEFT"},  {0.0, "LEFT"},  {0.7, "FRONT"},
                                     {0.1, "FRONT"}, {0.1, "FRONT"}, {0.4, "BACK"}};
    json expected = json::array();
    std::vector<std::pair<double, double>> live;
    long long t = 0;
    for (const Move& m : moves) {
        server.advance(m.wait);
        // Rounded, not cut off: a wait such as 0.3 s has no exact binary form, and truncation
        // could lose a millisecond that would then be carried through all later times.
        t += std::llround(m.wait * 1000);
        ASSERT_EQ(server.command(p, RoomServer::kBear, m.word)["success"], true);
        const json claw = server.state(RoomServer::kBear)["claw"];
        live.emplace_back(claw["x"].get<double>(), claw["y"].get<double>());
        // Each command keeps where the live view showed the claw after it.
        expected.push_back(json::array({t, m.word, claw["x"], claw["y"]}));
    }
    server.advance(0.5);
    ASSERT_EQ(server.command(p, RoomServer::kBear, "CATCH")["success"], true);
    // The list of expected commands does not hold this one, so a replay that recorded it would
    // fail the comparison.
    server.command(p, RoomServer::kBear, "RIGHT");  // after the drop: answered, not played
    server.advance(3);
    const int64_t id = server.store().lastPlayedRound(p.userId, RoomServer::kBear)->roundId;

    json reply = replayOf(server, p, id);
    ASSERT_EQ(reply["success"], true) << reply;
    const json& replay = reply["replay"];
    EXPECT_EQ(replay["actionId"], id);
    EXPECT_EQ(replay["machineId"], RoomServer::kBear);
    EXPECT_EQ(replay["dollId"], 1);
    EXPECT_EQ(replay["dollName"], "蜂蜜小熊");
    EXPECT_EQ(replay["isSuccess"], "SUCCESS");
    // One comparison covers times, words, positions and order, as json arrays are equal only
    // element by element.
    EXPECT_EQ(replay["commands"], expected);
    EXPECT_EQ(replay["prizes"], before["prizes"]);
    EXPECT_EQ(replay["drop"]["by"], "PLAYER");
    // The last command came at 5300 ms and the drop half a second later, at 5800.
    EXPECT_EQ(replay["drop"]["t"], t + 500);
    EXPECT_EQ(replay["won"], true);
    EXPECT_EQ(replay["guaranteed"], false);
    EXPECT_GE(replay["prize"].get<int64_t>(), 0);
    EXPECT_FALSE(replay.contains("commandsCut"));
    EXPECT_EQ(replay["dropTime"], 3000);
    EXPECT_EQ(replay["dropDown"], 1200);
    EXPECT_EQ(replay["dropGrab"], 300);

    // A viewer stepping the claw from the start by the commands stands where the live
    // view showed it after each one, and where it dropped.
    double x = replay["start"]["x"], y = replay["start"]["y"];
    const double step = replay["step"];
    // Positions are compared exactly and not within a tolerance, here and in the loop. A viewer
    // that repeats the same additions must get the same doubles.
    EXPECT_EQ(x, before["claw"]["x"].get<double>());
    EXPECT_EQ(y, before["claw"]["y"].get<double>());
    for (size_t i = 0; i < replay["commands"].size(); ++i) {
        const std::string word = replay["commands"][i][1];
        // Clamped after each step and not once at the end. At an edge that matters: a step beyond
        // 1 is lost, and the next one back starts from 1.
        x = std::clamp(x + (word == "RIGHT" ? step : word == "LEFT" ? -step : 0), 0.0, 1.0);
        y = std::clamp(y + (word == "BACK" ? step : word == "FRONT" ? -step : 0), 0.0, 1.0);
        EXPECT_EQ(x, live[i].first) << i;
        EXPECT_EQ(y, live[i].second) << i;
    }
    EXPECT_EQ(replay["drop"]["x"].get<double>(), x);
    EXPECT_EQ(replay["drop"]["y"].get<double>(), y);
}

TEST(Replay, OnlyThePlayersOwnFinishedRoundsWithAReplayAreShown) {
    RoomServer server({.winRate = 0});
    Player p = server.guest();
    Player other = server.guest();
    const int64_t played = play(server, p, RoomServer::kBunny);
    // A round recorded before replays were kept.
    const int64_t old = server.store().openRound(
        p.userId, *server.store().roomMachine(RoomServer::kBear), 20, "2026-01-01 10:00:00");
    // Opened and closed straight through the store, so the round is finished but has no commands,
    // claw or drop recorded for a replay.
    server.store().closeRound(old, false, "2026-01-01 10:00:00");
    ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    // The round just started takes the id after the old one. Its id is worked out because a
    // running round is not among the last played ones.
    const int64_t running = old + 1;
    struct Case {
        const Player* who;
        int64_t round;
        std::string says;  // empty: shown
    };
    // Another player's round gets the same answer as one that does not exist, apart from the
    // number, so the reply does not reveal that the round is there.
    for (const Case& c : std::vector<Case>{
             {&p, played, ""},
             {&other, played, "no round " + std::to_string(played) + " of yours"},
             {&p, 999, "no round 999 of yours"},
             {&p, old, "该局没有回放"},
             {&p, running, "still being played"},
         }) {
        SCOPED_TRACE(std::to_string(c.round) + " " + c.says);
        json reply = replayOf(server, *c.who, c.round);
        if (c.says.empty()) {
            EXPECT_EQ(reply["success"], true) << reply;
        } else {
            EXPECT_TRUE(says(reply, c.says)) << reply;
        }
    }
    EXPECT_EQ(replayOf(server, p, old)["resultDesc"], "该局没有回放");
    // The catch records say which rounds have one, so the app offers only those.
    const json records = tokenCall(server, p, "queryDollAction.json", ", 'count':20, 'pageNum':1");
    std::map<int64_t, bool> listed;
    for (const json& r : records["userDollActions"]) {
        listed[r["id"].get<int64_t>()] = r["hasReplay"].get<bool>();
    }
    // Comparing the whole map also shows that the running round is not listed at all.
    EXPECT_EQ(listed, (std::map<int64_t, bool>{{played, true}, {old, false}}));
}

TEST(Replay, AnAppealShowsItsRoundsReplayToWhoeverSettlesIt) {
    RoomServer server({.winRate = 0});
    Player p = server.guest();
    ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    server.advance(2.5);
    server.command(p, RoomServer::kBunny, "RIGHT");
    server.advance(1.25);
    server.command(p, RoomServer::kBunny, "BACK");
    server.advance(1);
    server.command(p, RoomServer::kBunny, "CATCH");
    server.advance(3);
    const int64_t id = server.store().lastPlayedRound(p.userId, RoomServer::kBunny)->roundId;
    // The round is there, but nobody has appealed it, so the command is understood and refused
    // with status 1.
    EXPECT_EQ(admin(server, {"show-appeal", std::to_string(id)}).status, 1);  // none yet
    ASSERT_EQ(tokenCall(server, p, "addAccusation.json",
                        ", 'foreignId':" + std::to_string(id) +
                            ", 'foreignType':'APPEAL', 'accType':2, 'userPhone':13800000000,"
                            " 'accusationReason':'差一点就抓到了'")["success"],
              true);

    AdminRun shown = admin(server, {"show-appeal", std::to_string(id)});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The times are the waits added up: 2.5 s, then 1.25 more makes 3.75, and one more second puts
    // the drop at 4.75. The plain texts are wrapped in std::string because a braced list in a loop
    // needs one common type.
    for (const std::string& line :
         {"of record " + std::to_string(id) + " by user " + std::to_string(p.userId),
          std::string("accType 2, phone 13800000000"), std::string("reason: 差一点就抓到了"),
          std::string("FAIL, APPEALING"), std::string("replay of 奶糖兔兔: 2 commands"),
          std::string("dropped by the player at +4.750 s"), std::string("lost\n"),
          std::string("  +2.500 s RIGHT\n  +3.750 s BACK\n"), std::string("replay JSON: {")}) {
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
    }
    // The JSON line is the replay the player's own endpoint gives.
    const std::string marker = "replay JSON: ";
    const size_t at = shown.out.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Parses from the marker to the end of the output. The JSON has to be the last thing printed,
    // since the parser accepts nothing but white space after it.
    json printed = json::parse(shown.out.substr(at + marker.size()));
    json served = replayOf(server, p, id)["replay"];
    for (const char* member : {"commands", "drop", "prizes", "won", "machineId", "dollId"}) {
        EXPECT_EQ(printed[member], served[member]) << member;
    }
    // Status 2 for a missing or unreadable id, 1 for a well-formed one without an appeal.
    EXPECT_EQ(admin(server, {"show-appeal"}).status, 2);
    EXPECT_EQ(admin(server, {"show-appeal", "x"}).status, 2);
    EXPECT_EQ(admin(server, {"show-appeal", "999"}).status, 1);
}

// --- Lag ---

TEST(Latency, EveryReplyOfTheEndpointsAndTheRoomChannelTakesAtLeastTheLatency) {
    HttpServer::Settings settings;
    settings.latency = std::chrono::milliseconds(250);
    // A server listening on a real port, unlike RoomServer: the delay is measured as a client sees
    // it.
    testing::LiveServer server(settings);
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5);
    struct Case {
        std::string path, body;
    };
    // One path of each group: an app endpoint, the room channel and the sandbox. The order named
    // in the last one does not exist, yet its reply is still a 200 and has to wait as long as the
    // others.
    for (const Case& c : std::vector<Case>{
             {"/getSystemConfig.json",
              testing::formBody("{'configType':'MobileConfig', 'configId':''}")},
             {"/room/state", "machineId=2001"},
             {"/sandbox/confirm", "orderId=none"},
         }) {
        SCOPED_TRACE(c.path);
        // The steady clock does not jump when the system time is set, so the measured time is the
        // time that passed.
        const auto begun = std::chrono::steady_clock::now();
        auto res = client.Post(c.path, c.body, kForm);
        const auto took = std::chrono::steady_clock::now() - begun;
        // An httplib result is empty when the request failed, so it has to be checked before the
        // status is read through it.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_GE(took, std::chrono::milliseconds(250));
    }
}

// --- The consolation offer ---

json consolation(RoomServer& s, const Player& p, int64_t machine) {
    return machineCall(s, p, "queryConsolation.json", machine);
}

// Opens an order for the consolation doll. The endpoint and the type go together for each payment
// kit. The price travels as text, and no machine or round is named, so the server has to find the
// offer from the player alone.
json order(RoomServer& s, const Player& p, const std::string& endpoint, const std::string& type,
           const std::string& price) {
    return s.call(endpoint, "{'userToken':'" + p.token + "', 'userId':'" +
                                std::to_string(p.userId) + "', 'price':'" + price +
                                "', 'productId':'CONSOLATION', 'type':'" + type + "'}");
}

json alipay(RoomServer& s, const Player& p, const std::string& price) {
    return order(s, p, "queryAlipayOrderInfo.json", "ALICRYSTAL", price);
}

// Confirms an order as its buyer does: with the order reply's payment secret.
json confirm(RoomServer& s, const json& order) {
    // Calls the handler directly with a form body. If the order was refused and lacks a member, an
    // empty value is sent, so the result is a refused payment and not an exception here.
    return json::parse(s.handler()
                           .confirmOrder(kForm, "orderId=" + order.value("orderId", "") +
                                                    "&paySecret=" + order.value("paySecret", ""))
                           .body);
}

// Only rounds and dolls recorded as SUCCESS. A consolation doll that was bought shows up here as
// well, which is how the tests count deliveries.
std::vector<json> wonRecords(RoomServer& s, const Player& p) {
    json reply = tokenCall(s, p, "queryDollAction.json",
                           ", 'count':20, 'pageNum':1, 'actionResult':'SUCCESS'");
    return reply["userDollActions"].get<std::vector<json>>();
}

TEST(Consolation, ALostRoundOffersItsDollOnceAtItsPriceAndThenCannotBeAppealed) {
    RoomServer server({.winRate = 0, .startCoins = 1000});
    Player p = server.guest();
    Reader reader(server, p, RoomServer::kBear);
    // The reader joined before this round, so its first message is the queue update of the start
    // and its second the result.
    const int64_t lost = play(server, p, RoomServer::kBear);
    const std::vector<json> got = reader.read();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1]["messageType"], "PLAY_RESULT");
    EXPECT_EQ(extra(got[1]), (json{{"playResult", "F"}, {"saleQualify", 1}}));

    json offer = consolation(server, p, RoomServer::kBear);
    ASSERT_EQ(offer["success"], true) << offer;
    // The catalogue holds the bear's price as 1990 cents and the offer writes it as 19.90. The
    // offer ends 600 seconds after the round.
    EXPECT_EQ(offer["consolation"], (json{{"actionId", lost},
                                          {"dollId", 1},
                                          {"dollName", "蜂蜜小熊"},
                                          {"price", "19.90"},
                                          {"productId", "CONSOLATION"},
                                          {"expiresAt", Reply::timeText(server.wall() + 600)}}));
    EXPECT_TRUE(says(alipay(server, p, "9.9"), "价格不符"));
    // 19.9 is accepted as the same amount as 19.90, and the order answers with two decimals. So
    // prices are compared by value and not as text.
    json first = alipay(server, p, "19.9");
    ASSERT_EQ(first["success"], true) << first;
    EXPECT_EQ(first["price"], "19.90");
    EXPECT_EQ(first["subject"], "安慰奖");
    EXPECT_EQ(first["coins"], 0);
    // A second order opened before the first is paid (a retried sheet, the other kit).
    json second = order(server, p, "queryWepayOrderInfo.json", "WECRYSTAL", "19.90");
    ASSERT_EQ(second["success"], true) << second;

    // Taken after the lost round was paid, to show below that buying the doll neither adds nor
    // takes coins.
    const int64_t coins = server.crystal(p);
    json paid = confirm(server, first);
    EXPECT_EQ(paid["success"], true) << paid;
    EXPECT_EQ(paid["coins"], 0);
    // Confirming the same order again succeeds without a second delivery, as the single record
    // below shows. The other order for the same offer is refused.
    EXPECT_EQ(confirm(server, first)["success"], true);                // confirmed twice
    EXPECT_TRUE(says(confirm(server, second), "安慰奖已经领取过了"));  // paid twice
    std::vector<json> won = wonRecords(server, p);
    ASSERT_EQ(won.size(), 1u);
    EXPECT_EQ(won[0]["itemId"], 1);
    EXPECT_EQ(won[0]["itemStatus"], "HOLDING");
    // The doll comes with a record of its own. The lost round keeps its id and stays a FAIL.
    EXPECT_NE(won[0]["id"], lost);
    EXPECT_EQ(won[0]["hasReplay"], false);  // bought, never played
    EXPECT_EQ(server.crystal(p), coins);
    EXPECT_EQ(server.store().round(lost)->isSuccess, "FAIL");

    EXPECT_TRUE(says(consolation(server, p, RoomServer::kBear), "安慰奖已经领取过了"));
    EXPECT_TRUE(says(alipay(server, p, "19.90"), "没有可以领取的安慰奖"));
    // The purchase settles the lost round: it can no longer be appealed, so one loss cannot bring
    // both a doll and a refund.
    json refused = appeal(server, p, lost);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["resultDesc"], "该局已领取安慰奖，不能申诉");
    // The doll bought is no win: the gauge still counts the loss.
    EXPECT_EQ(gauge(server, p, RoomServer::kBear)["winGauge"]["losses"], 1);
    EXPECT_EQ(gauge(server, p, RoomServer::kBear)["todayWins"], 0);
    // This read asks for what follows the result and so acknowledges it. What is left to check is
    // that the bought record, a SUCCESS that was not played, is not told as a round.
    reader.read();                                // the lost round's result acknowledged
    EXPECT_TRUE(lastRound(server, p).is_null());  // bought, not played
}

TEST(Consolation, RefusedWhenThereIsNoOfferStandingWithTheReason) {
    struct Case {
        std::string what;
        double winRate;
        std::function<void(RoomServer&, const Player&)> before;
        std::string says;
        // Set by the one case that asks about another machine; the others keep the bear, which has
        // a price.
        int64_t machine = RoomServer::kBear;  // asked about
    };
    const std::vector<Case> cases = {
        {"no round on the machine", 0, [](RoomServer&, const Player&) {}, "没有可以领取的安慰奖"},
        {"the last round won", 1,
         [](RoomServer& s, const Player& p) { play(s, p, RoomServer::kBear); }, "上一局已经抓中了"},
        {"a doll without a price", 0,
         [](RoomServer& s, const Player& p) { play(s, p, RoomServer::kBunny); }, "offers none",
         RoomServer::kBunny},
        {"ten minutes after the round", 0,
         [](RoomServer& s, const Player& p) {
             play(s, p, RoomServer::kBear);
             s.advanceWall(599);
             // The offer stands at 599 seconds and is gone at 600, so the moment named by
             // expiresAt is already too late.
             EXPECT_EQ(consolation(s, p, RoomServer::kBear)["success"], true);
             s.advanceWall(1);
         },
         "安慰奖已过期"},
        {"another round finished since", 0,
         [](RoomServer& s, const Player& p) {
             play(s, p, RoomServer::kBear);
             play(s, p, RoomServer::kBunny);
         },
         "finished another round since"},
        {"the round under appeal", 0,
         [](RoomServer& s, const Player& p) {
             const int64_t lost = play(s, p, RoomServer::kBear);
             EXPECT_EQ(appeal(s, p, lost)["success"], true);
         },
         "该局已申诉"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoomServer server({.winRate = c.winRate, .startCoins = 1000});
        Player p = server.guest();
        c.before(server, p);
        json reply = consolation(server, p, c.machine);
        EXPECT_TRUE(says(reply, c.says)) << reply;
        // With no offer standing, there is nothing to order either.
        json ordered = alipay(server, p, "19.90");
        // An order names no machine, so it is refused for lack of an offer in each of these cases,
        // including the one where a different machine was asked about.
        EXPECT_EQ(ordered["success"], false) << ordered;
    }
}

TEST(Consolation, AnOrderOpenedInTimeIsHonouredButAnAppealInBetweenClosesIt) {
    RoomServer server({.winRate = 0, .startCoins = 1000});
    Player p = server.guest();
    play(server, p, RoomServer::kBear);
    json late = alipay(server, p, "19.90");
    // The order is opened while the offer stands. That moment decides, and not the later payment.
    ASSERT_EQ(late["success"], true);
    // Paid after the ten minutes and after another round: the price was agreed in time.
    server.advanceWall(3600);
    play(server, p, RoomServer::kBunny);
    // An hour and another finished round would each end the offer itself, but they do not touch an
    // order that is already open.
    EXPECT_EQ(confirm(server, late)["success"], true);
    EXPECT_EQ(wonRecords(server, p).size(), 1u);

    const int64_t appealed = play(server, p, RoomServer::kPandaA);
    json ordered = alipay(server, p, "29.90");
    ASSERT_EQ(ordered["success"], true) << ordered;
    ASSERT_EQ(appeal(server, p, appealed)["success"], true);
    // An appeal does close an open order. If both went through, the player could get the doll
    // twice or a refund and the doll for the same round.
    EXPECT_TRUE(says(confirm(server, ordered), "该局已申诉"));
    EXPECT_EQ(wonRecords(server, p).size(), 1u);
    // A friend's page sells coin packs only.
    json memo = tokenCall(server, p, "dollPayOther.json", ", 'memo':'帮我付'");
    json page =
        json::parse(server.handler()
                        .payOtherOrder(kForm, "userId=" + std::to_string(p.userId) + "&payOrder=" +
                                                  memo["payOrder"].get<std::string>() +
                                                  "&productId=CONSOLATION&price=29.90")
                        .body);
    // The product is refused by its kind, although the user, the memo's order and the price are
    // the ones a real request would have.
    EXPECT_TRUE(says(page, "没有这个商品")) << page;
}

// --- The catalogue's terms ---

TEST(FairPlayCatalogue, GuaranteesAndPricesComeFromTheCatalogueAndAnOlderFileTakesThem) {
    const Catalogue& built = testing::catalogue();
    // Returns a copy of the doll with this id. The search result is dereferenced unchecked, so the
    // id has to be in the catalogue.
    auto doll = [&](int64_t id) {
        return *std::find_if(built.dolls().begin(), built.dolls().end(),
                             [&](const Catalogue::Doll& d) { return d.dollId == id; });
    };
    EXPECT_EQ(doll(1).consolationCents, 1990);
    EXPECT_EQ(doll(1).guaranteeAt, 20);
    EXPECT_EQ(doll(2).guaranteeAt, 0);  // the bunny loses at win rate 0, always
    EXPECT_EQ(doll(2).consolationCents, 0);

    testing::TempDir dir;
    const std::string path = (dir.path() / "catalogue.sql").string();
    std::ifstream in(Catalogue::defaultPath());
    std::ostringstream text;
    text << in.rdbuf();
    // The stream is a temporary: it closes at the end of this statement, and the file is complete
    // before load() opens it. The change is appended, so it acts on the rows the original text
    // inserts.
    std::ofstream(path) << text.str()
                        << "\nUPDATE demo_doll SET consolation_price = 9.999 WHERE biz_id = 3;\n";
    try {
        Catalogue::load(path);
        // Reached only if load() did not throw. The message is checked as well, because any other
        // fault in the file would also end in a runtime_error.
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("doll 3 has a consolation price with more than two"),
                  std::string::npos)
            << e.what();
    }
    // Opening the file this way empties it first, so the bad price from above is gone and the
    // negative guarantee is the only thing wrong.
    std::ofstream(path) << text.str()
                        << "\nUPDATE demo_doll SET guarantee_at = -1 WHERE biz_id = 3;\n";
    EXPECT_THROW(Catalogue::load(path), std::runtime_error);

    // A file of the first schema: its dolls take the terms of the catalogue's doll of the
    // same picture; a doll of its own has none.
    const std::string file = (dir.path() / "pelora-server.db").string();
    {
        // The inner block closes this connection before the file is opened again below, as it
        // would be between two runs of the server.
        Database db(file);
        db.exec(R"(
            CREATE TABLE dolls (
                doll_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                img TEXT NOT NULL, img_detail TEXT NOT NULL, item_img TEXT NOT NULL,
                intro TEXT NOT NULL, tag TEXT NOT NULL, price INTEGER NOT NULL,
                take_cry INTEGER NOT NULL, weight INTEGER NOT NULL, biz_type INTEGER NOT NULL);
            CREATE TABLE tokens (
                token_digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL,
                gmt_create TEXT NOT NULL);
            CREATE TABLE machines (
                machine_id INTEGER PRIMARY KEY AUTOINCREMENT,
                doll_id INTEGER NOT NULL REFERENCES dolls(doll_id),
                machine_status TEXT NOT NULL);
            INSERT INTO dolls VALUES (7, 'old bear', 'doll_bear', '', '', '', '', 0, 9, 5, 3);
            INSERT INTO dolls VALUES (8, 'mine', 'doll_mine', '', '', '', '', 0, 9, 5, 3);
            INSERT INTO machines VALUES (2001, 7, 'FREE'), (2002, 8, 'FREE');
        )");
        // Marks the file as one of the first schema. Its tables have no columns for a guarantee or
        // a consolation price, so these have to be added when it is opened.
        db.setUserVersion(1);
    }
    Database db(file);
    Store store(db, built);
    // This machine holds doll 7, called old bear. Neither its id nor its name matches the
    // catalogue's bear, only the picture doll_bear does, and through it come the price of 1990 and
    // the guarantee of 20.
    EXPECT_EQ(store.roomMachine(2001)->consolationCents, 1990);
    EXPECT_EQ(store.roomMachine(2001)->guaranteeAt, 20);
    // No catalogue doll has the picture doll_mine, so both terms stay 0: no offer after a loss and
    // no guaranteed win.
    EXPECT_EQ(store.roomMachine(2002)->consolationCents, 0);
    EXPECT_EQ(store.roomMachine(2002)->guaranteeAt, 0);
}

}  // namespace
}  // namespace pelora::server
