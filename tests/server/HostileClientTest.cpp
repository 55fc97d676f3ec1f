// What a client that means harm tries against the demo server, each refused: signing in as
// someone else, paying nothing, farming invitations, forging the operator's view, flooding
// a room, living on an old token and sending what the app never would.

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/Admin.h"
#include "server/RoomLog.h"
#include "server/Statement.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::Polls;
using testing::RoomServer;
using testing::whyRefused;
using Player = RoomServer::Player;

constexpr const char* kForm = "application/x-www-form-urlencoded";

// Returns two members without the braces around them, so a caller can add its own fields after a
// comma. The quotes are single, a form the server reads as well as plain JSON.
std::string tokenFields(const Player& p) {
    return "'userToken':'" + p.token + "', 'userId':'" + std::to_string(p.userId) + "'";
}

// A read that needs nothing but a token, used to ask whether that token still works.
json scores(RoomServer& s, const std::string& token) {
    return s.call("queryUserScore.json", "{'userToken':'" + token + "'}");
}

// Looks for part of the reason for a refusal, so a test can tell the refusal it means from one
// with another cause.
bool says(const json& reply, const std::string& words) {
    return whyRefused(reply).find(words) != std::string::npos;
}

TEST(HostileClient, KnowingAPlayersWechatIdSignsNobodyIn) {
    // The one simulated player made here is the account whose id is tried at the end of the test.
    RoomServer server({.bots = 1});
    const Player victim = server.wechat("oVictim-1", "the-victims-secret");
    ASSERT_GT(victim.userId, 0);

    // Without a token, with the attacker's own token, with one the attacker asked for under
    // the victim's id (the account's secret is wrong), and with the victim's own once it
    // has expired: no binding.
    const std::string attackers =
        server.authorize("oAttacker", "the-attackers-secret")["accessToken"];
    // The id is already tied to the secret it first came with, so a different one must yield
    // neither success nor a token.
    const json forged = server.authorize("oVictim-1", "a-guess-at-the-secret");
    EXPECT_EQ(forged["success"], false);
    EXPECT_FALSE(forged.contains("accessToken"));
    // Fetched while still valid but used only after the clock has moved, so that its age is the
    // sole thing wrong with it.
    const std::string victims = server.authorize("oVictim-1", "the-victims-secret")["accessToken"];
    for (const std::string& token : {std::string(), attackers, std::string("0123456789abcdef")}) {
        SCOPED_TRACE("'" + token + "'");
        // Each refused binding asks for the name "x". Had one gone through, the stored name
        // checked further down would have changed.
        const json reply = server.bind("oVictim-1", "x", token);
        EXPECT_EQ(reply["success"], false) << reply;
        EXPECT_FALSE(reply.contains("bindingUserModel"));
        // All three tokens get the same words, so the reply does not tell a missing token from one
        // issued for another id.
        EXPECT_TRUE(says(reply, "微信授权已失效")) << reply;
    }
    // Moves the wall clock by 601 seconds, which takes the token fetched above past its lifetime.
    server.advanceWall(601);
    EXPECT_EQ(server.bind("oVictim-1", "x", victims)["success"], false);
    EXPECT_EQ(server.store().userName(victim.userId), "微信oVictim-1");  // not renamed

    // The owner signs in again as the same user.
    EXPECT_EQ(server.wechat("oVictim-1", "the-victims-secret").userId, victim.userId);

    // The simulated players' ids are known to all; no one may authorise them.
    const json bot = server.authorize("pelora-demo-bot-1", "whatever-secret-1");
    EXPECT_EQ(bot["success"], false);
    EXPECT_TRUE(says(bot, "simulated players")) << bot;
    // The token is a real one, but it was issued for another id, and that must not do for a
    // simulated player either.
    EXPECT_EQ(server.bind("pelora-demo-bot-1", "x", attackers)["success"], false);
}

