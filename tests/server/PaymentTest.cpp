#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/Catalogue.h"
#include "server/PayOtherPage.h"
#include "tests/server/LiveServer.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::RoomServer;
using Player = RoomServer::Player;

// Passed by hand wherever a test calls the handler directly, since those methods take the content
// type as an argument instead of reading it from an HTTP header.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// The app's purchase requests, with the price written as the test gives it: quoted
// ('6'), bare (6) or anything else.
std::string orderData(const Player& p, const std::string& price, const std::string& product,
                      const std::string& type) {
    // The price goes in without quotes of its own, so a caller chooses the form: "'6'" arrives as
    // text and "6" as a bare number. The other values are quoted here and are not escaped.
    return "{'userToken':'" + p.token + "', 'userId':'" + std::to_string(p.userId) +
           "', 'price':" + price + ", 'productId':'" + product + "', 'type':'" + type + "'}";
}

json alipay(RoomServer& s, const Player& p, const std::string& price, const std::string& product) {
    // Returns the whole reply, accepted or refused, so a caller can take orderId from it or look
    // at the refusal. The type is fixed to the one this endpoint accepts.
    return s.call("queryAlipayOrderInfo.json", orderData(p, price, product, "ALICRYSTAL"));
}

// Confirms an order as its buyer does: with the order reply's payment secret.
json confirm(RoomServer& s, const json& order) {
    return json::parse(s.handler()
                           .confirmOrder(kForm, "orderId=" + order.value("orderId", "") +
                                                    "&paySecret=" + order.value("paySecret", ""))
                           .body);
}

json tokenCall(RoomServer& s, const Player& p, const std::string& endpoint,
               const std::string& more = "") {
    // Extra fields are pasted in after the token, so a non-empty text must begin with its own
    // comma, as in ", 'count':20, 'pageNum': 1".
    return s.call(endpoint, "{'userToken':'" + p.token + "'" + more + "}");
}

json details(RoomServer& s, const Player& p) {
    // Asks for the first page of 20 entries, more than any test here creates for one player, so
    // the size of the result is the player's full number of entries.
    return tokenCall(s, p, "queryScoreDetail.json", ", 'count':20, 'pageNum': 1")["scoreDetails"];
}

// Collects the pack ids in the order the server sends them; the first-charge test compares that
// order too.
std::vector<int64_t> firstCharges(RoomServer& s, const Player& p) {
    std::vector<int64_t> ids;
    const json reply = tokenCall(s, p, "queryNewDetail.json");
    for (const json& d : reply["scoreDetails"]) {
        ids.push_back(d["eventTypeId"]);
    }
    return ids;
}

std::string payOrderOf(RoomServer& s, const Player& p, const std::string& memo) {
    json reply = tokenCall(s, p, "dollPayOther.json", ", 'memo':'" + memo + "'");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one. After a failure the caller receives the reply's
    // payOrder, or an empty text if there is none.
    EXPECT_EQ(reply["success"], true) << reply.dump();
    return reply.value("payOrder", "");
}

json pageOrder(RoomServer& s, const Player& asker, const std::string& payOrder,
               const std::string& product, const std::string& price) {
    // The friend has no token: the request is identified by the asker's id together with payOrder.
    // Product and price are plain form values here, so the price is written without quotes.
    return json::parse(s.handler()
                           .payOtherOrder(kForm, "userId=" + std::to_string(asker.userId) +
                                                     "&payOrder=" + payOrder +
                                                     "&productId=" + product + "&price=" + price)
                           .body);
}

