/*
 * Exercises a player's account calls (catch records, shipping, shipment info, appeals) together
 * with the operator's Admin commands and the public courier page. Helpers write finished rounds
 * straight into the store of a RoomServer fixture and then go through the JSON endpoints, so what
 * a player is told and what the store holds can be compared. A won record goes from HOLDING to
 * SEND when its shipment is paid or ships free, and to POST once Admin posts it; a lost one goes
 * from NONE to APPEALING and APPEALED. The steps inside a test build on one another, so their
 * order matters, while each test starts its own server.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Admin.h"
#include "server/CourierPage.h"
#include "server/Reply.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::RoomServer;
using Player = RoomServer::Player;

constexpr const char* kForm = "application/x-www-form-urlencoded";

// A finished round of the bear machine, as the room service records one.
int64_t playRound(RoomServer& s, const Player& p, bool won, const std::string& time) {
    // Bypasses the start-game endpoint and writes through the store, so a test picks the outcome
    // and the clock text itself. The round opens and closes at the same `time`, which is why the
    // record tests can expect one value in both time fields.
    Store& store = s.store();
    int64_t id = store.openRound(p.userId, *store.roomMachine(RoomServer::kBear), 20, time);
    store.closeRound(id, won, time);
    return id;
}

// Asks for one page of the player's records at a fixed count of 20. An empty filter leaves the
// actionResult field out of the request altogether instead of sending it empty.
json records(RoomServer& s, const Player& p, int64_t page, const std::string& filter) {
    return s.call("queryDollAction.json",
                  "{'userToken':'" + p.token + "', 'count':20, 'pageNum':" + std::to_string(page) +
                      (filter.empty() ? "" : ", 'actionResult':'" + filter + "'") + "}");
}

// Builds the JSON array text for actionIds: {7, 8} gives "[7,8]", one id gives "[7]" and an empty
// list gives "[]". The comma goes before every id but the first.
std::string idList(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) {
        out += (out.empty() ? "" : ",") + std::to_string(id);
    }
    return "[" + out + "]";
}

// Sends one shipping request with a fixed phone and address. The callers pass postage 0 for two
// dolls that ship free and -1 for a single doll that is to wait for its postage. The phone goes
// out as a bare number because the endpoint refuses it as text. The name is pasted between single
// quotes, so it must not contain one.
json sendDoll(RoomServer& s, const Player& p, const std::vector<int64_t>& ids, int postage,
              const std::string& name = "阿九") {
    return s.call("sendDoll.json",
                  "{'userToken':'" + p.token + "', 'userName':'" + name +
                      "', 'userPhone':13800138000, 'userAdd':'上海市黄浦区人民路1号'"
                      ", 'postage':" +
                      std::to_string(postage) + ", 'actionIds':" + idList(ids) + "}");
}

// Unlike sendDoll, which lists its ids as numbers, this request carries the id as quoted text.
json sendInfo(RoomServer& s, const Player& p, int64_t actionId) {
    return s.call("querySendInfo.json",
                  "{'userToken':'" + p.token + "', 'actionId':'" + std::to_string(actionId) + "'}");
}

// Reads the status from the store rather than from a reply, so it also works for records of
// another player. The round must exist, since the result is dereferenced unchecked.
std::string itemStatus(RoomServer& s, int64_t roundId) {
    return s.store().round(roundId)->itemStatus;
}

// Pays one postage in two steps: the order request returns an id and a pay secret, and the
// confirmation has to hand both back. The ASSERT at the end needs a void function and leaves only
// this helper, so a calling test runs on after a failure here.
void payPostage(RoomServer& s, const Player& p) {
    json order = s.call("queryAlipayOrderInfo.json",
                        "{'userToken':'" + p.token + "', 'userId':'" + std::to_string(p.userId) +
                            "', 'price':'12', 'productId':'POSTAGE12', 'type':'ALICRYSTAL'}");
    // The confirmation goes directly to the handler as a form body, not through the JSON call used
    // for the order.
    json paid = json::parse(
        s.handler()
            .confirmOrder(kForm, "orderId=" + order["orderId"].get<std::string>() +
                                     "&paySecret=" + order["paySecret"].get<std::string>())
            .body);
    ASSERT_EQ(paid["success"], true) << paid.dump();
}

// Pages through one player's records and compares the ids with lists built by hand, then checks
// the fields of the newest record and two requests that must be refused.
TEST(CatchRecords, ComeNewestFirstTwentyAPageWithTheWonFilter) {
    RoomServer server;
    Player p = server.guest();
    Player other = server.guest();
    // 45 rounds: every third one lost, so 30 won.
    std::vector<int64_t> all, won;
    for (int i = 0; i < 45; ++i) {
        // Rounds 2, 5, 8 and so on up to 44 are lost. The last one, i = 44, is a loss, so the
        // newest record is a FAIL and the newest won record is i = 43.
        const bool win = i % 3 != 2;
        // The seconds are zero-padded, so i = 7 gives 10:00:07 and i = 44 gives 10:00:44, and the
        // text order of the times equals the order of play.
        int64_t id = playRound(
            server, p, win,
            "2026-01-01 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60));
        // Inserting at the front keeps both lists newest first, the order expected from the
        // endpoint.
        all.insert(all.begin(), id);
        if (win) {
            won.insert(won.begin(), id);
        }
    }
    // This round of another player is newer than the 45, so it would lead page 1 if records were
    // not limited to the caller.
    playRound(server, other, true, "2026-01-01 11:00:00");
    // A round still being played is not listed.
    server.store().openRound(p.userId, *server.store().roomMachine(RoomServer::kBear), 20,
                             "2026-01-01 12:00:00");

    // `expected` refers to one of the two lists above, and the page should hold `count` ids of it
    // starting at index `from`.
    struct Case {
        std::string filter;
        int64_t page;
        const std::vector<int64_t>& expected;
        size_t from, count;
        bool more;
    };
    // With 45 records, page 3 starts at 40 and holds the last 5. Page 4 starts at 45, which is
    // past the end but still succeeds with an empty list. Under SUCCESS the 30 won records fill
    // one page and leave 10 for the second, which reports no further page.
    for (const Case& c : std::vector<Case>{{"", 1, all, 0, 20, true},
                                           {"", 2, all, 20, 20, true},
                                           {"", 3, all, 40, 5, false},
                                           {"", 4, all, 45, 0, false},
                                           {"SUCCESS", 1, won, 0, 20, true},
                                           {"SUCCESS", 2, won, 20, 10, false}}) {
        SCOPED_TRACE("filter '" + c.filter + "' page " + std::to_string(c.page));
        json reply = records(server, p, c.page, c.filter);
        ASSERT_EQ(reply["success"], true) << reply.dump();
        EXPECT_EQ(reply["hasNextPage"], c.more);
        EXPECT_EQ(reply["pageNum"], c.page);
        std::vector<int64_t> ids;
        for (const json& r : reply["userDollActions"]) {
            ids.push_back(r["id"]);
            if (c.filter == "SUCCESS") {
                EXPECT_EQ(r["isSuccess"], "SUCCESS");
            }
        }
        // For page 4 both iterators equal end(), so the expected list is empty and the arithmetic
        // stays in range.
        EXPECT_EQ(ids,
                  std::vector<int64_t>(c.expected.begin() + static_cast<long>(c.from),
                                       c.expected.begin() + static_cast<long>(c.from + c.count)));
    }

    // The newest finished round is i = 44, a loss, which is why the result reads FAIL, the doll
    // status NONE and the time ends in 44.
    json first = records(server, p, 1, "")["userDollActions"][0];
    EXPECT_EQ(first["itemId"], server.store().roomMachine(RoomServer::kBear)->dollId);
    EXPECT_EQ(first["itemName"], server.store().roomMachine(RoomServer::kBear)->dollName);
    EXPECT_EQ(first["isSuccess"], "FAIL");
    EXPECT_EQ(first["actionResult"], "FAIL");
    EXPECT_EQ(first["itemStatus"], "NONE");
    EXPECT_EQ(first["time"], "2026-01-01 10:00:44");
    EXPECT_EQ(first["gmtCreate"], "2026-01-01 10:00:44");
    EXPECT_EQ(records(server, p, 1, "SUCCESS")["userDollActions"][0]["itemStatus"], "HOLDING");

    // SUCCESS is the one filter value accepted here; FAIL is refused even though it is a result
    // the records themselves carry. Page numbers start at 1, so page 0 is refused too.
    EXPECT_EQ(records(server, p, 1, "FAIL")["success"], false);
    EXPECT_EQ(records(server, p, 0, "")["success"], false);
}

// The shipping rules, one step after another on one player's rounds.
TEST(Shipping, OnlyHeldDollsOfTheCallerShipAndASingleOneWaitsForItsPostage) {
    RoomServer server;
    Player p = server.guest();
    Player other = server.guest();
    const int64_t a = playRound(server, p, true, "2026-01-01 10:00:00");
    const int64_t b = playRound(server, p, true, "2026-01-01 10:01:00");
    const int64_t c = playRound(server, p, true, "2026-01-01 10:02:00");
    const int64_t d = playRound(server, p, true, "2026-01-01 10:03:00");
    const int64_t lost = playRound(server, p, false, "2026-01-01 10:04:00");
    // Won, and therefore HOLDING, but by the other player, so a refusal of this id can come only
    // from ownership.
    const int64_t theirs = playRound(server, other, true, "2026-01-01 10:05:00");

    // One request and the record statuses expected afterwards. The rows share the same rounds, so
    // a row relies on what the rows before it left behind.
    struct Step {
        std::vector<int64_t> ids;
        int postage;
        bool ok;
        std::vector<std::pair<int64_t, const char*>> statuses;  // after the step
    };
    // The order of the rows carries meaning. Row one moves a and b to SEND, so {a, c} is then
    // refused as a whole and c stays HOLDING. Naming c twice does not make two dolls and earns no
    // free shipping. The last two rows both succeed, and c still reads HOLDING because its postage
    // is unpaid.
    for (const Step& s : std::vector<Step>{
             {{a, b}, 0, true, {{a, "SEND"}, {b, "SEND"}}},  // two ship free at once
             {{a, c}, 0, false, {{c, "HOLDING"}}},           // one of them is ordered already
             {{c}, 0, false, {{c, "HOLDING"}}},              // one doll pays postage
             {{c, d}, -1, false, {{c, "HOLDING"}}},          // two never do
             {{lost}, -1, false, {{lost, "NONE"}}},
             {{theirs}, -1, false, {{theirs, "HOLDING"}}},
             {{c, c}, 0, false, {{c, "HOLDING"}}},
             {{c}, -1, true, {{c, "HOLDING"}}},  // waits for its postage
             {{c}, -1, true, {{c, "HOLDING"}}},  // the form's retry replaces it
         }) {
        SCOPED_TRACE(idList(s.ids) + " postage " + std::to_string(s.postage));
        json reply = sendDoll(server, p, s.ids, s.postage);
        EXPECT_EQ(reply["success"], s.ok) << reply.dump();
        for (const auto& [id, status] : s.statuses) {
            EXPECT_EQ(itemStatus(server, id), status) << "record " << id;
        }
    }
    // Two requests waited for c; the postage pays the newer one alone.
    payPostage(server, p);
    // Paying is what moves c on; no further sendDoll call is needed.
    EXPECT_EQ(itemStatus(server, c), "SEND");
    // One payment gives one credit, and c's shipment used it up. A credit left over here would let
    // the next single doll ship without a payment.
    EXPECT_EQ(server.store().unusedPostageCredits(p.userId), 0);
    EXPECT_EQ(sendInfo(server, p, c)["dollSendDetailModel"]["sendStatus"], "SEND");
    EXPECT_EQ(sendDoll(server, p, {c}, -1)["success"], false);

    // Paid first, shipped after: the waiting credit pays it at once.
    payPostage(server, p);
    // The request is the same as the one that left c waiting, but here an unused credit exists
    // already, so d goes straight to SEND.
    EXPECT_EQ(sendDoll(server, p, {d}, -1)["success"], true);
    EXPECT_EQ(itemStatus(server, d), "SEND");
}

// Sends receiver fields that are missing, malformed or too long and expects the matching message,
// then sends a valid request and reads the stored fields back.
TEST(Shipping, ReceiverFieldsAreCheckedAndStored) {
    RoomServer server;
    Player p = server.guest();
    const int64_t a = playRound(server, p, true, "2026-01-01 10:00:00");
    const int64_t b = playRound(server, p, true, "2026-01-01 10:01:00");
    // Each refusal tells the player, in the app's words, which field to mend.
    const std::pair<std::string, const char*> names[] = {
        {"", "请您填写收货姓名"}, {std::string(31, 'x'), "收货姓名不能超过30个字"}};
    // The same two rounds can be reused for each bad request because a refusal leaves them
    // HOLDING, which is checked further down.
    for (const auto& [name, view] : names) {
        const json reply = sendDoll(server, p, {a, b}, 0, name);
        EXPECT_EQ(reply["success"], false) << name.size();
        EXPECT_EQ(reply["resultView"], view) << name.size();
    }
    // The object is left open on purpose: each row below adds its phone and address, and the
    // closing brace is appended when the request is sent.
    const std::string base = "{'userToken':'" + p.token + "', 'userName':'阿九', 'postage':0" +
                             ", 'actionIds':" + idList({a, b});
    const std::pair<std::string, const char*> fields[] = {
        {", 'userPhone':'13800138000', 'userAdd':'上海'", "手机号无效，请核查后再试"},  // text
        {", 'userPhone':-5, 'userAdd':'上海'", "手机号无效，请核查后再试"},
        {", 'userPhone':13800138000, 'userAdd':''", "请您填写收货地址"},
        {", 'userPhone':13800138000, 'userAdd':'" + std::string(201, 'x') + "'",
         "收货地址不能超过200个字"}};
    for (const auto& [field, view] : fields) {
        const json reply = server.call("sendDoll.json", base + field + "}");
        EXPECT_EQ(reply["success"], false) << field;
        EXPECT_EQ(reply["resultView"], view) << field;
    }
    EXPECT_EQ(itemStatus(server, a), "HOLDING");
    // A name of exactly 30 characters is accepted while 31 was refused above, which pins the limit
    // as inclusive.
    ASSERT_EQ(sendDoll(server, p, {a, b}, 0, std::string(30, 'x'))["success"], true);
    json info = sendInfo(server, p, b)["dollSendDetailModel"];
    EXPECT_EQ(info["receiverName"], std::string(30, 'x'));
    // The phone was sent as a number and comes back as text.
    EXPECT_EQ(info["receiverPhone"], "13800138000");
    EXPECT_EQ(info["receiverAdd"], "上海市黄浦区人民路1号");
    // The shipment is stamped with the server's own clock, not with the time of the rounds it
    // contains.
    EXPECT_EQ(info["gmtCreate"], Reply::timeText(RoomServer::kNow));
    EXPECT_EQ(info["sendStatus"], "SEND");
    // A tracking number appears only after posting; before that the field is absent rather than
    // empty.
    EXPECT_FALSE(info.contains("expressId"));
}

TEST(ShipmentInfo, OnlyTheOwnerOfAShippedRecordSeesIt) {
    RoomServer server;
    Player p = server.guest();
    Player other = server.guest();
    const int64_t held = playRound(server, p, true, "2026-01-01 10:00:00");
    const int64_t a = playRound(server, p, true, "2026-01-01 10:01:00");
    const int64_t b = playRound(server, p, true, "2026-01-01 10:02:00");
    // Two dolls ship free, so a and b have a shipment at once while `held` has none yet.
    ASSERT_EQ(sendDoll(server, p, {a, b}, 0)["success"], true);
    EXPECT_EQ(sendInfo(server, p, a)["success"], true);
    // A stranger asking for a shipped record, the owner asking for an unshipped one and an id that
    // does not exist get the same plain refusal.
    EXPECT_EQ(sendInfo(server, other, a)["success"], false);
    EXPECT_EQ(sendInfo(server, p, held)["success"], false);
    EXPECT_EQ(sendInfo(server, p, 999)["success"], false);

    // A single doll waiting for its postage has a shipment that has not been sent.
    ASSERT_EQ(sendDoll(server, p, {held}, -1)["success"], true);
    EXPECT_EQ(sendInfo(server, p, held)["dollSendDetailModel"]["sendStatus"], "WAIT_POSTAGE");
}

// What one operator command left behind. In these tests status 0 means done, 1 a well-formed
// command that was refused, and 2 a command with wrong arguments.
struct AdminRun {
    int status;
    std::string out, err;
};

// Runs the command inside the test process on the fixture's store. The fixed time is later than
// any round here, so the courier page test can tell the posting time from the order time.
AdminRun admin(RoomServer& s, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = Admin::run(s.store(), args, "2026-02-01 09:00:00", out, err);
    return {status, out.str(), err.str()};
}

// Ships two dolls to an address containing markup, posts them, and checks what the public page
// reveals and what it holds back.
TEST(CourierPage, APostedShipmentShowsItsCityNumberAndStepsAndNothingElse) {
    RoomServer server;
    Player p = server.guest();
    const int64_t a = playRound(server, p, true, "2026-01-01 10:00:00");
    const int64_t b = playRound(server, p, true, "2026-01-01 10:01:00");
    const std::string address = "<b onclick=x>北京市</b>朝阳区建国路88号";
    // Built by hand because sendDoll has a fixed address, and this test needs its own.
    const json shipped = server.call(
        "sendDoll.json", "{'userToken':'" + p.token +
                             "', 'userName':'阿九', 'userPhone':13800138000, 'userAdd':'" +
                             address + "', 'postage':0, 'actionIds':" + idList({a, b}) + "}");
    ASSERT_EQ(shipped["success"], true);
    EXPECT_EQ(server.handler().courierPage("SF1234567890").status, 404) << "not posted yet";
    ASSERT_EQ(admin(server, {"post", std::to_string(a), "SF1234567890"}).status, 0);

    const RequestHandler::Response page = server.handler().courierPage("SF1234567890");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    // Stays empty when the header is missing, so the check below fails in that case as well.
    std::string policy;
    for (const auto& [name, value] : page.headers) {
        if (name == "Content-Security-Policy")
            policy = value;
    }
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(page.body.find("SF1234567890"), std::string::npos);
    // The markup has to show up as escaped text next to the city. The following line makes sure
    // the raw tag is not there as well.
    EXPECT_NE(page.body.find("&lt;b onclick=x&gt;北京市"), std::string::npos) << "escaped";
    EXPECT_EQ(page.body.find("<b onclick"), std::string::npos);
    EXPECT_EQ(page.body.find("建国路"), std::string::npos) << "no street";
    EXPECT_EQ(page.body.find("阿九"), std::string::npos) << "no receiver";
    EXPECT_EQ(page.body.find("13800138000"), std::string::npos) << "no phone";
    EXPECT_NE(page.body.find("已发货，快递已揽收"), std::string::npos);
    EXPECT_NE(page.body.find("2026-02-01 09:00:00"), std::string::npos) << "when it left";
    EXPECT_NE(page.body.find(Reply::timeText(RoomServer::kNow)), std::string::npos)
        << "when it was asked for";

    // A number nobody posted, none at all, or one past any courier's: a kind page.
    for (const std::string& unknown : {std::string("SF0000000000"), std::string(),
                                       std::string(300, '9'), std::string("<script>x</script>")}) {
        // An unknown number gets a 404 with a page of its own, and the number is not echoed as
        // live markup.
        const RequestHandler::Response missing = server.handler().courierPage(unknown);
        EXPECT_EQ(missing.status, 404) << unknown;
        EXPECT_NE(missing.body.find("notice"), std::string::npos) << unknown;
        EXPECT_EQ(missing.body.find("<script>"), std::string::npos) << unknown;
    }
}

TEST(CourierPage, TheCityIsTheAddressUpToItsCity) {
    // The city runs through 市 and keeps a province in front of it. Where the address has no 市, it
    // ends at the 区 or 州 instead, as in 北京朝阳区. An address with none of these gives an empty text,
    // so nothing of it is shown.
    const std::pair<const char*, const char*> cases[] = {
        {"上海市黄浦区人民路1号", "上海市"},
        {"广东省深圳市南山区科技园", "广东省深圳市"},
        {"北京朝阳区建国路", "北京朝阳区"},
        {"新疆伊犁州伊宁县", "新疆伊犁州"},
        {"Main Street 5", ""},
        {"", ""},
    };
    for (const auto& [address, city] : cases)
        EXPECT_EQ(CourierPage::cityOf(address), city) << address;
}

// Tries commands that must fail and checks that they changed nothing, then posts one shipment and
// sees both of its records change.
TEST(Admin, PostsAPaidShipmentWithItsTrackingNumber) {
    RoomServer server;
    Player p = server.guest();
    const int64_t a = playRound(server, p, true, "2026-01-01 10:00:00");
    const int64_t b = playRound(server, p, true, "2026-01-01 10:01:00");
    const int64_t single = playRound(server, p, true, "2026-01-01 10:02:00");
    ASSERT_EQ(sendDoll(server, p, {a, b}, 0)["success"], true);
    ASSERT_EQ(sendDoll(server, p, {single}, -1)["success"], true);

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 1 covers commands of the right shape that cannot be carried out: unpaid postage, an
    // unknown record, an empty number or one of 65 characters. Status 2 covers an id that is no
    // number, a missing argument, an unknown command and no command at all.
    for (const Case& c : std::vector<Case>{
             {{"post", std::to_string(single), "SF1001"}, 1},  // its postage is not paid
             {{"post", "999", "SF1001"}, 1},
             {{"post", std::to_string(a), ""}, 1},
             {{"post", std::to_string(a), std::string(65, '1')}, 1},
             {{"post", "x", "SF1001"}, 2},
             {{"post", std::to_string(a)}, 2},
             {{"ship", std::to_string(a), "SF1001"}, 2},
             {{}, 2},
         }) {
        AdminRun run = admin(server, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_EQ(itemStatus(server, a), "SEND");
    EXPECT_EQ(itemStatus(server, single), "HOLDING");

    // Naming b alone is enough: a and b were ordered in one request and form one shipment, so both
    // turn to POST.
    AdminRun posted = admin(server, {"post", std::to_string(b), "SF1001"});
    ASSERT_EQ(posted.status, 0) << posted.err;
    EXPECT_EQ(itemStatus(server, a), "POST");
    EXPECT_EQ(itemStatus(server, b), "POST");
    json info = sendInfo(server, p, a)["dollSendDetailModel"];
    EXPECT_EQ(info["sendStatus"], "DONE");
    EXPECT_EQ(info["expressId"], "SF1001");
    // Won records come newest first, so index 0 is `single` and index 1 is b.
    EXPECT_EQ(records(server, p, 1, "SUCCESS")["userDollActions"][1]["itemStatus"], "POST");
    // Posted once: a second post is refused and keeps the first number.
    EXPECT_EQ(admin(server, {"post", std::to_string(a), "SF2002"}).status, 1);
    EXPECT_EQ(sendInfo(server, p, a)["dollSendDetailModel"]["expressId"], "SF1001");
}

// Files an appeal against a round, whose id travels as foreignId.
json appeal(RoomServer& s, const Player& p, int64_t roundId) {
    return s.call("addAccusation.json", "{'userToken':'" + p.token +
                                            "', 'foreignId':" + std::to_string(roundId) +
                                            ", 'foreignType':'APPEAL', 'accType':1,"
                                            " 'accusationReason':'爪子没力'}");
}

// Runs each outcome on a fresh guest, so that balances, records and score details do not carry
// over from one outcome to the next.
TEST(Admin, SettlesAnAppealWithARefundADollOrNothing) {
    RoomServer server;
    struct Case {
        std::string outcome;  // empty: the default
        int64_t coins;        // after settling
        size_t won;           // won records after settling
        size_t details;       // score details after settling
    };
    for (const Case& c : std::vector<Case>{
             {"", 80, 0, 1}, {"none", 80, 0, 1}, {"refund", 100, 0, 2}, {"grant", 80, 1, 1}}) {
        SCOPED_TRACE("outcome '" + c.outcome + "'");
        Player p = server.guest();
        // playRound writes only the round, so the 20 coins are taken here. That gives the account
        // the cost entry checked below and lowers the balance to 80.
        server.store().takeCoins(p.userId, 20, "2026-01-01 10:00:00");
        const int64_t lost = playRound(server, p, false, "2026-01-01 10:00:00");
        std::vector<std::string> args{"settle-appeal", std::to_string(lost)};
        // Leaving the argument out tests the default, which must give the same numbers as "none".
        if (!c.outcome.empty()) {
            args.push_back(c.outcome);
        }
        EXPECT_EQ(admin(server, args).status, 1);  // not under appeal yet
        ASSERT_EQ(appeal(server, p, lost)["success"], true);
        EXPECT_EQ(itemStatus(server, lost), "APPEALING");

        AdminRun run = admin(server, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(itemStatus(server, lost), "APPEALED");
        EXPECT_EQ(server.crystal(p), c.coins);
        json won = records(server, p, 1, "SUCCESS")["userDollActions"];
        // A grant adds a won record of its own: the appealed round itself reads APPEALED, while
        // this one is HOLDING and carries the same doll.
        ASSERT_EQ(won.size(), c.won);
        if (c.won == 1) {
            EXPECT_EQ(won[0]["itemStatus"], "HOLDING");
            EXPECT_EQ(won[0]["itemId"], server.store().round(lost)->dollId);
        }
        json details = server.call("queryScoreDetail.json",
                                   "{'userToken':'" + p.token + "', 'count':20, 'pageNum':1}");
        // The round's cost, and a refund above it when there is one.
        ASSERT_EQ(details["scoreDetails"].size(), c.details);
        // Details come newest first, so the cost is the last entry: index 0 when alone, index 1
        // when a refund lies above it.
        const json& cost = details["scoreDetails"][c.details - 1];
        EXPECT_EQ(cost["eventType"], "GAME");
        EXPECT_EQ(cost["awardValue"], -20);
        if (c.details == 2) {
            EXPECT_EQ(details["scoreDetails"][0]["eventType"], "GAME");
            EXPECT_EQ(details["scoreDetails"][0]["awardValue"], 20);
        }
        // Settled once.
        EXPECT_EQ(admin(server, args).status, 1);
        // A second settlement must not pay again: after a refund the balance stays at 100 and does
        // not become 120.
        EXPECT_EQ(server.crystal(p), c.coins);
    }
    Player p = server.guest();
    const int64_t lost = playRound(server, p, false, "2026-01-01 10:00:00");
    ASSERT_EQ(appeal(server, p, lost)["success"], true);
    // A misspelt outcome counts as wrong usage, not as the default, and leaves the appeal open so
    // it can still be settled properly.
    EXPECT_EQ(admin(server, {"settle-appeal", std::to_string(lost), "refnud"}).status, 2);
    EXPECT_EQ(itemStatus(server, lost), "APPEALING");
}

}  // namespace
}  // namespace pelora::server