TEST(HostileClient, WithoutTheSandboxNothingIsAuthorisedOrPaid) {
    RoomServer server({.sandbox = false});
    const json authorised = server.authorize("oAnyone", "a-secret-of-16-bytes");
    EXPECT_EQ(authorised["success"], false);
    EXPECT_NE(authorised["resultDesc"].get<std::string>().find("sandbox is off"),
              std::string::npos);
    EXPECT_EQ(server.bind("oAnyone", "x", "")["success"], false);

    const Player p = server.guest();
    // An order can still be opened with the sandbox off. Only paying it is closed, as the next
    // call shows.
    const json order = server.call(
        "queryAlipayOrderInfo.json",
        "{" + tokenFields(p) + ", 'price':'6', 'productId':'COIN_6', 'type':'ALICRYSTAL'}");
    ASSERT_EQ(order["success"], true);
    // Both the order number and its secret are correct, so the 404 can only come from the sandbox
    // being off.
    RequestHandler::Response paid = server.handler().confirmOrder(
        kForm, "orderId=" + order["orderId"].get<std::string>() +
                   "&paySecret=" + order["paySecret"].get<std::string>());
    EXPECT_EQ(paid.status, 404);
    // 100 is what a new guest starts with, so nothing was added.
    EXPECT_EQ(server.crystal(p), 100);
}

TEST(HostileClient, AnOrderIsPaidOnlyWithTheSecretItsBuyerReceived) {
    RoomServer server;
    const Player a = server.guest();
    const Player b = server.guest();
    // Both orders ask for the same product at the same price, so the buyer and the secret are what
    // set them apart.
    auto order = [&](const Player& p) {
        return server.call("queryWepayOrderInfo.json",
                           "{" + tokenFields(p) +
                               ", 'price':'6', 'productId':'COIN_6', 'type':'WECRYSTAL',"
                               " 'appId':'', 'mchId':''}");
    };
    const json ofA = order(a);
    const json ofB = order(b);
    ASSERT_EQ(ofA["paySecret"].get<std::string>().size(), 32u);
    EXPECT_NE(ofA["paySecret"], ofB["paySecret"]);
    // The last argument is the raw tail of the form and not just the value, so that the first case
    // can leave the field out altogether.
    auto confirm = [&](const json& o, const std::string& secret) {
        return json::parse(
            server.handler()
                .confirmOrder(kForm, "orderId=" + o["orderId"].get<std::string>() + secret)
                .body);
    };
    // No secret, an empty one, B's secret on A's order, A's on B's: nothing.
    for (const json& refused :
         {confirm(ofA, ""), confirm(ofA, "&paySecret="),
          confirm(ofA, "&paySecret=" + ofB["paySecret"].get<std::string>()),
          confirm(ofB, "&paySecret=" + ofA["paySecret"].get<std::string>())}) {
        // The four confirmations have all been sent by the time the loop starts, so these checks
        // read stored replies and do not affect one another.
        EXPECT_EQ(refused["success"], false) << refused;
        EXPECT_EQ(refused["coins"], 0);
    }
    EXPECT_EQ(server.crystal(a), 100);
    EXPECT_EQ(server.crystal(b), 100);
    // The buyer pays; again changes nothing.
    EXPECT_EQ(confirm(ofA, "&paySecret=" + ofA["paySecret"].get<std::string>())["coins"], 60);
    // Paying twice must be harmless: the repeat reports 0 coins, and the balance stays at 100 + 60
    // = 160.
    EXPECT_EQ(confirm(ofA, "&paySecret=" + ofA["paySecret"].get<std::string>())["coins"], 0);
    EXPECT_EQ(server.crystal(a), 160);
    // Only a digest of the secret is kept.
    Statement kept = server.db().prepare("SELECT COUNT(*) FROM orders WHERE secret_digest = ?");
    // Searches the digest column for the secret itself. COUNT returns a row even when nothing
    // matches, so step succeeds and the count of 0 is the real check.
    kept.bind(1, ofB["paySecret"].get<std::string>());
    ASSERT_TRUE(kept.step());
    EXPECT_EQ(kept.columnInt(0), 0);
}

