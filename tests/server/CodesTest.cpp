/*
 * Checks what players are told and paid when they redeem invitation and welfare codes, add codes
 * through the admin command or send feedback. Small helpers wrap a request in the single-quoted
 * envelope, post it to a RoomServer and return the JSON reply; the tests then compare that reply
 * with the balances and rows in the store. Apart from one race between two stores on one file,
 * each test builds its own server, whose guests begin with 100 coins. Within a test the order of
 * calls matters, because earlier steps use up codes and release rewards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Admin.h"
#include "server/Database.h"
#include "server/Reply.h"
#include "server/Store.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::RoomServer;
using Player = RoomServer::Player;

// A typed text as the app puts it into the envelope.
std::string quoted(const std::string& text) {
    // Strings in the envelope stand in single quotes, so a quote or a backslash inside the text
    // needs a backslash before it. A'B\C goes out as A\'B\\C; without this the text would end at
    // its own quote.
    std::string out;
    for (char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// An invitation code is the friend's user id written as text. The member is called discountCode
// here and in welfare() alike, so only the endpoint tells the two kinds of code apart.
json invite(RoomServer& s, const Player& p, const std::string& code) {
    return s.call("changeDiscountCode.json",
                  "{'userToken':'" + p.token + "', 'discountCode':'" + quoted(code) + "'}");
}

// The text goes out untrimmed and unchecked, so that blanks, quotes and empty codes reach the
// server and get its own verdict.
json welfare(RoomServer& s, const Player& p, const std::string& code) {
    return s.call("changePromCode.json",
                  "{'userToken':'" + p.token + "', 'discountCode':'" + quoted(code) + "'}");
}

// Hands back the rows alone. If the reply has no scoreDetails, the lookup yields null, which
// iterates like an empty list, so a refused call shows up in the caller's row count and not as an
// exception.
json history(RoomServer& s, const Player& p) {
    return s.call("queryScoreDetail.json",
                  "{'userToken':'" + p.token + "', 'count':20, 'pageNum': 1}")["scoreDetails"];
}

// A refusal's code names its kind alone: a developer reading a reply (or a log) tells an
// invitation refused from a spending limit reached, a welfare code from a refused appeal.
TEST(RefusalCodes, EveryKindOfRefusalHasACodeOfItsOwn) {
    RoomServer server;
    const Player p = server.guest();
    const Player friendOf = server.guest();
    // This redemption has to succeed first: it turns the third request below into a second use of
    // the same friend.
    ASSERT_EQ(invite(server, p, std::to_string(friendOf.userId))["success"], true);
    // A braced list is evaluated from left to right, so all five requests are sent in this order
    // before the loop looks at a reply. Different reasons share one code: an empty code, the
    // player's own id and a second use all give 20010, an empty and an unknown welfare code both
    // give 20011.
    const std::pair<json, const char*> refusals[] = {
        {invite(server, p, ""), "20010"},
        {invite(server, p, std::to_string(p.userId)), "20010"},
        {invite(server, p, std::to_string(friendOf.userId)), "20010"},
        {welfare(server, p, ""), "20011"},
        {welfare(server, p, "NO-SUCH-CODE"), "20011"},
    };
    for (const auto& [reply, code] : refusals) {
        EXPECT_EQ(reply["success"], false) << reply.dump();
        EXPECT_EQ(reply["resultCode"], code) << reply.dump();
    }
    // A limit of 1 lies below the bunny's price of 15, so the very first start is refused by the
    // limit, while the balance would have paid for it.
    ASSERT_EQ(server.call("setSpendLimit.json",
                          "{'userToken':'" + p.token + "', 'dailyLimit':1}")["success"],
              true);
    const json limited = server.start(p, RoomServer::kBunny);
    EXPECT_EQ(limited["resultCode"], "20008") << limited.dump();
}

// A refusal the app can show: the Chinese message the test names, the same in both members.
void expectRefused(const json& reply, const std::string& says) {
    EXPECT_EQ(reply["success"], false) << reply;
    // A reply without resultView gives an empty text here, so the prefix check below fails with a
    // readable message and the lookup does not throw.
    const std::string view = reply.value("resultView", "");
    // With position 0, rfind can match only at the very start, so this is a prefix test. 福利码不存在 is
    // enough for 福利码不存在，请检查后重新输入, and the table rows can stay short.
    EXPECT_EQ(view.rfind(says, 0), 0u) << view;
    EXPECT_EQ(view.find(" ("), std::string::npos)
        << "a developer's note reached the toast: " << view;
    EXPECT_EQ(reply["resultDesc"], reply["resultView"]);
}

// Fills in a code ready for addPromCode(). The text follows from the coins, so 50 coins give
// 获得50游戏币, and a test that checks the text has nothing to keep in step by hand.
Store::PromCode promCode(const std::string& code, int64_t coins, const std::string& expires = "",
                         std::optional<int64_t> maxUses = std::nullopt) {
    Store::PromCode c;
    c.code = code;
    c.coins = coins;
    c.text = "获得" + std::to_string(coins) + "游戏币";
    c.expires = expires;
    c.maxUses = maxUses;
    return c;
}

TEST(Refusals, CarryOnlyThePlayersWordsWithTheDevelopersNoteApart) {
    RoomServer server;
    Player p = server.guest();
    // One refusal reaches the reply in two parts: the Chinese words in both members the app may
    // show, the English note in detail alone.
    json reply = welfare(server, p, "NO-SUCH-CODE");
    EXPECT_EQ(reply["resultDesc"], "福利码不存在，请检查后重新输入");
    EXPECT_EQ(reply["resultView"], "福利码不存在，请检查后重新输入");
    EXPECT_EQ(reply["detail"], "no such welfare code");

    struct Case {
        std::string description, playerText, note;
    };
    // A note is split off when Chinese words come first, a space and a bracket open the note, and
    // the closing bracket ends the text. The first row has all of that. The others lack something,
    // such as the Chinese words or the closing bracket, and must come back whole with an empty
    // note.
    for (const Case& c : std::vector<Case>{
             {"这个福利码已过期 (the code has expired)", "这个福利码已过期",
              "the code has expired"},
             // English alone is a malformed request's description: nothing to split off.
             {"missing field 'userToken'", "missing field 'userToken'", ""},
             {"the field (x) is wrong (see y)", "the field (x) is wrong (see y)", ""},
             {"没有结尾的括号 (note", "没有结尾的括号 (note", ""},
             {"该局没有回放", "该局没有回放", ""},
             {" (only a note)", " (only a note)", ""},
         }) {
        const Reply::Refusal r = Reply::splitRefusal(c.description);
        EXPECT_EQ(r.playerText, c.playerText) << c.description;
        EXPECT_EQ(r.note, c.note) << c.description;
    }
    // Without a note the detail member is left out altogether, not sent empty.
    EXPECT_FALSE(Reply::failure("该局没有回放", "20001", RoomServer::kNow).contains("detail"));
}

// The redeemer's 60 comes with the redemption, but the friend's 60 waits until the redeemer has
// played. Both orders are covered: A plays first and then redeems, C redeems first and then plays.
TEST(Invitation, TheRedeemerAndTheFriendEachGetSixtyOnceAndOnlyForOneFriend) {
    RoomServer server;
    Player a = server.guest();
    Player b = server.guest();
    Player c = server.guest();

    // A has played (a round of 10 coins), so B's reward is paid at once.
    ASSERT_EQ(server.start(a, RoomServer::kDuck)["success"], true);
    json redeemed = invite(server, a, std::to_string(b.userId));
    ASSERT_EQ(redeemed["success"], true) << redeemed;
    EXPECT_EQ(redeemed["sumValue"], 60);
    // The duck took 10 of A's 100, and 60 more makes 150. B gets the reward in the same call and
    // goes from 100 to 160.
    EXPECT_EQ(server.crystal(a), 150);
    EXPECT_EQ(server.crystal(b), 160);

    // The player is held by reference, so a row must not outlive the guests above. The table lives
    // just as long as its loop.
    struct Case {
        const Player& who;
        std::string code;
        std::string says;
    };
    const std::string bId = std::to_string(b.userId);
    // All rows meet the same state: A has redeemed B's id and C has redeemed nothing. The last row
    // also fixes the order of the server's checks: A's own id is answered as a self-invitation
    // although A has used a code already.
    for (const Case& k : std::vector<Case>{
             {c, "", "邀请码不能为空哟"},
             {c, std::to_string(c.userId), "不能邀请自己哟"},
             {c, " " + bId, "邀请码不正确"},  // nothing is trimmed
             {c, bId + " ", "邀请码不正确"},
             {c, "+" + bId, "邀请码不正确"},
             {c, "-" + bId, "邀请码不正确"},
             {c, bId + ".0", "邀请码不正确"},
             {c, "abc", "邀请码不正确"},
             {c, "1234567890123456789", "邀请码不正确"},
             {c, "99999", "邀请码不存在"},
             {c, "0", "邀请码不正确"},
             {c, "0" + bId, "邀请码不正确"},  // read exactly: no user id starts with 0
             {c, "00" + bId, "邀请码不正确"},
             // Two players cannot reward each other.
             {b, std::to_string(a.userId), "不能互相使用邀请码哟"},
             // One friend ever: the same friend again, or another one.
             {a, bId, "您已经使用过邀请码了"},
             {a, std::to_string(c.userId), "您已经使用过邀请码了"},
             {a, std::to_string(a.userId), "不能邀请自己哟"},
         }) {
        SCOPED_TRACE("'" + k.code + "'");
        expectRefused(invite(server, k.who, k.code), k.says);
    }
    // No refusal moved a coin. C is still at 100 and has kept the right to redeem, which the next
    // step needs.
    EXPECT_EQ(server.crystal(a), 150);
    EXPECT_EQ(server.crystal(b), 160);
    EXPECT_EQ(server.crystal(c), 100);

    // A friend may be named by many: the limit is on the one who redeems. C has not played:
    // C's 60 comes at once, B's with C's first round.
    ASSERT_EQ(invite(server, c, bId)["success"], true);
    EXPECT_EQ(server.crystal(c), 160);
    EXPECT_EQ(server.crystal(b), 160);
    ASSERT_EQ(server.start(c, RoomServer::kChick)["success"], true);
    // The chick costs 10, so C falls from 160 to 150, and this first round releases B's waiting
    // 60: 160 becomes 220.
    EXPECT_EQ(server.crystal(c), 150);
    EXPECT_EQ(server.crystal(b), 220);
    ASSERT_EQ(server.start(c, RoomServer::kChick)["success"], false);  // C's machine is busy
    // This is C's second successful start, on another machine while the chick's round still runs.
    // A reward tied to every start, not just the first, would be paid again here and lift B to
    // 280.
    ASSERT_EQ(server.start(c, RoomServer::kBear)["success"], true);
    EXPECT_EQ(server.crystal(b), 220);  // paid once
}

TEST(WelfareCode, IsRedeemedOncePerUserWithinItsDayAndItsUses) {
    RoomServer server;
    // The first ten characters of the time text are the date. Taking it from the server's own now
    // makes TODAY expire on the very day the server believes it is.
    const std::string today = Reply::timeText(RoomServer::kNow).substr(0, 10);
    Store& store = server.store();
    ASSERT_TRUE(store.addPromCode(promCode("OLD", 10, "2020-01-01")));
    ASSERT_TRUE(store.addPromCode(promCode("TODAY", 11, today)));
    ASSERT_TRUE(store.addPromCode(promCode("ONCE", 12, "", 1)));
    Player p = server.guest();
    Player q = server.guest();

    // This code is not added above: a new server has it already, worth 30, so 100 becomes 130.
    json first = welfare(server, p, "PELORA2027");
    ASSERT_EQ(first["success"], true) << first;
    EXPECT_EQ(first["sumValue"], 30);
    EXPECT_EQ(first["text"], "恭喜获得30游戏币");
    EXPECT_EQ(server.crystal(p), 130);

    struct Case {
        const Player& who;
        std::string code;
        int64_t coins;     // credited; 0: refused
        std::string says;  // the refusal
    };
    // The rows run in order and build on each other. Q's pelora2027 must come before Pelora2027,
    // which is then refused as the same code in other letters, and P must take the single use of
    // ONCE before Q can be told that it is gone.
    for (const Case& c : std::vector<Case>{
             {p, "PELORA2027", 0, "您已经领取过这个福利码了"},
             {p, "", 0, "福利码不能为空哟"},
             {p, " PELORA2027", 0, "福利码不存在"},  // nothing is trimmed
             {p, "PELORA2028", 0, "福利码不存在"},
             {p, "PELORA2027' OR '1'='1", 0, "福利码不存在"},
             {p, "OLD", 0, "这个福利码已过期"},
             {p, "TODAY", 11, ""},       // through the whole of its last day
             {q, "pelora2027", 30, ""},  // letters in any case
             {q, "Pelora2027", 0, "您已经领取过这个福利码了"},
             {p, "ONCE", 12, ""},
             {q, "ONCE", 0, "这个福利码已被领完了"},
             {q, "once", 0, "这个福利码已被领完了"},
         }) {
        SCOPED_TRACE("'" + c.code + "'");
        // Measured anew for each row, so the check at the end of the loop covers both outcomes: a
        // credit of exactly coins or, with coins at 0, no change.
        const int64_t before = server.crystal(c.who);
        json reply = welfare(server, c.who, c.code);
        if (c.coins > 0) {
            ASSERT_EQ(reply["success"], true) << reply;
            EXPECT_EQ(reply["sumValue"], c.coins);
            // The store is asked with the code as the player typed it, so the pelora2027 row also
            // relies on promCode() ignoring case.
            EXPECT_EQ(reply["text"], store.promCode(c.code)->text);
        } else {
            expectRefused(reply, c.says);
            EXPECT_FALSE(reply.contains("sumValue"));
        }
        EXPECT_EQ(server.crystal(c.who), before + c.coins);
    }
    // The refused use of a used-up code took no use back with it.
    EXPECT_EQ(store.promCode("ONCE")->uses, 1);
    // P had 130 after the first code; 11 from TODAY and 12 from ONCE make 153. Q was paid once, 30
    // on top of 100.
    EXPECT_EQ(server.crystal(p), 130 + 11 + 12);
    EXPECT_EQ(server.crystal(q), 130);
}

TEST(CoinHistory, ShowsInvitationAndWelfareCodesUnderTheirKinds) {
    RoomServer server;
    Player a = server.guest();
    Player b = server.guest();
    ASSERT_EQ(invite(server, a, std::to_string(b.userId))["success"], true);
    ASSERT_EQ(welfare(server, a, "PELORA2027")["success"], true);
    ASSERT_EQ(server.start(a, RoomServer::kDuck)["success"], true);  // the friend's reward

    struct Row {
        std::string eventType;
        int64_t awardValue;
        int64_t eventTypeId;
    };
    // Keeps the server's order and checks each row's time on the way. The clock is not moved in
    // this test, so all rows bear the same time and their order has to come from something else.
    auto rows = [&](const Player& p) {
        std::vector<Row> out;
        for (const json& d : history(server, p)) {
            EXPECT_EQ(d["gmtCreate"], Reply::timeText(RoomServer::kNow));
            out.push_back({d["eventType"], d["awardValue"], d["eventTypeId"]});
        }
        return out;
    };
    std::vector<Row> ofA = rows(a);
    ASSERT_EQ(ofA.size(), 3u);  // newest first
    EXPECT_EQ(ofA[0].eventType, "GAME");
    // The duck's own row is the newest. Dropping it moves the others forward: index 0 becomes the
    // welfare code, index 1 the invitation.
    ofA.erase(ofA.begin());
    EXPECT_EQ(ofA[0].eventType, "PROM_CODE");
    EXPECT_EQ(ofA[0].awardValue, 30);
    EXPECT_EQ(ofA[1].eventType, "DIS_CODE");
    EXPECT_EQ(ofA[1].awardValue, 60);
    // On an invitation row this id names the other party: B in A's history, and A in B's.
    EXPECT_EQ(ofA[1].eventTypeId, b.userId);
    const std::vector<Row> ofB = rows(b);
    ASSERT_EQ(ofB.size(), 1u);
    // The friend's side has a kind of its own, one letter longer than the redeemer's DIS_CODE.
    // Both are compared exactly.
    EXPECT_EQ(ofB[0].eventType, "DIS_CODEE");
    EXPECT_EQ(ofB[0].awardValue, 60);
    EXPECT_EQ(ofB[0].eventTypeId, a.userId);
}

// Two servers (or the sqlite3 shell) on one folder: redemptions racing on two connections
// still pay once, since the rows that record them may exist only once.
TEST(Codes, RedemptionsRacingOnTwoConnectionsPayOnce) {
    // Declared first and so destroyed last: the stores and their connections are closed before the
    // folder is removed.
    testing::TempDir dir;
    const std::string path = (dir.path() / "pelora-server.db").string();
    const std::string now = "2026-01-01 10:00:00";
    Database db1(path);
    Store one(db1, testing::catalogue());
    // A second connection to the same file. With db1 shared by both stores there would be no
    // contest between two writers on the file, which is what this test is about.
    Database db2(path);
    Store two(db2, testing::catalogue());
    const int64_t redeemer = one.createUser({}, 100, now).userId;
    const int64_t friend1 = one.createUser({}, 100, now).userId;
    const int64_t friend2 = one.createUser({}, 100, now).userId;
    ASSERT_TRUE(one.addPromCode(promCode("ONCE", 5, "", 1)));

    std::atomic<int> invited{0};
    std::atomic<int> redeemed{0};
    // Both threads redeem for one redeemer but name different friends, which tests the rule of one
    // friend ever. ONCE is redeemed for a different user in each thread, which tests its limit of
    // one use. A bool adds 0 or 1, so of 40 attempts of each kind the counters hold those that
    // paid.
    auto race = [&](Store& store, int64_t friendId, int64_t promUser) {
        for (int i = 0; i < 20; ++i) {
            invited += store.redeemInvitation(redeemer, friendId, 60, 5, now) ==
                       Store::InvitationOutcome::Credited;
            redeemed += store.redeemPromCode(promUser, "ONCE", now).outcome ==
                        Store::PromRedemption::Outcome::Credited;
        }
    };
    // std::thread copies its arguments; std::ref makes each thread work on the store made above.
    std::thread first(race, std::ref(one), friend1, friend1);
    std::thread second(race, std::ref(two), friend2, friend2);
    first.join();
    second.join();

    EXPECT_EQ(invited, 1);
    EXPECT_EQ(redeemed, 1);
    // 100 and a single 60. A second credit would show as 220.
    EXPECT_EQ(one.crystal(redeemer), 160);
    // The friend's 60 waits for the redeemer's first round.
    EXPECT_EQ(one.crystal(friend1) + one.crystal(friend2), 100 + 100 + 5);
    EXPECT_EQ(one.promCode("ONCE")->uses, 1);
}

// What one admin command left behind. In the cases below, status 0 means done, 1 a value or state
// that was refused, and 2 arguments that do not fit the command.
struct AdminRun {
    int status;
    std::string out, err;
};

// Runs the command in this process on the server's own store, so a code added here can be redeemed
// through the endpoints right away.
AdminRun admin(RoomServer& s, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = Admin::run(s.store(), args, "2026-02-01 09:00:00", out, err);
    return {status, out.str(), err.str()};
}

TEST(Admin, AddsAWelfareCodeThatThenWorksAndRefusesADuplicate) {
    RoomServer server;
    AdminRun added = admin(server, {"add-prom-code", "SPRING", "50", "春天快乐，送你50游戏币"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("SPRING"), std::string::npos) << added.out;
    AdminRun limited = admin(server, {"add-prom-code", "LIMITED", "20", "限量", "--max-uses", "1",
                                      "--expires", "2099-12-31"});
    ASSERT_EQ(limited.status, 0) << limited.err;

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<std::string> code{"add-prom-code", "NEW"};
    // The rows built with this all use the code NEW, so one lookup after the loop shows that none
    // of them was stored.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = code;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The upper limits are tested one step past the edge: 100001 coins, 101 characters of text, 21
    // of code. The date 2026-02-30 has the right shape but is no day of the calendar, so a check
    // of the pattern alone would let it through.
    for (const Case& c : std::vector<Case>{
             {{"add-prom-code", "SPRING", "10", "again"}, 1, "exists already"},
             {{"add-prom-code", "spring", "10", "again"}, 1, "exists already"},
             {{"add-prom-code", "PELORA2027", "10", "again"}, 1, "exists already"},
             {with({"0", "t"}), 1, "coins"},
             {with({"100001", "t"}), 1, "coins"},
             {with({"ten", "t"}), 1, "coins"},
             {with({"10", ""}), 1, "the text"},
             {with({"10", std::string(101, 'x')}), 1, "the text"},
             {{"add-prom-code", "", "10", "t"}, 1, "the code"},
             {{"add-prom-code", "TWO WORDS", "10", "t"}, 1, "the code"},
             {{"add-prom-code", std::string(21, 'A'), "10", "t"}, 1, "the code"},
             {with({"10", "t", "--expires", "2026-02-30"}), 2, "YYYY-MM-DD"},
             {with({"10", "t", "--expires", "31.12.2026"}), 2, "YYYY-MM-DD"},
             {with({"10", "t", "--expires"}), 2, "add-prom-code takes"},
             {with({"10", "t", "--max-uses", "0"}), 2, "--max-uses"},
             {with({"10", "t", "--limit", "3"}), 2, "add-prom-code takes"},
             {with({"10"}), 2, "usage"},
         }) {
        AdminRun run = admin(server, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_FALSE(server.store().promCode("NEW"));
    EXPECT_EQ(server.store().promCode("spring")->coins, 50);  // the duplicate changed nothing

    Player p = server.guest();
    Player q = server.guest();
    json spring = welfare(server, p, "SPRING");
    ASSERT_EQ(spring["success"], true) << spring;
    EXPECT_EQ(spring["sumValue"], 50);
    EXPECT_EQ(spring["text"], "春天快乐，送你50游戏币");
    EXPECT_EQ(welfare(server, p, "LIMITED")["sumValue"], 20);
    expectRefused(welfare(server, q, "LIMITED"), "这个福利码已被领完了");
    // P's 100 plus 50 and 20 makes 170. P had the one use of LIMITED, so Q stays at 100.
    EXPECT_EQ(server.crystal(p), 170);
    EXPECT_EQ(server.crystal(q), 100);
}

TEST(Feedback, IsStoredWithWhatPhoneAndQqItCarries) {
    RoomServer server;
    Player p = server.guest();
    // An envelope without its end: each request appends its own members and the closing brace.
    const std::string head = "{'userToken':'" + p.token + "', 'foreignId':1000, ";
    std::string longest;
    for (int i = 0; i < 500; ++i) {
        longest += "好";
    }
    // A phone left out is stored as no value, a QQ left out as an empty text.
    struct Case {
        std::string fields;
        std::optional<int64_t> phone;  // as stored
        std::string qq;
        std::string reason;
    };
    const std::vector<Case> stored = {
        {"'foreignType':'SUGGEST', 'userPhone':13800138000, 'userQQ':'12345678', "
         "'accusationReason':'希望多些娃娃'",
         13800138000, "12345678", "希望多些娃娃"},
        {"'foreignType':'SUGGEST', 'accusationReason':'only words'", std::nullopt, "",
         "only words"},
        {"'foreignType':'SUGGEST', 'userPhone':139, 'accusationReason':'phone'", 139, "", "phone"},
        {"'foreignType':'SUGGEST', 'userQQ':'10001', 'accusationReason':'it\\'s \\\\ fine'",
         std::nullopt, "10001", "it's \\ fine"},
        // Characters count, not bytes: 500 of them take 1500 bytes.
        {"'foreignType':'SUGGEST', 'accusationReason':'" + longest + "'", std::nullopt, "",
         longest},
    };
    for (const Case& c : stored) {
        SCOPED_TRACE(c.fields.substr(0, 80));
        json reply = server.call("addAccusation.json", head + c.fields + "}");
        ASSERT_EQ(reply["success"], true) << reply;
        // The newest row comes first, so index 0 is the one just stored. If there were none, at()
        // would throw, where plain indexing would be undefined.
        const Store::Accusation newest = server.store().accusations(p.userId).at(0);
        EXPECT_EQ(newest.foreignType, "SUGGEST");
        EXPECT_EQ(newest.foreignId, 1000);
        EXPECT_EQ(newest.accType, std::nullopt);
        EXPECT_EQ(newest.userPhone, c.phone);
        EXPECT_EQ(newest.userQQ, c.qq);
        EXPECT_EQ(newest.reason, c.reason);
    }
    // One character past the longest accepted text: 500 pass above, 501 fail here.
    for (const auto& [reason, says] : std::vector<std::pair<std::string, std::string>>{
             {"", "请写清您的问题 我们才能处理~"},
             {std::string(501, 'x'), "内容太长了"},
         }) {
        expectRefused(
            server.call("addAccusation.json", head +
                                                  "'foreignType':'SUGGEST', 'userPhone':139, "
                                                  "'accusationReason':'" +
                                                  reason + "'}"),
            says);
    }
    // The refused texts left no row behind: five were stored and five are found.
    EXPECT_EQ(server.store().accusations(p.userId).size(), stored.size());
}

}  // namespace
}  // namespace pelora::server
