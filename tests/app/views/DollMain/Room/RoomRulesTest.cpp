/*
 * Pins down the rules a doll room applies to server replies and pushed messages, by calling them
 * directly with small JSON inputs and comparing the results. Message tests share one path:
 * message() builds a notification as text, readRoomMessage() parses it into an optional, and rules
 * such as playResultOf() or bulletTextOf() work on the parsed value. Replies, balances, counts and
 * drawing are tested without that path. The tests share no mutable state, so they can run alone or
 * in any order.
 */
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/views/DollMain/Room/RoomRules.h"

namespace pelora::room {
namespace {

using nlohmann::json;

// A null extra leaves "exraJson" out altogether, while an empty object is still sent. The key's
// spelling is part of what the reader is fed, so it must match on both sides. Fields in more are
// merged last and replace defaults of the same name, which is how a test changes the action or the
// sender.
std::string message(const std::string& type, json extra = nullptr, json more = json::object()) {
    json m = {{"action", "NOTIFICATION"},
              {"messageType", type},
              {"nickName", "小桃"},
              {"senderUserId", "20002"}};
    if (!extra.is_null())
        m["exraJson"] = extra;
    m.update(more);
    return m.dump();
}

// Button and maintenance are separate answers: CHECK closes the room, but BUSY, a state with no
// rule here, gives neither a button nor maintenance. A "dollMachine" that is text instead of an
// object must read like a missing one.
TEST(RoomRules, TheMachineStateSetsTheStartButtonOrClosesTheRoom) {
    struct Case {
        json reply;
        std::optional<StartButton> button;
        bool maintenance;
    };
    const std::vector<Case> cases{
        {{{"dollMachine", {{"machineStatus", "FREE"}}}}, StartButton::start, false},
        {{{"dollMachine", {{"machineStatus", "WORK"}}}}, StartButton::queue, false},
        {{{"dollMachine", {{"machineStatus", "CHECK"}}}}, std::nullopt, true},
        {{{"dollMachine", {{"machineStatus", "BUSY"}}}}, std::nullopt, false},
        {{{"dollMachine", "FREE"}}, std::nullopt, false},
        {json::object(), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        const MachineState state = machineState(c.reply);
        EXPECT_EQ(state.button, c.button);
        EXPECT_EQ(state.underMaintenance, c.maintenance);
    }
}

// Text counts only if the whole of it is a number, so "12a" gives 0 and not 12. A fractional cost
// is rounded, 2.5 becoming 3.
TEST(RoomRules, BalancesAndCostsAreWholeNumbers) {
    EXPECT_EQ(balanceOf("25"), 25);
    EXPECT_EQ(balanceOf(""), 0);
    EXPECT_EQ(balanceOf("12a"), 0);
    EXPECT_EQ(costOf(json{{"takeCry", 25}}), 25);
    EXPECT_EQ(costOf(json{{"takeCry", "18"}}), 18);
    EXPECT_EQ(costOf(json::object()), 0);
    EXPECT_EQ(costOf(json{{"takeCry", 2.5}}), 3);
    // A cost past any balance stays past it; it never turns into a free round.
    EXPECT_EQ(costOf(json{{"takeCry", 1e30}}), std::numeric_limits<long long>::max());
    // Converting a double outside the range of long long is undefined in C++, so the limit has to
    // be applied before the cast.
    EXPECT_EQ(costOf(json{{"takeCry", -1e30}}), std::numeric_limits<long long>::min());
}

// With a cost of 20 and 35 stored, the fallback is 35 - 20 = 15. A server balance of 0 is usable
// and must not be taken for a missing one. Empty stored text counts as 0, and the result isn't
// held at zero: 0 - 20 gives "-20".
TEST(RoomRules, AnAcceptedStartTakesTheServersBalanceWhenTheReplyCarriesOne) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        // A friend paid 60 coins meanwhile: the server knows, the phone did not.
        {R"({"success":true,"crystal":95})", "35", "95"},
        {R"({"success":true,"crystal":"95"})", "35", "95"},
        {R"({"success":true,"crystal":0})", "35", "0"},
        // Nothing usable: the stored balance less the cost, as before.
        {R"({"success":true})", "35", "15"},
        {R"({"success":true,"crystal":-4})", "35", "15"},
        {R"({"success":true,"crystal":"9x"})", "35", "15"},
        {R"({"success":true,"crystal":2.5})", "35", "15"},
        {"not json", "", "-20"},
    };
    for (const auto& [reply, stored, after] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(balanceAfterStart(reply, stored, 20), after);
    }
}

TEST(RoomRules, ExtraDataReadsAlikeAsTextAndAsObject) {
    const json extra = {{"playResult", "T"}, {"saleQualify", 0}};
    // The second form is a JSON string holding the object's text, so it has to be parsed once more
    // after the message itself.
    for (const json& form : {extra, json(extra.dump())}) {
        SCOPED_TRACE(form.dump());
        const auto read = readRoomMessage(message("PLAY_RESULT", form));
        ASSERT_TRUE(read);
        EXPECT_TRUE(playResultOf(*read).win);
    }
    // Not an object, in either form: no extra data.
    for (const json& form : {json("[1]"), json(5), json("{bad")}) {
        // Bad extra data doesn't discard the message: it still reads, with empty extra data, and
        // counts as a round not won.
        const auto read = readRoomMessage(message("PLAY_RESULT", form));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->extra.empty());
        EXPECT_FALSE(playResultOf(*read).win);
    }
}