TEST(HostileClient, GuestsFromOneAddressAreLimitedAndAFriendsRewardsAreCapped) {
    // Small limits keep the test short: the fourth guest from one address and the third reward in
    // a day already go over them.
    RoomServer server({.guestsPerHour = 3, .inviteRewardsPerDay = 2});
    const std::string guest = "{'clientVersion':7, 'platform':'ios'}";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(server.callFrom("10.0.0.7", "genUser.json", guest)["success"], true);
    }
    const json refused = server.callFrom("10.0.0.7", "genUser.json", guest);
    EXPECT_EQ(refused["success"], false);
    EXPECT_TRUE(says(refused, "at most 3 guests an hour")) << refused;
    // The count is kept for each address, so a neighbour is still let in while the first one is
    // blocked.
    EXPECT_EQ(server.callFrom("10.0.0.8", "genUser.json", guest)["success"], true);
    // The limit follows the wall clock, and a full hour later the first three guests no longer
    // count.
    server.advanceWall(3600);
    EXPECT_EQ(server.callFrom("10.0.0.7", "genUser.json", guest)["success"], true);

    // Four new players redeem B's code; none has played, so B has nothing yet. Once they
    // play, B gets two rewards today; the others wait for a later day's round.
    const Player b = server.guest();
    std::vector<Player> farmed;
    for (int i = 0; i < 4; ++i) {
        farmed.push_back(server.guest());
        ASSERT_EQ(server.call("changeDiscountCode.json",
                              "{'userToken':'" + farmed.back().token + "', 'discountCode':'" +
                                  std::to_string(b.userId) + "'}")["success"],
                  true);
    }
    // Redeeming a code pays nothing by itself. The inviter is paid only when the new player starts
    // a round.
    EXPECT_EQ(server.crystal(b), 100);
    // One machine for each player, so that all four rounds can run at once.
    const int64_t machines[] = {RoomServer::kDuck, RoomServer::kChick, RoomServer::kBunny,
                                RoomServer::kBear};
    for (size_t i = 0; i < farmed.size(); ++i) {
        ASSERT_EQ(server.start(farmed[i], machines[i])["success"], true);
    }
    // Four rounds have started but the daily limit is two, so the balance is 100 + 120 = 220 and
    // not 340.
    EXPECT_EQ(server.crystal(b), 100 + 2 * 60);
    // The two clocks move separately: advance drives the rounds to their end, and advanceWall
    // brings the next day for the daily limit.
    server.advance(60);  // every round is over
    server.advanceWall(86400);
    // This player's reward was held back the day before and is paid now that a round starts on a
    // new day: 100 + 180 = 280.
    ASSERT_EQ(server.start(farmed[2], RoomServer::kDuck)["success"], true);
    EXPECT_EQ(server.crystal(b), 100 + 3 * 60);
}