TEST(Payment, OrdersAreTakenOnlyForKnownProductsAtTheCataloguePrice) {
    struct Case {
        std::string endpoint, price, product, type;
        bool accepted;
        std::string refusal;  // part of the player's words or of the note
    };
    // The accepted rows show that '6', 6, '6.0' and '6.00' are one price. The refusals differ by
    // cause: '6.001', '-6' and 'six' are rejected as prices in themselves, while '5' is a proper
    // price that does not match COIN_6. The last two rows pair each endpoint with the other one's
    // type, and the note names the type it wanted.
    const std::vector<Case> cases = {
        {"queryAlipayOrderInfo.json", "'6'", "COIN_6", "ALICRYSTAL", true, ""},
        {"queryAlipayOrderInfo.json", "6", "COIN_6", "ALICRYSTAL", true, ""},
        {"queryAlipayOrderInfo.json", "'6.00'", "COIN_6", "ALICRYSTAL", true, ""},
        {"queryWepayOrderInfo.json", "'6.0'", "COIN_6", "WECRYSTAL", true, ""},
        {"queryAlipayOrderInfo.json", "'12'", "POSTAGE12", "ALICRYSTAL", true, ""},
        {"queryWepayOrderInfo.json", "12.00", "POSTAGE12", "WECRYSTAL", true, ""},
        {"queryAlipayOrderInfo.json", "'5'", "COIN_6", "ALICRYSTAL", false, "价格不符"},
        {"queryAlipayOrderInfo.json", "'6.001'", "COIN_6", "ALICRYSTAL", false, "price must be"},
        {"queryAlipayOrderInfo.json", "'-6'", "COIN_6", "ALICRYSTAL", false, "price must be"},
        {"queryAlipayOrderInfo.json", "'six'", "COIN_6", "ALICRYSTAL", false, "price must be"},
        {"queryAlipayOrderInfo.json", "'6'", "POSTAGE12", "ALICRYSTAL", false, "价格不符"},
        {"queryWepayOrderInfo.json", "'1'", "NO_SUCH_PACK", "WECRYSTAL", false, "没有这个商品"},
        {"queryAlipayOrderInfo.json", "'18'", "PRESTORE_WEEK", "ALICRYSTAL", false, "not sold"},
        {"queryAlipayOrderInfo.json", "'6'", "COIN_6", "WECRYSTAL", false, "ALICRYSTAL"},
        {"queryWepayOrderInfo.json", "'6'", "COIN_6", "ALICRYSTAL", false, "WECRYSTAL"},
    };
    RoomServer server;
    Player p = server.guest();
    // One guest serves all the rows. No order is confirmed, so no row changes the balance or the
    // purchases that a later row starts from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint + " " + c.product + " at " + c.price + " as " + c.type);
        json reply = server.call(c.endpoint, orderData(p, c.price, c.product, c.type));
        // Stops the test on a mismatch, because the branches below read members that exist in one
        // kind of reply and not in the other.
        ASSERT_EQ(reply["success"], c.accepted) << reply.dump();
        if (c.accepted) {
            EXPECT_FALSE(reply["orderId"].get<std::string>().empty());
            EXPECT_EQ(reply["productId"], c.product);
        } else {
            EXPECT_NE(testing::whyRefused(reply).find(c.refusal), std::string::npos) << reply;
            EXPECT_FALSE(reply.contains("orderId"));
        }
    }
}

TEST(Payment, OrderRepliesCarryWhatTheKitsAndThePaySheetNeed) {
    RoomServer server;
    Player p = server.guest();
    json ali = alipay(server, p, "'12'", "COIN_12");
    // The price comes back with two decimals whatever form was sent: '12' returns as 12.00.
    EXPECT_EQ(ali["price"], "12.00");
    EXPECT_EQ(ali["subject"], "130游戏币");
    EXPECT_EQ(ali["coins"], 130);
    const std::string info = ali["orderInfo"];
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix.
    EXPECT_EQ(info.rfind("app_id=", 0), 0u) << info;
    EXPECT_NE(info.find("&biz_content="), std::string::npos);
    EXPECT_NE(info.find(ali["orderId"].get<std::string>()), std::string::npos);
    EXPECT_NE(info.find("&sign="), std::string::npos);

    // Written out by hand because orderData() has no place for appId and mchId. The mchId is sent
    // empty, yet the reply must still carry a partnerid.
    json wx = server.call("queryWepayOrderInfo.json",
                          "{'userToken':'" + p.token + "', 'userId':'" + std::to_string(p.userId) +
                              "', 'price':'12', 'productId':'POSTAGE12', 'appId':'wxAPP',"
                              " 'mchId':'', 'type':'WECRYSTAL'}");
    ASSERT_EQ(wx["success"], true) << wx.dump();
    EXPECT_EQ(wx["subject"], "邮费");
    EXPECT_EQ(wx["coins"], 0);
    // The reply repeats the appId of the request.
    EXPECT_EQ(wx["appid"], "wxAPP");
    EXPECT_FALSE(wx["partnerid"].get<std::string>().empty());
    EXPECT_EQ(wx["package"], "Sign=WXPay");
    for (const char* member : {"prepayid", "noncestr", "timestamp", "sign"}) {
        EXPECT_FALSE(wx[member].get<std::string>().empty()) << member;
    }
    // Order ids are distinct across the two payment kinds, which matters because confirm() passes
    // nothing but the id.
    EXPECT_NE(wx["orderId"], ali["orderId"]);
}