// The action decides, not the type: "ANYTHING" is accepted. "[]" is valid JSON but no object, so
// it's refused like broken text.
TEST(RoomRules, OnlyNotificationsAreRead) {
    EXPECT_FALSE(readRoomMessage(message("PLAY_RESULT", nullptr, {{"action", "OTHER"}})));
    EXPECT_FALSE(readRoomMessage("not json"));
    EXPECT_FALSE(readRoomMessage("[]"));
    EXPECT_TRUE(readRoomMessage(message("ANYTHING")));
}

TEST(RoomRules, ALostRoundCarriesItsConsolationFlag) {
    struct Case {
        json saleQualify;
        int flag;
    };
    // The result card's one rule: values beyond an int, and fractions, are no flag.
    for (const Case& c : std::vector<Case>{{1, 1},
                                           {"1", 1},
                                           {0, 0},
                                           {nullptr, 0},
                                           {"x", 0},
                                           {1e20, 0},
                                           {"-1e20", 0},
                                           {1.5, 0},
                                           {"1.5", 0},
                                           {1.0, 1},
                                           {"1x", 0}}) {
        SCOPED_TRACE(c.saleQualify.dump());
        json extra = {{"playResult", "F"}};
        // Null in the table stands for a missing key, not for a null value in the message.
        if (!c.saleQualify.is_null())
            extra["saleQualify"] = c.saleQualify;
        // Dereferencing unchecked relies on message() defaulting to a NOTIFICATION; another action
        // would leave the optional empty.
        const PlayResult r = playResultOf(*readRoomMessage(message("PLAY_RESULT", extra.dump())));
        EXPECT_FALSE(r.win);
        EXPECT_EQ(r.consolation, c.flag);
    }
    // A win never offers consolation.
    const PlayResult win = playResultOf(
        *readRoomMessage(message("PLAY_RESULT", {{"playResult", "T"}, {"saleQualify", 1}})));
    EXPECT_TRUE(win.win);
    EXPECT_EQ(win.consolation, 0);
}

// Whoever is waiting, a queue with someone in it gives the queue button; the ids don't matter. A
// missing list counts as an empty one.
TEST(RoomRules, TheQueueDecidesTheStartButton) {
    struct Case {
        json extra;
        StartButton state;
    };
    for (const Case& c : std::vector<Case>{{{{"userIdQueue", json::array()}}, StartButton::start},
                                           {json::object(), StartButton::start},
                                           {{{"userIdQueue", {"20002"}}}, StartButton::queue},
                                           {{{"userIdQueue", {"10001"}}}, StartButton::queue}}) {
        SCOPED_TRACE(c.extra.dump());
        EXPECT_EQ(queueStateOf(*readRoomMessage(message("UPDATE_PLAY_QUEUE", c.extra))), c.state);
    }
}