TEST(HostileClient, TypedTextsRefuseControlsAndTheOperatorSeesStoredOnesEscaped) {
    // With no chance to win, the round played further down is a loss, which suits the appeal made
    // about it.
    RoomServer server({.winRate = 0});
    const Player p = server.guest();
    server.join(p, RoomServer::kBunny);
    // The explicit length keeps the NUL. The c1 text is split in two because a hex escape takes in
    // every hex digit that follows, so "31" would become part of it. The last entries are U+009B,
    // which starts a terminal sequence in one character, U+202E, which reverses the text after it,
    // and U+2028, a line separator.
    const std::vector<std::string> hostile = {std::string("a\0b", 3),
                                              "line\nforged",
                                              "cr\rhere",
                                              "\x1b[8mhidden",
                                              "\x1b]0;title\x07",
                                              "del\x7f",
                                              "c1\xc2\x9b"
                                              "31m",
                                              "rlo\xe2\x80\xae"
                                              "txt",
                                              "ls\xe2\x80\xa8"};
    for (const std::string& text : hostile) {
        // Dumped as pure ASCII, so that a failing case does not send its control characters to the
        // terminal of whoever runs the test.
        SCOPED_TRACE(json(text).dump(-1, ' ', true, json::error_handler_t::replace));
        std::string quoted;
        // Quotes and backslashes are escaped for the single-quoted form, so the envelope itself is
        // well formed and the refusal is about the character in the text.
        for (char c : text) {
            quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        }
        const json memo = server.call("dollPayOther.json",
                                      "{'userToken':'" + p.token + "', 'memo':'" + quoted + "'}");
        EXPECT_EQ(memo["success"], false);
        EXPECT_EQ(memo["resultDesc"], "邀请内容包含不能使用的字符") << memo;
        const json report =
            server.call("addAccusation.json", "{" + tokenFields(p) +
                                                  ", 'foreignId':0, 'foreignType':'SUGGEST',"
                                                  " 'accusationReason':'" +
                                                  quoted + "'}");
        EXPECT_EQ(report["success"], false);
        EXPECT_TRUE(says(report, "accusationReason")) << report;
        // Room calls take a JSON object, so the text goes in as it is, without the quoting done
        // above.
        const json chat = server.room("chat", {{"machineId", std::to_string(RoomServer::kBunny)},
                                               {"userToken", p.token},
                                               {"chatText", text}});
        EXPECT_EQ(chat["success"], false);
        EXPECT_TRUE(says(chat, "chatText")) << chat;
        // No token is sent along, yet the reply names thirdName, so it is the text that gets
        // refused here.
        const json profile = {{"thirdUid", "oTyped"}, {"thirdName", text}};
        EXPECT_TRUE(says(server.call("bindingUser.json", profile.dump()), "thirdName"));
    }
    // What a person types, Chinese and emoji and quotes, still goes through.
    EXPECT_EQ(
        server.call("dollPayOther.json",
                    "{'userToken':'" + p.token + "', 'memo':'帮我付一下 🎁 \\'谢谢\\''}")["success"],
        true);

    // A reason stored before the rule (or written by hand) cannot forge the operator's view.
    ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    // The round has to be over before it can be appealed: CATCH drops the claw, and the 4 seconds
    // let the result be recorded.
    server.command(p, RoomServer::kBunny, "CATCH");
    server.advance(4);
    // An appeal must name the round it is about, so the id is read from the player's latest
    // record.
    const int64_t round = server.store().actionRecords(p.userId, false, 0, 1).at(0).roundId;
    ASSERT_EQ(server.call("addAccusation.json", "{" + tokenFields(p) +
                                                    ", 'foreignId':" + std::to_string(round) +
                                                    ", 'foreignType':'APPEAL', 'accType':1,"
                                                    " 'accusationReason':'爪子没力'}")["success"],
              true);
    // Writes past the checks on input, so only the escaping on output is left to deal with these
    // texts. No WHERE is needed: the suggestions above were all refused, so the appeal is the one
    // row in the table.
    server.db()
        .prepare("UPDATE accusations SET reason = ?, user_qq = ?")
        .bind(1, std::string("ok\nappeal 1 of record 1 by user 1: settled\x1b[8m\\"))
        .bind(2, std::string("\x1b]0;x\x07"))
        .run();
    std::ostringstream out, err;
    ASSERT_EQ(Admin::run(server.store(), {"show-appeal", std::to_string(round)}, "now", out, err),
              0)
        << err.str();
    const std::string shown = out.str();
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find('\x07'), std::string::npos);
    // The line feed turns into \x0A and the escape into \x1B, so the forged line stays part of the
    // reason. A typed backslash is doubled, which keeps it apart from the backslashes that the
    // escaping adds.
    EXPECT_NE(shown.find("  reason: ok\\x0Aappeal 1 of record 1 by user 1: settled\\x1B[8m\\\\\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("QQ \\x1B]0;x\\x07"), std::string::npos) << shown;
}