TEST(Payment, AnOrderIsOnlyForTheUserOfTheToken) {
    RoomServer server;
    Player p = server.guest();
    Player other = server.guest();
    // Pairs a valid token with another real user's id, so neither half is unknown and the refusal
    // can come from nothing but the mismatch.
    Player forged{p.token, other.userId};
    json reply = alipay(server, forged, "'6'", "COIN_6");
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["resultDesc"], "the userId is not the user of this userToken");
}

TEST(Payment, AConfirmationCreditsOnceAndAnUnknownOrderIsRefused) {
    RoomServer server;
    Player p = server.guest();
    const json order = alipay(server, p, "'6'", "COIN_6");
    EXPECT_EQ(server.crystal(p), 100);  // an order alone pays nothing

    json first = confirm(server, order);
    EXPECT_EQ(first["success"], true);
    EXPECT_EQ(first["coins"], 60);
    json again = confirm(server, order);
    EXPECT_EQ(again["success"], true);
    EXPECT_EQ(again["coins"], 0);
    EXPECT_EQ(server.crystal(p), 160);
    ASSERT_EQ(details(server, p).size(), 1u);
    EXPECT_EQ(details(server, p)[0]["eventType"], "DEPOSIT");
    EXPECT_EQ(details(server, p)[0]["awardValue"], 60);

    for (const std::string& body :
         {std::string("orderId=nope"), std::string("orderId="), std::string("other=1")}) {
        SCOPED_TRACE(body);
        json refused = json::parse(server.handler().confirmOrder(kForm, body).body);
        EXPECT_EQ(refused["success"], false);
        EXPECT_EQ(refused["coins"], 0);
        EXPECT_FALSE(refused["resultDesc"].get<std::string>().empty());
    }
    EXPECT_EQ(server.crystal(p), 160);
}

TEST(Payment, FirstChargePacksAreListedOnceBoughtAndSellOnlyOnce) {
    RoomServer server;
    Player p = server.guest();
    EXPECT_TRUE(firstCharges(server, p).empty());
    // Two orders of one pack opened before either is paid: the second payment is refused.
    const json first = alipay(server, p, "'30'", "FIRST_CHARGE_30");
    const json twin = alipay(server, p, "30.00", "FIRST_CHARGE_30");
    const json one = alipay(server, p, "'1'", "FIRST_CHARGE_1");
    EXPECT_EQ(confirm(server, first)["coins"], 500);
    json refused = confirm(server, twin);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["coins"], 0);
    EXPECT_EQ(confirm(server, one)["coins"], 30);
    EXPECT_EQ(server.crystal(p), 630);
    EXPECT_EQ(firstCharges(server, p), (std::vector<int64_t>{103, 101}));

    json again = alipay(server, p, "'30'", "FIRST_CHARGE_30");
    EXPECT_EQ(again["success"], false);
    EXPECT_NE(again["resultDesc"].get<std::string>().find("首充"), std::string::npos);
    // Another user's first charge is their own.
    Player other = server.guest();
    EXPECT_TRUE(firstCharges(server, other).empty());
    EXPECT_EQ(alipay(server, other, "'30'", "FIRST_CHARGE_30")["success"], true);
}

