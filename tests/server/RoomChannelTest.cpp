/*
 * Checks a room's message log and the channel players read it through, first on a bare RoomLog and
 * then on a RoomServer whose clock moves by advance(), so a minute of play needs no minute of
 * waiting. A reader passes the head of one reply as the after of its next request, and the tests
 * look along that chain for losses, repeats, private messages and timeouts. Further tests follow
 * the claw through a round, file complaints and appeals, and let bots play. The last test talks to
 * a LiveServer over HTTP, because it checks what stopping the server does to a request that is
 * still waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/RoomLog.h"
#include "tests/server/LiveServer.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::Polls;
using testing::Reader;
using testing::RoomServer;
using namespace std::chrono_literals;

TEST(RoomLog, AReaderResumingWithAfterMissesNothingAndSeesNothingTwice) {
    // Numbering goes on from the number given here, so the first message is 5001 and a reader that
    // starts at head() has nothing to catch up on.
    RoomLog log(5000);
    constexpr int64_t kReader = 7;
    constexpr int64_t kOther = 8;
    int64_t expected = 0;
    int64_t after = log.head();
    std::vector<int> seen;
    int written = 0;
    // Writes and reads interleave; every third message is for someone else.
    for (int burst = 0; burst < 40; ++burst) {
        // Burst sizes run 0, 7, 14, 21, 5 and so on, never above 22, so each read fits in one
        // page. Bursts 0 and 23 write nothing, which also covers a read with no news.
        for (int i = 0; i < burst * 7 % 23; ++i, ++written) {
            // Messages 2, 5, 8 and so on are addressed to kOther; nullopt addresses a message to
            // everyone.
            log.append({{"n", written}},
                       written % 3 == 2 ? std::optional<int64_t>(kOther) : std::nullopt);
        }
        RoomLog::Read read = log.read(after, kReader);
        EXPECT_FALSE(read.truncated);
        // The entries are pointers, so the loop copies out what it needs before the next burst
        // appends to the log.
        for (const RoomLog::Entry* e : read.entries) {
            EXPECT_GT(e->seq, after);
            seen.push_back(e->message["n"]);
        }
        // The next read starts from the head the log reports, not from the last entry seen, since
        // the newest message may be one this reader is not shown.
        after = read.head;
    }
    // Replays the numbering to find what kReader should have seen: n = 0, 1, 3, 4 must sit at
    // positions 0, 1, 2, 3 of seen. A lost, repeated or foreign message shifts everything after it
    // and fails here.
    for (int n = 0; n < written; ++n) {
        if (n % 3 != 2) {
            ASSERT_LT(static_cast<size_t>(expected), seen.size());
            EXPECT_EQ(seen[static_cast<size_t>(expected++)], n);
        }
    }
    // Catches extra messages at the end, which the loop above would not reach.
    EXPECT_EQ(static_cast<size_t>(expected), seen.size());
}

TEST(RoomLog, PagesOfTwoHundredAndAReaderFallenBehindTheKeptSpan) {
    RoomLog log(0);
    for (int i = 0; i < 450; ++i) {
        log.append({{"n", i}});
    }
    RoomLog::Read first = log.read(0, 1);
    ASSERT_EQ(first.entries.size(), RoomLog::kMaxPerRead);
    EXPECT_EQ(first.head, 200);  // where the next read starts, not the log's head
    RoomLog::Read second = log.read(first.head, 1);
    EXPECT_EQ(second.entries.front()->seq, 201);
    // 401 to 450 are left after 400, so this page is short and its head is the log's own.
    EXPECT_EQ(log.read(400, 1).entries.size(), 50u);
    EXPECT_EQ(log.read(400, 1).head, 450);

    // After this the log has numbered 1 to 1500 and keeps the newest 1000, which makes 501 the
    // oldest one left.
    for (int i = 450; i < 1500; ++i) {
        log.append({{"n", i}});
    }
    // firstSeq is the number of the first entry returned, or 0 when the read is empty; numbering
    // starts at 1 here, so 0 cannot be a real entry.
    struct Case {
        int64_t after;
        bool truncated;
        int64_t firstSeq;
    };
    // The edge lies between 499 and 500: after 499 the reader still needs 500, which is gone,
    // while after 500 it needs 501, which is kept. 1500 is a reader who is up to date, so an empty
    // read is not a truncated one.
    for (const Case& c : std::vector<Case>{{0, true, 501},
                                           {499, true, 501},
                                           {500, false, 501},
                                           {1499, false, 1500},
                                           {1500, false, 0},
                                           // A number from a later run than this log's.
                                           {99'999, true, 501}}) {
        RoomLog::Read read = log.read(c.after, 1);
        EXPECT_EQ(read.truncated, c.truncated) << c.after;
        EXPECT_EQ(read.entries.empty() ? 0 : read.entries.front()->seq, c.firstSeq) << c.after;
    }
}

TEST(RoomChannel, MembersCountOthersAndTheStreamStartsAfterOnesOwnJoin) {
    RoomServer server;
    RoomServer::Player a = server.guest();
    RoomServer::Player b = server.guest();
    json first = server.join(a, RoomServer::kBear);
    // memberCount leaves out the player who joins, so the first one in gets 0.
    EXPECT_EQ(first["memberCount"], 0);
    json second = server.join(b, RoomServer::kBear);
    EXPECT_EQ(second["memberCount"], 1);
    // The two heads differ by exactly b's join message, which is why a reading from first["head"]
    // finds that message below and b reading from second["head"] finds nothing.
    EXPECT_EQ(second["head"], first["head"].get<int64_t>() + 1);
    // Nothing waits for b: neither a's join before it nor its own.
    EXPECT_TRUE(server.poll(b, RoomServer::kBear, second["head"])["messages"].empty());
    // Joining again is one member and no second join message.
    EXPECT_EQ(server.join(a, RoomServer::kBear)["memberCount"], 1);
    json seen = server.poll(a, RoomServer::kBear, first["head"]);
    ASSERT_EQ(seen["messages"].size(), 1u);
    // A reference into seen, so seen has to stay unchanged while join is in use.
    const json& join = seen["messages"][0]["message"];
    EXPECT_EQ(join["action"], "NOTIFICATION");
    EXPECT_EQ(join["messageType"], "PLAYER_JOIN_ROOM");
    EXPECT_EQ(join["nickName"], "娃娃");
    EXPECT_EQ(join["senderUserId"], std::to_string(b.userId));

    // Chat carries the sender the token names; leaving tells the others.
    ASSERT_EQ(server.room("chat", {{"machineId", "2001"},
                                   {"userToken", b.token},
                                   {"chatText", "大家好"}})["success"],
              true);
    ASSERT_EQ(server.room("leave", {{"machineId", "2001"}, {"userToken", b.token}})["success"],
              true);
    // Continues from the head of the previous poll, so the join does not come again and just the
    // chat and the leave are left, in the order they happened.
    json later = server.poll(a, RoomServer::kBear, seen["head"]);
    ASSERT_EQ(later["messages"].size(), 2u);
    EXPECT_EQ(later["messages"][0]["message"]["chatText"], "大家好");
    EXPECT_EQ(later["messages"][0]["message"]["senderUserId"], std::to_string(b.userId));
    EXPECT_EQ(later["messages"][1]["message"]["messageType"], "PLAYER_LEAVE_ROOM");
    // The 1 is a, who is still a member; b's leaving did not disturb that.
    EXPECT_EQ(server.join(b, RoomServer::kBear)["memberCount"], 1);
}

TEST(RoomChannel, AMemberWhoStopsReadingForAMinuteIsTakenOut) {
    RoomServer server;
    RoomServer::Player a = server.guest();
    RoomServer::Player b = server.guest();
    // Creating the Reader also joins a to the room: there is no other join for a, yet a is listed
    // as a member at the end.
    Reader reader(server, a, RoomServer::kBear);
    int64_t bHead = server.join(b, RoomServer::kBear)["head"];
    // a reads every 20 s for two reasons: it keeps a from being taken out as well, and it uses up
    // b's join message so that the later reads hold only news. A leave sent too early would be
    // used up here too, and the final count of one would fail.
    reader.read();
    server.advance(20);
    reader.read();
    server.advance(20);
    reader.read();
    // Without this read b's minute would run from its join at 0 s and end at 60 s; with it the
    // minute ends at 100 s.
    server.poll(b, RoomServer::kBear, bHead);  // b's last read, at 40 s
    server.advance(20);
    reader.read();
    server.advance(20);
    reader.read();
    // The clock now stands at 99.9 s, 59.9 s after b's last read, so b must still be in. The next
    // 0.1 s completes the minute.
    server.advance(19.9);
    EXPECT_TRUE(reader.read().empty());
    server.advance(0.1);
    std::vector<json> left = reader.read();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["messageType"], "PLAYER_LEAVE_ROOM");
    EXPECT_EQ(left[0]["senderUserId"], std::to_string(b.userId));
    EXPECT_EQ(server.handler().rooms().members(RoomServer::kBear), std::vector<int64_t>{a.userId});
}

TEST(RoomChannel, ALongPollAnswersAtOnceWhenMessagesWaitAndAfterItsWaitOtherwise) {
    RoomServer server;
    RoomServer::Player a = server.guest();
    RoomServer::Player b = server.guest();
    int64_t head = server.join(a, RoomServer::kBear)["head"];
    server.join(b, RoomServer::kBear);
    // A message waits: the answer comes without the clock moving.
    json waiting = server.poll(a, RoomServer::kBear, head, 25);
    ASSERT_EQ(waiting["messages"].size(), 1u);
    // Moves past b's join; a poll from the old head would be answered at once and never wait.
    head = waiting["head"];

    Polls polls(server);
    // head is captured by reference, so each poll starts from the value head has at the time of
    // the call.
    auto poll = [&](int wait) -> std::future<json>& {
        return polls.start(a, RoomServer::kBear, head, wait);
    };
    // Nothing waits: the answer comes when the clock has moved by the wait.
    std::future<json>& empty = poll(5);
    server.advance(4.9);
    // The 100 ms are real time, given to a wrong early answer to show itself; the room's clock
    // stands at 4.9 s of the 5 s wait meanwhile.
    EXPECT_EQ(empty.wait_for(100ms), std::future_status::timeout);
    server.advance(0.1);
    ASSERT_EQ(empty.wait_for(10s), std::future_status::ready);
    // A future gives its value once, so the reply is kept for the checks that follow.
    json none = empty.get();
    EXPECT_EQ(none["success"], true);
    EXPECT_TRUE(none["messages"].empty());
    EXPECT_EQ(none["head"], head);

    // A message for someone else does not end the wait; one for the reader does.
    std::future<json>& woken = poll(25);
    ASSERT_EQ(server.start(b, RoomServer::kBear)["success"], true);
    ASSERT_EQ(woken.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(woken.get()["messages"][0]["message"]["messageType"], "UPDATE_PLAY_QUEUE");
    // The woken poll's reply is not kept, so this reads the same message again without waiting,
    // just to move head past it.
    head = server.poll(a, RoomServer::kBear, head)["head"];
    server.command(b, RoomServer::kBear, "CATCH");
    std::future<json>& result = poll(25);
    // Three seconds take a catch from the command to its result. That is well short of the 25 s
    // wait, so the answer has to come from the message and not from the wait running out.
    server.advance(3);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    json got = result.get();
    ASSERT_EQ(got["messages"].size(), 1u);
    EXPECT_EQ(got["messages"][0]["message"]["messageType"], "PLAYER_CATCH_RESULT");
    // The player's own result is numbered before it; a's reader sees the gap, not a loss.
    EXPECT_EQ(got["messages"][0]["seq"], head + 2);
}

TEST(RoomChannel, FieldsAreCheckedAndRefusalsSayWhich) {
    RoomServer server;
    RoomServer::Player a = server.guest();
    server.join(a, RoomServer::kBear);
    // 100 characters of three UTF-8 bytes each. Accepting them while refusing 101 shows that the
    // limit of 100 counts characters and not bytes.
    std::string chinese;
    for (int i = 0; i < 100; ++i) {
        chinese += "抓";
    }
    // Each case names the fields that differ from a good request; says is a piece of the text that
    // resultDesc must contain when ok is false.
    struct Case {
        std::string action;
        std::vector<std::pair<std::string, std::string>> fields;
        bool ok;
        std::string says;
    };
    // An empty chatText is reported as missing, not as too short, and 3000 letters meet the limit
    // of 2048 bytes before the limit of 100 characters.
    const std::vector<Case> cases = {
        {"chat", {{"chatText", chinese}}, true, ""},
        {"chat", {{"chatText", chinese + "抓"}}, false, "1 to 100 characters, got 101"},
        {"chat", {{"chatText", ""}}, false, "missing field 'chatText'"},
        {"messages", {{"after", "0"}, {"wait", "26"}}, false, "wait must be 0 to 25"},
        {"messages", {{"after", "-1"}}, false, "must be a whole number"},
        {"messages", {{"after", "1e3"}}, false, "must be a whole number"},
        {"messages", {}, false, "missing field 'after'"},
        {"join", {{"userToken", "nobody"}}, false, "unknown user token"},
        {"join", {{"machineId", "1"}}, false, "no machine with id 1"},
        {"chat", {{"chatText", std::string(3000, 'a')}}, false, "longer than 2048 bytes"},
    };
    for (const Case& c : cases) {
        std::string body = "machineId=2001&userToken=" + a.token;
        // A case that replaces the token or the machine rebuilds the whole body, so the field is
        // not sent twice. A case replacing both would keep only the later one, as each rebuild
        // starts afresh.
        for (const auto& [name, value] : c.fields) {
            if (name == "userToken" || name == "machineId") {
                body = (name == "userToken" ? "machineId=2001&userToken="
                                            : "userToken=" + a.token + "&machineId=") +
                       value;
            }
        }
        // The other fields go on in a second pass, since a rebuild in the first would throw them
        // away. substr(12) cuts off the 12 characters formBody puts before the encoded value,
        // which reuses its escaping; a different prefix there would need a different number here.
        for (const auto& [name, value] : c.fields) {
            if (name != "userToken" && name != "machineId") {
                body += "&" + name + "=" + testing::formBody(value).substr(12);
            }
        }
        // Bodies reach 3000 characters, so the trace shows the first 80.
        SCOPED_TRACE(c.action + " " + body.substr(0, 80));
        json reply = json::parse(
            server.handler().handleRoom(c.action, "application/x-www-form-urlencoded", body).body);
        EXPECT_EQ(reply["success"], c.ok) << reply;
        if (!c.ok) {
            EXPECT_NE(reply["resultDesc"].get<std::string>().find(c.says), std::string::npos)
                << reply["resultDesc"];
            EXPECT_TRUE(reply.contains("resultCode"));
        }
    }
}

TEST(RoomChannel, StateFollowsTheClaw) {
    RoomServer server;
    RoomServer::Player a = server.guest();
    json idle = server.state(RoomServer::kBear);
    EXPECT_EQ(idle["phase"], "IDLE");
    // Six prizes are the full pile; the counts of 5 and 6 further down are measured against it.
    EXPECT_EQ(idle["prizes"].size(), 6u);
    for (const json& p : idle["prizes"]) {
        EXPECT_GE(p["x"].get<double>(), 0.0);
        EXPECT_LE(p["y"].get<double>(), 1.0);
    }
    server.start(a, RoomServer::kBear);
    EXPECT_EQ(server.state(RoomServer::kBear)["secondsLeft"], 30);
    // The first 2.4 s do not count against the 30: after 12.4 s there are 20 left, not 17.6.
    server.advance(2.4 + 10);
    EXPECT_EQ(server.state(RoomServer::kBear)["secondsLeft"], 20);
    server.command(a, RoomServer::kBear, "CATCH");
    server.advance(0.6);
    // The claw takes 1.2 s to reach the bottom, so 0.6 s after CATCH it is halfway down. The
    // tolerance is for rounding in the steps of the clock.
    EXPECT_NEAR(server.state(RoomServer::kBear)["claw"]["z"].get<double>(), 0.5, 1e-9);
    server.advance(0.6);
    json bottom = server.state(RoomServer::kBear);
    EXPECT_EQ(bottom["claw"]["z"], 1.0);
    EXPECT_EQ(bottom["holding"], true);  // win rate 1 lifts a prize wherever the claw is
    // The prize being held no longer counts as part of the pile.
    EXPECT_EQ(bottom["prizes"].size(), 5u);
    // 1.2 s down and these 1.8 s make up the 3 s after which a catch has its result.
    server.advance(1.8);
    json result = server.state(RoomServer::kBear);
    EXPECT_EQ(result["phase"], "RESULT");
    EXPECT_EQ(result["secondsLeft"], 12);
    EXPECT_EQ(result["prizes"].size(), 6u);  // the pile topped up
}

TEST(Accusation, ReportsAreStoredAndOnlyOwnLostRoundsAreAppealed) {
    // A win rate of 0 makes a's round a sure loss, and only a lost round can be appealed.
    RoomServer server({.winRate = 0});
    RoomServer::Player a = server.guest();
    RoomServer::Player b = server.guest();
    // Plays the round to its end before the cases run; it is the first one in the store, so the
    // appeals below name it as foreignId 1.
    server.start(a, RoomServer::kBunny);
    server.command(a, RoomServer::kBunny, "CATCH");
    server.advance(3);
    // The start of the request data with the sender's token; each case adds its own fields and the
    // closing brace.
    const std::string ta = "{'userToken':'" + a.token + "', ";
    const std::string tb = "{'userToken':'" + b.token + "', ";
    struct Case {
        std::string data;
        bool ok;
        std::string says;
    };
    // The cases share one server and their order matters. The refused appeals come first and must
    // leave the round untouched, then the one with accType 2 succeeds, and the last is refused
    // because the round is by then under appeal.
    for (const Case& c : std::vector<Case>{
             {ta + "'foreignId':2001, 'foreignType':'MACHINE', 'accusationReason':'爪子不动'}",
              true, ""},
             {ta + "'foreignId':1999, 'foreignType':'MACHINE', 'accusationReason':'x'}", false,
              "no machine with id 1999"},
             {ta + "'foreignId':1000, 'foreignType':'SUGGEST', 'userQQ':'12345', "
                   "'accusationReason':'more dolls'}",
              true, ""},
             {ta + "'foreignId':1000, 'foreignType':'COMMON', 'accusationReason':'hi'}", true, ""},
             {ta + "'foreignId':1000, 'foreignType':'OTHER', 'accusationReason':'hi'}", false,
              "foreignType must be"},
             {ta + "'foreignId':1000, 'foreignType':'SUGGEST', 'accusationReason':''}", false,
              "1 to 500 characters"},
             {tb + "'foreignId':1, 'foreignType':'APPEAL', 'userPhone':13800000000, 'accType':1, "
                   "'accusationReason':'mine'}",
              false, "only a lost round of your own"},
             {ta + "'foreignId':1, 'foreignType':'APPEAL', 'userPhone':13800000000, 'accType':3, "
                   "'accusationReason':'x'}",
              false, "accType must be 1"},
             {ta + "'foreignId':1, 'foreignType':'APPEAL', 'userPhone':13800000000, 'accType':2, "
                   "'accusationReason':'差一点'}",
              true, ""},
             {ta + "'foreignId':1, 'foreignType':'APPEAL', 'accType':1, 'accusationReason':'x'}",
              false, "not under appeal yet"},
         }) {
        SCOPED_TRACE(c.data);
        json reply = server.call("addAccusation.json", c.data);
        EXPECT_EQ(reply["success"], c.ok) << reply;
        if (!c.ok) {
            EXPECT_NE(testing::whyRefused(reply).find(c.says), std::string::npos) << reply;
        }
    }
    EXPECT_EQ(server.store().round(1)->itemStatus, "APPEALING");
}

// What a room with bots says over a minute and a half, message types with their senders.
std::vector<std::string> botMinute(uint64_t seed) {
    // Everything runs on a fresh server, so two calls with one seed can be compared word for word,
    // user ids included.
    RoomServer server({.bots = 3, .seed = seed});
    RoomServer::Player a = server.guest();
    Reader reader(server, a, RoomServer::kBunny);
    std::vector<std::string> said;
    std::set<int64_t> bots;
    // The bots' ids are collected first, so that every message read later can be traced to one of
    // them.
    for (int64_t id : server.handler().rooms().botIds()) {
        bots.insert(id);
    }
    double busyFor = 0;
    double longestBusy = 0;
    // 180 steps of half a second make the 90 s; reading at each step also keeps the real player in
    // the room.
    for (int step = 0; step < 180; ++step) {
        server.advance(0.5);
        // Adds up an unbroken stretch of WORK and falls back to 0 at the first step with another
        // status, so longestBusy is the longest stretch in half seconds. The limit of 22.0 allows
        // 44 such steps in a row.
        busyFor = server.status(a, RoomServer::kBunny) == "WORK" ? busyFor + 0.5 : 0;
        longestBusy = std::max(longestBusy, busyFor);
        for (const json& m : reader.read()) {
            // The real player says nothing, so a message from any other sender would be a mistake.
            // This function returns a value, which rules out the ASSERT_ macros, and a failed
            // check lets it carry on.
            EXPECT_TRUE(bots.count(std::stoll(m["senderUserId"].get<std::string>())) == 1) << m;
            said.push_back(m["messageType"].get<std::string>() + " " +
                           m["senderUserId"].get<std::string>() + " " +
                           m["chatText"].get<std::string>());
        }
    }
    // A bot's round is short and keeps no play-again window.
    EXPECT_LE(longestBusy, 22.0);
    // Once the real player goes, the bots follow.
    server.room("leave", {{"machineId", "2003"}, {"userToken", a.token}});
    server.advance(30);
    EXPECT_TRUE(server.handler().rooms().members(RoomServer::kBunny).empty());
    return said;
}

TEST(Bots, ComeInChatAndPlayWhileSomeoneIsThereTheSameWayForOneSeed) {
    std::vector<std::string> once = botMinute(7);
    // rfind with position 0 looks for the prefix at the very start of the string and nowhere else.
    auto has = [&](const std::string& prefix) {
        return std::any_of(once.begin(), once.end(),
                           [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("PLAYER_JOIN_ROOM"));
    EXPECT_TRUE(has("PLAYER_CHAT"));
    EXPECT_TRUE(has("UPDATE_PLAY_QUEUE"));
    EXPECT_TRUE(has("PLAYER_CATCH_RESULT"));
    // The space closes the type name, so this matches PLAY_RESULT itself and not a longer type
    // that begins with it.
    EXPECT_FALSE(has("PLAY_RESULT "));  // a bot's own result is for the bot
    EXPECT_EQ(botMinute(7), once);
    EXPECT_NE(botMinute(8), once);

    // No real player in a room: no bot goes there.
    RoomServer server({.bots = 3});
    server.advance(120);
    EXPECT_TRUE(server.handler().rooms().members(RoomServer::kBunny).empty());
}

TEST(RoomChannel, StoppingTheServerEndsALongPollAtOnce) {
    // Declared outside the block so that it outlives the server. The destructor of a future from
    // std::async waits for its task, and if an ASSERT below ends the test early, the server is
    // already stopped by then.
    std::future<std::optional<json>> poll;
    auto started = std::chrono::steady_clock::now();
    {
        testing::LiveServer server;
        httplib::Client client("127.0.0.1", server.port());
        // Longer than the 25 s a poll may wait, so that it is not the client that gives up first.
        client.set_read_timeout(40, 0);
        // Gives a null json when the request itself fails; reading a token string out of that
        // throws and ends the test.
        auto post = [&](const std::string& path, const std::string& body) {
            httplib::Result res = client.Post(path, body, "application/x-www-form-urlencoded");
            return res ? json::parse(res->body) : json();
        };
        json guest =
            post("/genUser.json", testing::formBody("{'clientVersion':7, 'platform':'ios'}"));
        const std::string token = guest["userToken"]["tokenValue"];
        json joined = post("/room/join", "machineId=2001&userToken=" + token);
        ASSERT_EQ(joined["success"], true) << joined;
        // Starts after the join's own head, so no message is ready and the request really has to
        // wait.
        const std::string body = "machineId=2001&userToken=" + token +
                                 "&after=" + std::to_string(joined["head"].get<int64_t>()) +
                                 "&wait=25";
        const int port = server.port();
        // Takes port and body by copy, because both belong to the block and the task can still be
        // running when the block ends.
        poll = std::async(std::launch::async, [port, body]() -> std::optional<json> {
            httplib::Client reader("127.0.0.1", port);
            reader.set_read_timeout(40, 0);
            httplib::Result res =
                reader.Post("/room/messages", body, "application/x-www-form-urlencoded");
            if (!res) {
                return std::nullopt;
            }
            return json::parse(res->body);
        });
        // Stopping the server before the poll is waiting would prove nothing, so this watches
        // until one is, for at most 10 s.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.handler().rooms().waitingPolls() == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(server.handler().rooms().waitingPolls(), 1) << "the poll never waited";
        // Taken just before the block closes, where destroying the LiveServer stops it.
        started = std::chrono::steady_clock::now();
    }
    // 10 s is far below the poll's wait of 25 s, so an answer in this time cannot come from the
    // wait running out.
    ASSERT_EQ(poll.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    std::optional<json> answer = poll.get();
    // No value would mean that the connection broke; the waiting reader must get a normal, empty
    // reply instead.
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["success"], true);
    EXPECT_TRUE((*answer)["messages"].empty());
}

}  // namespace
}  // namespace pelora::server