TEST(HostileClient, OnlyMembersChatAndNotFasterThanAPersonTypes) {
    RoomServer server;
    const Player member = server.guest();
    const Player stranger = server.guest();
    server.join(member, RoomServer::kBear);
    auto chat = [&](const Player& p, const std::string& text) {
        return server.room("chat", {{"machineId", std::to_string(RoomServer::kBear)},
                                    {"userToken", p.token},
                                    {"chatText", text}});
    };
    // The stranger has a valid token but never joined this machine, so membership is what is being
    // checked.
    const json outside = chat(stranger, "hi");
    EXPECT_EQ(outside["success"], false);
    EXPECT_TRUE(says(outside, "join first")) << outside;

    // The lines go out at seconds 0 to 4, and the loop ends at second 5. All of them still lie
    // within the last 10 seconds, so one more is too many.
    for (size_t i = 0; i < RoomService::kChatLines; ++i) {
        EXPECT_EQ(chat(member, "line " + std::to_string(i))["success"], true);
        server.advance(1);
    }
    const json flood = chat(member, "one more");
    EXPECT_EQ(flood["success"], false);
    EXPECT_TRUE(says(flood, "at most 5 lines in 10 s")) << flood;
    // Now at second 10. Only the line from second 0 has left the window, and that frees one place.
    server.advance(5);  // the first line is 10 s old
    EXPECT_EQ(chat(member, "again")["success"], true);
}

TEST(HostileClient, AFloodOfTheRoomDoesNotPushOutAPlayersResult) {
    RoomLog log(100);
    // The second argument addresses the entry to player 7 alone. The chat lines below go without
    // it and are for the whole room.
    log.append({{"messageType", "PLAY_RESULT"}}, 7);
    // The head is the sequence number of the newest entry, here the result just added, as the
    // comparison with seq confirms below.
    const int64_t result = log.head();
    // More lines than the log keeps, so the oldest of the room's lines are dropped.
    for (size_t i = 0; i < RoomLog::kKept + 100; ++i) {
        log.append({{"messageType", "PLAYER_CHAT"}});
    }
    // Player 7 reads from before the result: the room's old lines are gone, the result is not.
    RoomLog::Read read = log.read(result - 1, 7);
    // The reader is told that lines were lost, even though the result survived and still comes
    // first.
    EXPECT_TRUE(read.truncated);
    ASSERT_FALSE(read.entries.empty());
    EXPECT_EQ(read.entries[0]->seq, result);
    EXPECT_EQ(read.entries[0]->message["messageType"], "PLAY_RESULT");
    // Nothing lies beyond the head, so a poll from there would have to wait.
    EXPECT_FALSE(log.hasFor(log.head(), 7));
    // Another player never sees it; once read past, it goes.
    for (const RoomLog::Entry* entry : log.read(result - 1, 8).entries) {
        EXPECT_NE(entry->seq, result);
    }
    // States that player 7 has read up to the result. After that there is no reason to hold it,
    // and the same read no longer returns it.
    log.release(7, result);
    for (const RoomLog::Entry* entry : log.read(result - 1, 7).entries) {
        EXPECT_NE(entry->seq, result);
    }
}