TEST(Payment, AFriendsPaymentCreditsTheAskerAsPayOtherAndNeverTheirFirstCharge) {
    RoomServer server;
    Player asker = server.guest();
    const std::string payOrder = payOrderOf(server, asker, "爱我就为我充点值吧~");

    // The friend may not spend the asker's first charge.
    json firstCharge = pageOrder(server, asker, payOrder, "FIRST_CHARGE_6", "6");
    EXPECT_EQ(firstCharge["success"], false);
    json wrongPrice = pageOrder(server, asker, payOrder, "COIN_30", "3");
    EXPECT_EQ(wrongPrice["success"], false);
    json postage = pageOrder(server, asker, payOrder, "POSTAGE12", "12");
    EXPECT_EQ(postage["success"], false);

    json order = pageOrder(server, asker, payOrder, "COIN_30", "30");
    ASSERT_EQ(order["success"], true) << order.dump();
    EXPECT_EQ(order["coins"], 330);
    json paid = confirm(server, order);
    EXPECT_EQ(paid["success"], true);
    EXPECT_EQ(paid["coins"], 330);
    EXPECT_EQ(server.crystal(asker), 430);
    json list = details(server, asker);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["eventType"], "PAY_OTHER");
    EXPECT_TRUE(firstCharges(server, asker).empty());

    // One request, one payment: a second friend finds it paid.
    json late = pageOrder(server, asker, payOrder, "COIN_6", "6");
    EXPECT_EQ(late["success"], false);
    // The link must name the asker who made the request.
    Player stranger = server.guest();
    json foreign = pageOrder(server, stranger, payOrderOf(server, asker, "帮帮我"), "COIN_6", "6");
    EXPECT_EQ(foreign["success"], false);
}

TEST(Payment, APayOtherRequestNeedsALineOfSensibleLength) {
    RoomServer server;
    Player p = server.guest();
    // The two lengths just outside the range, 0 and 101; the call after the loop shows that 100 is
    // still accepted. With one-byte letters the limit is the same counted in bytes or in
    // characters.
    for (const std::string& memo : {std::string(""), std::string(101, 'a')}) {
        json reply = tokenCall(server, p, "dollPayOther.json", ", 'memo':'" + memo + "'");
        EXPECT_EQ(reply["success"], false) << memo.size();
    }
    EXPECT_EQ(tokenCall(server, p, "dollPayOther.json",
                        ", 'memo':'" + std::string(100, 'a') + "'")["success"],
              true);
}

TEST(Payment, ScoreDetailsComeNewestFirstPageByPage) {
    RoomServer server;
    Player p = server.guest();
    for (const char* product : {"COIN_6", "COIN_12", "COIN_30"}) {
        const std::string price = product == std::string("COIN_6")    ? "6"
                                  : product == std::string("COIN_12") ? "12"
                                                                      : "30";
        confirm(server, alipay(server, p, "'" + price + "'", product));
    }
    json page1 = tokenCall(server, p, "queryScoreDetail.json", ", 'count':2, 'pageNum': 1");
    json page2 = tokenCall(server, p, "queryScoreDetail.json", ", 'count':2, 'pageNum': 2");
    EXPECT_EQ(page1["hasNextPage"], true);
    ASSERT_EQ(page1["scoreDetails"].size(), 2u);
    EXPECT_EQ(page1["scoreDetails"][0]["awardValue"], 330);
    EXPECT_EQ(page1["scoreDetails"][1]["awardValue"], 130);
    EXPECT_EQ(page2["hasNextPage"], false);
    ASSERT_EQ(page2["scoreDetails"].size(), 1u);
    EXPECT_EQ(page2["scoreDetails"][0]["awardValue"], 60);
    EXPECT_EQ(tokenCall(server, p, "queryScoreDetail.json", ", 'count':0, 'pageNum': 1")["success"],
              false);
}