// Chat yields no bullet text here; showsChat() judges it separately. Texts are compared exactly,
// down to the full-width mark after a win and the ASCII one after a loss.
TEST(RoomRules, BulletsForJoinsLeavesAndOthersResults) {
    EXPECT_EQ(bulletTextOf(*readRoomMessage(message("PLAYER_JOIN_ROOM"))), "小桃进入房间");
    EXPECT_EQ(bulletTextOf(*readRoomMessage(message("PLAYER_LEAVE_ROOM"))), "小桃离开房间");
    EXPECT_EQ(bulletTextOf(*readRoomMessage(
                  message("PLAYER_CATCH_RESULT", json{{"playResult", "T"}}.dump()))),
              "小桃抓到了娃娃，恭喜！");
    EXPECT_EQ(bulletTextOf(*readRoomMessage(message("PLAYER_CATCH_RESULT", {{"playResult", "F"}}))),
              "小桃差一点就抓到了，真可惜!");
    EXPECT_EQ(bulletTextOf(*readRoomMessage(message("PLAYER_CHAT"))), std::nullopt);
}

// The second argument of showsChat() is the user's own id, so a line from that sender is held
// back. The text must be a non-empty string; the number 7 isn't converted.
TEST(RoomRules, ChatFromOthersWithTextIsShown) {
    auto chat = [](json text, const std::string& sender) {
        json more = {{"senderUserId", sender}};
        if (!text.is_null())
            more["chatText"] = text;
        return *readRoomMessage(message("PLAYER_CHAT", nullptr, more));
    };
    EXPECT_TRUE(showsChat(chat("你好", "20002"), "10001"));
    EXPECT_FALSE(showsChat(chat("你好", "10001"), "10001"));
    EXPECT_FALSE(showsChat(chat("", "20002"), "10001"));
    EXPECT_FALSE(showsChat(chat(nullptr, "20002"), "10001"));
    EXPECT_FALSE(showsChat(chat(7, "20002"), "10001"));
    // Ids compare as texts, whatever form they came in.
    EXPECT_FALSE(showsChat(*readRoomMessage(message("PLAYER_CHAT", nullptr,
                                                    {{"senderUserId", 10001}, {"chatText", "x"}})),
                           "10001"));
}

// Single quotes around a count are dropped, so "'7'" reads as 7, while unreadable or absent text
// gives 0.
TEST(RoomRules, TheMemberCountNeverFallsBelowZero) {
    EXPECT_EQ(countAfter(0, -1), 0);
    EXPECT_EQ(countAfter(1, -1), 0);
    EXPECT_EQ(countAfter(countAfter(3, +1), -1), 3);
    EXPECT_EQ(peopleText(0), "0人在房间");
    EXPECT_EQ(memberCountOf(std::string("12")), 12);
    EXPECT_EQ(memberCountOf(std::string("'7'")), 7);
    EXPECT_EQ(memberCountOf(std::string("x")), 0);
    EXPECT_EQ(memberCountOf(std::nullopt), 0);
}

// The fixed seed makes each run draw the same sequence. A limit of 4.6 allows whole heights 0 to
// 4, never 5. Comparing set sizes also requires the palette to hold no colour twice.
TEST(RoomRules, BulletColoursAndHeightsAreDrawnEvenly) {
    std::mt19937_64 random(3);
    std::set<std::vector<int>> colours;
    std::set<int> heights;
    for (int i = 0; i < 2000; ++i) {
        const Color3B c = drawBulletColour(random);
        colours.insert({c.r, c.g, c.b});
        heights.insert(drawBulletY(4.6f, random));
    }
    EXPECT_EQ(colours.size(), kBulletColours.size());
    EXPECT_EQ(heights, (std::set<int>{0, 1, 2, 3, 4}));
}

// Mind the argument order: chatLine() takes the name first, chatMessage() the text first. The
// message carries the bare text without the name prefix, and the comparison covers the whole
// object, so an added key fails it.
TEST(RoomRules, TheOwnChatMessage) {
    EXPECT_EQ(chatLine("小桃", "好耶"), "小桃：好耶");
    EXPECT_EQ(chatMessage("好耶", "小桃", "10001"), (json{{"chatText", "好耶"},
                                                          {"messageType", "PLAYER_CHAT"},
                                                          {"nickName", "小桃"},
                                                          {"senderUserId", "10001"}}));
}

}  // namespace
}  // namespace pelora::room