TEST(HostileClient, TokensIdleOutAndDieWithTheirUser) {
    RoomServer server({.tokenIdleSeconds = 3600});
    const Player p = server.guest();
    server.advanceWall(3000);
    ASSERT_EQ(scores(server, p.token)["success"], true);  // used: the hour starts again
    // 6000 seconds since signing in but only 3000 since the last use, so the token lives on. Its
    // age is counted from its last use.
    server.advanceWall(3000);
    ASSERT_EQ(scores(server, p.token)["success"], true);
    // One second past the limit without any use in between.
    server.advanceWall(3601);
    const json idle = scores(server, p.token);
    EXPECT_EQ(idle["success"], false);
    EXPECT_EQ(idle["resultDesc"], "unknown user token; sign in again");

    // A user removed by hand: its token reads nothing and writes nothing, and no reply
    // carries the database's words.
    const Player gone = server.guest();
    // SQLite would otherwise refuse to delete a user whom other rows still refer to, or delete
    // those rows as well, and the case wanted is a token left without its user.
    server.db().exec("PRAGMA foreign_keys = OFF");
    server.db().prepare("DELETE FROM users WHERE user_id = ?").bind(1, gone.userId).run();
    EXPECT_EQ(scores(server, gone.token)["success"], false);
    // Goes to the handler directly, because the raw body and the HTTP status are needed here and
    // not just the parsed reply.
    RequestHandler::Response write = server.handler().handle(
        "changePromCode.json", kForm,
        testing::formBody("{'userToken':'" + gone.token + "', 'discountCode':'PELORA2027'}"));
    EXPECT_EQ(write.status, 200);
    // SQLite uses this word when a write breaks a rule of the schema, so finding it would mean
    // that the database's own message had reached the client.
    EXPECT_EQ(write.body.find("constraint"), std::string::npos) << write.body;
    EXPECT_EQ(json::parse(write.body)["resultCode"], "10002");
}

TEST(HostileClient, EnvelopesSayOneThingAndNumbersStayInTheirRange) {
    RoomServer server;
    const Player a = server.guest();
    const Player b = server.guest();
    // The same member twice, in either form and at any depth, is refused rather than read
    // as one of them.
    for (const std::string& data :
         {R"({"userToken":")" + a.token + R"(","userToken":")" + b.token + R"("})",
          R"({"userToken":")" + b.token + R"(","x":{"k":1,"k":2}})",
          "{'userToken':'" + a.token + "', 'userToken':'" + b.token + "'}"}) {
        // In the second case the token appears once and is valid, and only a nested object repeats
        // a member. It must be refused all the same, which means that the whole text is checked
        // and not just the fields in use.
        SCOPED_TRACE(data);
        const json reply = server.call("queryUserScore.json", data);
        EXPECT_EQ(reply["success"], false);
        EXPECT_TRUE(says(reply, "appears twice")) << reply;
    }
    // A phone past any real number, or below zero, is not stored.
    for (const char* phone : {"-9223372036854775808", "-1", "1000000000000000"}) {
        SCOPED_TRACE(phone);
        const json reply =
            server.call("addAccusation.json", "{" + tokenFields(a) +
                                                  ", 'foreignId':0, 'foreignType':'SUGGEST',"
                                                  " 'accusationReason':'好', 'userPhone':" +
                                                  phone + "}");
        EXPECT_EQ(reply["success"], false);
        EXPECT_TRUE(says(reply, "userPhone")) << reply;
    }
    // All three reports were otherwise valid, so an empty list shows that the phone is checked
    // before anything is written.
    EXPECT_TRUE(server.store().accusations(a.userId).empty());
    // The same report with an ordinary number of eleven digits goes through, so the range is not
    // too narrow.
    EXPECT_EQ(server.call("addAccusation.json", "{" + tokenFields(a) +
                                                    ", 'foreignId':0, 'foreignType':'SUGGEST',"
                                                    " 'accusationReason':'好',"
                                                    " 'userPhone':13800000000}")["success"],
              true);
}