// A paid single-doll shipment and its postage payment meet whichever comes first.
TEST(Postage, APostagePaymentAndAWaitingShipmentPairInEitherOrder) {
    RoomServer server;
    Store& store = server.store();
    auto shipOne = [&](const Player& p, int64_t actionId) {
        Store::Shipment s;
        s.userId = p.userId;
        s.actionIds = {actionId};
        s.receiverName = "阿九";
        s.receiverPhone = "13800138000";
        s.receiverAdd = "上海市黄浦区人民路1号";
        s.postage = -1;
        return store.addShipment(s, "2026-01-01 00:00:00");
    };
    auto payPostage = [&](const Player& p) {
        json reply = confirm(server, alipay(server, p, "'12'", "POSTAGE12"));
        EXPECT_EQ(reply["success"], true);
        EXPECT_EQ(reply["coins"], 0);
    };

    Player shipFirst = server.guest();
    Store::Shipment waiting = shipOne(shipFirst, 7);
    EXPECT_EQ(waiting.sendStatus, "WAIT_POSTAGE");
    payPostage(shipFirst);
    EXPECT_EQ(store.shipment(waiting.shipmentId)->sendStatus, "SEND");
    EXPECT_EQ(store.unusedPostageCredits(shipFirst.userId), 0);
    EXPECT_EQ(server.crystal(shipFirst), 100);  // postage buys no coins

    Player payFirst = server.guest();
    payPostage(payFirst);
    EXPECT_EQ(store.unusedPostageCredits(payFirst.userId), 1);
    EXPECT_EQ(shipOne(payFirst, 8).sendStatus, "SEND");
    EXPECT_EQ(store.unusedPostageCredits(payFirst.userId), 0);

    // One credit pays one shipment, the oldest, and stays the user's own.
    Player two = server.guest();
    Store::Shipment older = shipOne(two, 9);
    Store::Shipment newer = shipOne(two, 10);
    payPostage(payFirst);
    EXPECT_EQ(store.shipment(older.shipmentId)->sendStatus, "WAIT_POSTAGE");
    payPostage(two);
    EXPECT_EQ(store.shipment(older.shipmentId)->sendStatus, "SEND");
    EXPECT_EQ(store.shipment(newer.shipmentId)->sendStatus, "WAIT_POSTAGE");
    EXPECT_EQ(store.shipment(newer.shipmentId)->actionIds, std::vector<int64_t>{10});
}

TEST(Postage, OnlyOneDollPaysPostageAndTwoOrMoreShipFree) {
    RoomServer server;
    Player p = server.guest();
    struct Case {
        std::vector<int64_t> ids;
        int64_t postage;
        const char* outcome;  // "" when refused
    };
    // The number of dolls and the postage must agree: one doll goes with -1 and two go with 0.
    // Swapped values, an empty list and an actual amount such as 12 are refused.
    for (const Case& c : std::vector<Case>{{{1, 2}, 0, "SEND"},
                                           {{1}, -1, "WAIT_POSTAGE"},
                                           {{1}, 0, ""},
                                           {{1, 2}, -1, ""},
                                           {{}, 0, ""},
                                           {{1, 2}, 12, ""}}) {
        SCOPED_TRACE(std::to_string(c.ids.size()) + " dolls, postage " + std::to_string(c.postage));
        Store::Shipment s;
        s.userId = p.userId;
        s.actionIds = c.ids;
        s.postage = c.postage;
        // An empty outcome stands for a refusal, which addShipment reports by throwing
        // std::invalid_argument and not through a status.
        if (std::string(c.outcome).empty()) {
            EXPECT_THROW(server.store().addShipment(s, "2026-01-01 00:00:00"),
                         std::invalid_argument);
        } else {
            EXPECT_EQ(server.store().addShipment(s, "2026-01-01 00:00:00").sendStatus, c.outcome);
        }
    }
}

TEST(PayOtherPage, ShowsTheAskerAndTheLineAsTextWithOnlyItsOwnScript) {
    RoomServer server;
    Player asker = server.guest();
    // Holds tags, double quotes and an ampersand but no single quote, because payOrderOf() pastes
    // the memo between single quotes without escaping it.
    const std::string memo = "<script>alert(\"x\")</script> & <b>钱</b>";
    const std::string payOrder = payOrderOf(server, asker, memo);
    RequestHandler::Response page =
        server.handler().payOtherPage(std::to_string(asker.userId), payOrder);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find(
                  "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;b&gt;钱&lt;/b&gt;"),
              std::string::npos);
    EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>钱"), std::string::npos);
    EXPECT_NE(page.body.find("娃娃"), std::string::npos);  // the guest's name
    // The page offers ordinary coin packs. First-charge and prestored packs must not appear in it,
    // in line with the order route refusing a first-charge pack.
    EXPECT_NE(page.body.find("data-product=\"COIN_6\""), std::string::npos);
    EXPECT_EQ(page.body.find("FIRST_CHARGE"), std::string::npos);
    EXPECT_EQ(page.body.find("PRESTORE"), std::string::npos);

    // The policy lets exactly the page's own script run: the one carrying its nonce.
    std::string policy;
    for (const auto& [name, value] : page.headers) {
        if (name == "Content-Security-Policy") {
            policy = value;
        }
    }
    const std::string marker = "script-src 'nonce-";
    const size_t at = policy.find(marker);
    // Must stop here when the marker is missing: the arithmetic below would start from npos and
    // wrap round.
    ASSERT_NE(at, std::string::npos) << policy;
    // Cuts out the text between the marker and the next single quote, so "script-src 'nonce-abc'"
    // yields abc.
    const std::string nonce = policy.substr(
        at + marker.size(), policy.find('\'', at + marker.size()) - at - marker.size());
    // The browser runs an inline script under this policy when its nonce equals the one in the
    // header, so the two values must come from the same response.
    EXPECT_NE(page.body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
    // Whatever kind of content has no directive of its own falls back to default-src, and 'none'
    // blocks it.
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
}

TEST(PayOtherPage, AnUnknownRequestGetsAFriendlyPage) {
    RoomServer server;
    Player asker = server.guest();
    Player other = server.guest();
    const std::string payOrder = payOrderOf(server, asker, "帮帮我");
    struct Case {
        std::string userId, payOrder;
    };
    // In order: an unknown request, a real request under another user's id, each value empty in
    // turn, and markup in both. All get the same status and the same sentence.
    for (const Case& c : std::vector<Case>{{std::to_string(asker.userId), "nope"},
                                           {std::to_string(other.userId), payOrder},
                                           {"", payOrder},
                                           {std::to_string(asker.userId), ""},
                                           {"<x>", "<y>"}}) {
        SCOPED_TRACE(c.userId + " / " + c.payOrder);
        RequestHandler::Response page = server.handler().payOtherPage(c.userId, c.payOrder);
        EXPECT_EQ(page.status, 404);
        EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
        EXPECT_NE(page.body.find("找不到这个代付请求"), std::string::npos);
        // The markup given as the user id must not be echoed as a tag.
        EXPECT_EQ(page.body.find("<x>"), std::string::npos);
    }
}

TEST(PayOtherPage, EscapesEveryCharacterThatCouldEndTextOrAnAttribute) {
    // The ampersands produced by the replacements must not be escaped again: < becomes &lt; and
    // not &amp;lt;.
    EXPECT_EQ(PayOtherPage::escape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&#39;d");
    EXPECT_EQ(PayOtherPage::escape("帮我付 ^_^"), "帮我付 ^_^");
}

// The routes as a browser and the pay sheet reach them.
TEST(PaymentHttp, TheSandboxAndThePageAnswerOverHttp) {
    testing::LiveServer server;
    httplib::Client client("127.0.0.1", server.port());
    // The five-second limits turn a server that does not answer into a failed test instead of one
    // that hangs.
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    httplib::Result confirmed =
        client.Post("/sandbox/confirm", "orderId=nope", "application/x-www-form-urlencoded");
    // The result is empty when no response arrived at all, so it has to be checked before it is
    // dereferenced.
    ASSERT_TRUE(confirmed);
    // A refused confirmation is a normal answer with status 200; the failure is told in the JSON.
    // The page further down uses a real 404 instead.
    EXPECT_EQ(confirmed->status, 200);
    json reply = json::parse(confirmed->body);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["coins"], 0);

    httplib::Result page = client.Get("/online_zww_api/payOther?userId=10001&payOrder=x%20y");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(page->get_header_value("Content-Security-Policy").empty());

    httplib::Result order = client.Post("/online_zww_api/payOther/order", "userId=1&payOrder=x",
                                        "application/x-www-form-urlencoded");
    ASSERT_TRUE(order);
    EXPECT_EQ(json::parse(order->body)["success"], false);
}