TEST(HostileClient, AMessageWakesOnlyTheReadersItIsFor) {
    RoomServer server({.winRate = 1});
    // Declared after the server and therefore destroyed before it, while the server it works with
    // still exists.
    Polls polls(server);
    const Player player = server.guest();
    std::vector<Player> room;
    std::vector<Player> elsewhere;
    for (int i = 0; i < 4; ++i) {
        room.push_back(server.guest());
        elsewhere.push_back(server.guest());
    }
    const int64_t head = server.join(player, RoomServer::kBear)["head"];
    for (int i = 0; i < 4; ++i) {
        server.join(room[i], RoomServer::kBear);
        server.join(elsewhere[i], RoomServer::kDuck);
    }
    // Read only after everybody has joined, since polling from an older position could return at
    // once with messages already there instead of waiting.
    const int64_t roomHead = server.poll(player, RoomServer::kBear, head)["head"];
    const int64_t otherHead = server.poll(elsewhere[0], RoomServer::kDuck, 0)["head"];
    std::vector<std::future<json>*> waiting;
    for (int i = 0; i < 4; ++i) {
        // The address of the returned future is kept until the wake-ups are checked, so Polls must
        // not move its futures when more are started.
        waiting.push_back(&polls.start(room[i], RoomServer::kBear, roomHead, 20));
        polls.start(elsewhere[i], RoomServer::kDuck, otherHead, 20);
    }
    // All eight have to be waiting before the line is said. One that came late would find the
    // message at once and never count as woken.
    ASSERT_EQ(server.handler().rooms().waitingPolls(), 8);

    // A line said in the bear's room wakes its four readers and none in the duck's.
    const int64_t before = server.handler().rooms().wokenPolls();
    ASSERT_EQ(server.room("chat", {{"machineId", std::to_string(RoomServer::kBear)},
                                   {"userToken", player.token},
                                   {"chatText", "大家好"}})["success"],
              true);
    for (std::future<json>* f : waiting) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(f->get()["messages"].size(), 1u);
    }
    EXPECT_EQ(server.handler().rooms().wokenPolls() - before, 4);
    EXPECT_EQ(server.handler().rooms().waitingPolls(), 4);

    // A round's result goes to its player alone and its outcome to the room: the player's
    // poll is woken for each, every other reader in the room once, the duck's room never.
    ASSERT_EQ(server.start(player, RoomServer::kBear)["success"], true);
    // Starting a round may add messages of its own. Polling from the head after them makes the
    // next polls wait for the result.
    const int64_t started = server.poll(player, RoomServer::kBear, roomHead)["head"];
    std::vector<std::future<json>*> third;
    for (int i = 0; i < 4; ++i) {
        third.push_back(&polls.start(room[i], RoomServer::kBear, started, 20));
    }
    std::future<json>& mine = polls.start(player, RoomServer::kBear, started, 20);
    // Four readers in the duck's room from before, four new ones in the bear's room and the
    // player: nine.
    ASSERT_EQ(server.handler().rooms().waitingPolls(), 9);
    server.command(player, RoomServer::kBear, "CATCH");
    // Taken after CATCH, so that only what the end of the drop sends is counted.
    const int64_t woken = server.handler().rooms().wokenPolls();
    // Moves the game clock by exactly the time of the drop. The division turns the count into the
    // seconds that advance takes.
    server.advance(RoomService::kDropTime.count() / 1000.0);
    ASSERT_EQ(mine.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::vector<std::string> types;
    // A future gives up its value only once, and the loop below needs the JSON to outlive the
    // call, so it is kept in a variable.
    const json read = mine.get();
    for (const json& m : read["messages"]) {
        types.push_back(m["message"]["messageType"]);
    }
    // Both arrive in one reply, the private result before the outcome for the room.
    EXPECT_EQ(types, (std::vector<std::string>{"PLAY_RESULT", "PLAYER_CATCH_RESULT"}));
    for (std::future<json>* f : third) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_EQ(f->get()["messages"].size(), 1u);
    }
    // One wake-up for the private result, and five for the outcome: the four readers in the room
    // and the player once more.
    EXPECT_EQ(server.handler().rooms().wokenPolls() - woken, 1 + 5);
    EXPECT_EQ(server.handler().rooms().waitingPolls(), 4);  // the duck's readers wait on
}

}  // namespace
}  // namespace pelora::server