// A pack that would sell coins for nothing, or nothing for money, stops the start.
TEST(Catalogue, AFaultyCashPackStopsTheStartWithItsName) {
    std::ifstream real(Catalogue::defaultPath());
    // The empty braces stand for the end-of-stream iterator, so the text is the whole catalogue.
    // Each row is appended to it, which leaves the added pack as the one difference from the real
    // file.
    const std::string text((std::istreambuf_iterator<char>(real)), {});
    struct Case {
        std::string row, message;
    };
    const std::vector<Case> cases = {
        {"(901, '', 6.0, 60, 'i', 'x', 'CASH')", "pack 901 has no product id"},
        {"(902, 'FREE', 0.0, 60, 'i', 'x', 'CASH')", "pack 902 (FREE) must have a price above 0"},
        {"(903, 'NEG', -1.0, 60, 'i', 'x', 'CASH')", "pack 903 (NEG) must have a price above 0"},
        {"(904, 'NONE', 6.0, 0, 'i', 'x', 'CASH')", "pack 904 (NONE) must give more than 0 coins"},
        {"(905, 'ODD', 6.005, 60, 'i', 'x', 'CASH')", "more than two decimals"},
    };
    testing::TempDir dir;
    const std::string path = (dir.path() / "catalogue.sql").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Opening the file truncates it, so the row of the previous case is gone. The temporary
        // stream is closed at the end of the statement, which puts the text on disk before load()
        // reads it.
        std::ofstream(path) << text << "\nINSERT INTO zba_cash_item VALUES " << c.row << ";\n";
        // Caught by hand because the message matters: it must tell what is wrong with the pack and
        // also give the path of the file.
        try {
            Catalogue::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // A prestored card is not sold here, so its price is no fault of the start.
    std::ofstream(path) << text
                        << "\nINSERT INTO zba_cash_item VALUES (906, 'P', 0.0, 0, 'i', 'x',"
                           " 'PRESTORE');\n";
    EXPECT_NO_THROW(Catalogue::load(path));
    // Besides bad packs, SQL that does not parse and a file that does not exist must both end in
    // std::runtime_error.
    std::ofstream(path) << "CREATE TABLE broken (";
    EXPECT_THROW(Catalogue::load(path), std::runtime_error);
    EXPECT_THROW(Catalogue::load((dir.path() / "missing.sql").string()), std::runtime_error);
}

TEST(Catalogue, DollsKeepTheirCatalogueIdsAndMachinesTheirOrder) {
    RoomServer server;
    const Catalogue& catalogue = testing::catalogue();
    std::vector<Store::Doll> dolls = server.store().dolls();
    ASSERT_EQ(dolls.size(), catalogue.dolls().size());
    // Counts the machines of the dolls already passed, because machine ids run on from 2001 across
    // all dolls. If the first doll has two machines they are 2001 and 2002, and the next doll's
    // begin at 2003.
    size_t machines = 0;
    for (const Catalogue::Doll& want : catalogue.dolls()) {
        // Looks the doll up by id, so the test does not depend on the order in which the store
        // lists them.
        auto found = std::find_if(dolls.begin(), dolls.end(),
                                  [&](const Store::Doll& d) { return d.dollId == want.dollId; });
        ASSERT_NE(found, dolls.end()) << want.name;
        EXPECT_EQ(found->name, want.name);
        ASSERT_EQ(found->machines.size(), want.machineStatuses.size()) << want.name;
        for (size_t i = 0; i < want.machineStatuses.size(); ++i) {
            EXPECT_EQ(found->machines[i].machineStatus, want.machineStatuses[i]);
            EXPECT_EQ(found->machines[i].machineId, 2001 + static_cast<int64_t>(machines + i));
        }
        machines += want.machineStatuses.size();
    }
    // The first-charge packs and the postage price the sandbox sells are in the file.
    for (int64_t id : {101, 102, 103}) {
        EXPECT_TRUE(std::any_of(catalogue.packs().begin(), catalogue.packs().end(),
                                [&](const Catalogue::Pack& p) { return p.id == id; }));
    }
    // Postage is sold under its own product id without being a pack, so a lookup among the packs
    // must give a null pointer.
    EXPECT_EQ(catalogue.pack(Catalogue::kPostageProduct), nullptr);
}

}  // namespace
}  // namespace pelora::server
