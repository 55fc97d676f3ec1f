/*
 * Covers the node that stands between the shop, the server and the native layer. On creation it
 * loads the recharge catalogue into the session, passes product data to the native layer and asks
 * for the purchase details; afterwards it turns touch records into orders, kit results into
 * PAY_SUCCESS or PAY_FAIL, and top-ups into a new balance. The tests feed in replies and native
 * notifications and compare what was recorded. Since creation already sends commands and a
 * request, stored values that these depend on must be set before open().
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/SqliteManager.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/PayService.h"
#include "src/app/views/DollManager/PayManager/PayManager.h"
#include "tests/app/common/PayAppFixture.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// No orderInfo or productId is given; an id, a price and coins are enough for the PAY_BY_ALIPAY
// command to follow.
const std::string kOrderReply = R"({"success":true,"orderId":"A1","price":"6.00","coins":60})";

// The ids keep the JSON type they are given, so a test can send 103 as a number or "102" as a
// string. The score is the same for every row and is not checked here.
std::string detailReply(const json& eventTypeIds) {
    json details = json::array();
    for (const json& id : eventTypeIds)
        details.push_back({{"eventTypeId", id}, {"scoreValue", 30}});
    return json{{"success", true}, {"scoreDetails", details}}.dump();
}

// The recharge catalogue node under the stand-in lobby.
struct PayManagerApp : PayAppFixture {
    payManager& open() {
        // The node has two owners, this pointer and the lobby, and a test that wants it destroyed
        // must release both.
        manager = payManager::create(context);
        lobby->addChild(manager);
        return *manager;
    }
    json cashIds() {
        json ids = json::array();
        for (const json& pack : context.session().cashJson())
            ids.push_back(pack["id"]);
        return ids;
    }
    std::shared_ptr<payManager> manager;
};

// The app part is a struct of its own, without gtest, so that a test can also build a fresh one
// for each of its cases.
class PayManagerTest : public ::testing::Test, public PayManagerApp {};

TEST_F(PayManagerTest, CreationLoadsTheCatalogueTellsTheNativeLayerAndAsksForThePurchases) {
    // Stored before creation because the token command, sent during creation, carries this name.
    preferences->setString("WechatName", "小桃");
    open();
    // The recharge list: first-charge packs first, then the rest, each group cheapest first.
    EXPECT_EQ(cashIds(), json::array({101, 102, 103, 201, 202, 206, 203, 204, 205}));
    // The list is read by position, and index 0 is pack 101. In the order above 206 stands before
    // 203 because price, not id, ranks the packs of a group.
    EXPECT_EQ(context.session().cashJson()[0]["cash_item_count"], 30);

    const std::vector<Command> sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "SEND_CASH_DATA_TO_ANDROID");
    EXPECT_EQ(sent[1].name, "SEND_NAME_DATA_TO_ANDROID");
    // Both carry the prestore rows exactly as the catalogue gives them.
    const std::string prestore =
        *context.sharedDB().getJsonStringBySqlExec(payManager::kPrestoreQuery);
    EXPECT_EQ(sent[0].param, prestore);
    EXPECT_EQ(sent[1].param, prestore);
    EXPECT_EQ(json::parse(prestore).size(), 2u);
    EXPECT_EQ(sent[2].name, "SEND_USERTOKEN_TO_ANDROID");
    // The icon address has not been stored, and its key is still sent, with an empty value.
    EXPECT_EQ(sent[2].param, R"({"userToken":"tok-secret-1","userId":"10001",)"
                             R"("WechatName":"小桃","WechatIconurl":""})");

    // Commands and registrations in their order, then the request.
    std::vector<std::string> order;
    // The call log holds only the kind of each call, so a running index pairs every addObserver
    // with the next observed name. Reading through at() makes a mismatch between the two lists
    // fail instead of passing unseen.
    size_t observed = 0;
    for (const std::string& call : native.callOrder()) {
        if (call == "addObserver")
            order.push_back(native.observedNames().at(observed++));
        else if (call == "invorkNativeService")
            order.push_back("command");
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"command", "CASH_ITEM_ON_TOUCH", "command", "command",
                                        "UPDATE_KIVO_CRYSTAL_NUM", "NEED_REFRESH_DETAIL_SCORE"}));
    EXPECT_EQ(endpoints(), std::vector<std::string>{"queryNewDetail.json"});
    // The flag turns true only with the first successful detail reply, which has not been given
    // yet.
    EXPECT_FALSE(manager->isInit());
    EXPECT_TRUE(context.session().buyedJson().empty());

    // The token reaches the native layer, never the trace.
    for (const auto& line : traces.lines)
        EXPECT_EQ(line.fields.dump().find("tok-secret-1"), std::string::npos) << line.kind;
}

TEST_F(PayManagerTest, WithoutTheCatalogueTheListIsEmptyAndTheNativeLayerHearsOfNoProducts) {
    // With this as the only search path the catalogue is not found.
    files.setSearchPaths({std::filesystem::path(PELORA_SOURCE_DIR) / "res"});
    // An old entry is put in first, so that an empty list afterwards proves that creation replaced
    // it and did not merely leave it alone.
    context.session().cashJson() = json::array({{{"id", 1}}});
    open();
    EXPECT_EQ(context.session().cashJson(), json::array());
    const std::vector<Command> sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Command{"SEND_CASH_DATA_TO_ANDROID", "[]"}));
    EXPECT_EQ(sent[1], (Command{"SEND_NAME_DATA_TO_ANDROID", "[]"}));
    EXPECT_EQ(endpoints(), std::vector<std::string>{"queryNewDetail.json"});
}

TEST_F(PayManagerTest, OnlyTheFirstDetailReplySetsTheBoughtPacks) {
    // `first` holds the ids in the first successful reply, `buyed` the list expected from it.
    struct Case {
        json first;
        json buyed;
    };
    // The list begins with -1 and then keeps the reply's order. From 103, 5, 101 it becomes -1,
    // 103, 101: the 5, which is not in the recharge list, is dropped. An id sent as a string stays
    // a string.
    const Case cases[] = {
        {json::array(), {-1}},
        {{103, 5, 101}, {-1, 103, 101}},
        {{"102"}, {-1, "102"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.dump());
        // Each case needs a new manager, because a manager takes the bought packs from a detail
        // reply only once.
        PayManagerApp fresh;
        fresh.open();
        // A failed reply changes nothing: the next one is still the first.
        fresh.reply("queryNewDetail.json", R"({"success":false,"resultDesc":"忙"})");
        EXPECT_FALSE(fresh.manager->isInit());
        EXPECT_TRUE(fresh.commandsNamed("SEND_BUYED_TO_ANDROID").empty());
        fresh.context.notifications().postObserver("NEED_REFRESH_DETAIL_SCORE", "ignored");

        fresh.reply("queryNewDetail.json", detailReply(c.first));
        EXPECT_TRUE(fresh.manager->isInit());
        EXPECT_EQ(fresh.context.session().buyedJson(), c.buyed);
        EXPECT_EQ(fresh.commandsNamed("SEND_BUYED_TO_ANDROID"),
                  (std::vector<Command>{{"SEND_BUYED_TO_ANDROID", c.buyed.dump()}}));

        // Later replies, asked for after a purchase, neither rebuild the list nor tell the
        // native layer again; the shop keeps the list itself by then.
        fresh.context.session().buyedJson().push_back(102);
        fresh.context.notifications().postObserver("NEED_REFRESH_DETAIL_SCORE");
        // One request was sent at creation, one after the failed reply and one after the purchase.
        EXPECT_EQ(fresh.endpoints().size(), 3u);
        fresh.reply("queryNewDetail.json", detailReply({101, 102, 103}));
        // The 102 was added by hand in the shop's place. The later reply names it too, so a
        // rebuilt or merged list would differ from this one.
        json expected = c.buyed;
        expected.push_back(102);
        EXPECT_EQ(fresh.context.session().buyedJson(), expected);
        EXPECT_EQ(fresh.commandsNamed("SEND_BUYED_TO_ANDROID").size(), 1u);
    }
}

TEST_F(PayManagerTest, APurchasePaysByItsMethodWithThatMethodsPriceType) {
    struct Case {
        const char* record;
        const char* endpoint;  // none: no purchase starts
        const char* body;
    };
    // A price goes into the request as the record writes it, 6.0 as '6.0' and 12 as '12', and may
    // be a number or a string. An unknown method, a missing price or text that is not JSON starts
    // nothing.
    const Case cases[] = {
        {R"({"payType":"alipay","cash_item_price":6.0,"product_id":"COIN_6"})",
         "queryAlipayOrderInfo.json", "'price':'6.0', 'productId':'COIN_6', 'type':'ALICRYSTAL'"},
        {R"({"payType":"wx","cash_item_price":"12","product_id":"COIN_12"})",
         "queryWepayOrderInfo.json", "'type':'WECRYSTAL'"},
        // The postage product is paid like any other: the method alone names the type.
        {R"({"payType":"wx","cash_item_price":12,"product_id":"POSTAGE12"})",
         "queryWepayOrderInfo.json", "'price':'12', 'productId':'POSTAGE12'"},
        {R"({"payType":"alipay","cash_item_price":12,"product_id":"POSTAGE12"})",
         "queryAlipayOrderInfo.json", "'type':'ALICRYSTAL'"},
        {R"({"payType":"card","cash_item_price":6,"product_id":"COIN_6"})", nullptr, nullptr},
        {R"({"payType":"alipay","product_id":"COIN_6"})", nullptr, nullptr},
        {"garbage", nullptr, nullptr},
    };
    open();
    // All cases use one manager and none gets a reply, so a purchase must be able to start while
    // an earlier one is unanswered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const size_t before = endpoints().size();
        context.notifications().postObserver("CASH_ITEM_ON_TOUCH", c.record);
        if (!c.endpoint) {
            EXPECT_EQ(endpoints().size(), before);
            continue;
        }
        ASSERT_EQ(endpoints().size(), before + 1);
        EXPECT_EQ(endpoints().back(), c.endpoint);
        EXPECT_NE(lastBody(c.endpoint).find(c.body), std::string::npos) << lastBody(c.endpoint);
    }
}

TEST_F(PayManagerTest, KitResultsBecomePaySuccessAndPayFail) {
    open();
    const std::string purchase =
        R"({"payType":"alipay","cash_item_price":"6","product_id":"COIN_6"})";
    context.notifications().postObserver("CASH_ITEM_ON_TOUCH", purchase);
    reply("queryAlipayOrderInfo.json", kOrderReply);
    ASSERT_EQ(commandsNamed("PAY_BY_ALIPAY").size(), 1u);
    native.deliverNativeNotification("ALIPAY_NEW_RESULT", R"({"success":"T"})");
    EXPECT_EQ(posts("PAY_SUCCESS").size(), 1u);
    EXPECT_EQ(posts("PAY_FAIL").size(), 0u);
    // The same purchase's failure callback is still pending.
    native.deliverNativeNotification("ALIPAY_NEW_RESULT", R"({"success":"F"})");
    EXPECT_EQ(posts("PAY_FAIL").size(), 1u);
    // The first failure used up the callback, so the same result again finds nothing to call and
    // the count stays at one.
    native.deliverNativeNotification("ALIPAY_NEW_RESULT", R"({"success":"F"})");
    EXPECT_EQ(posts("PAY_FAIL").size(), 1u);

    // A store result without a receipt fails the pending purchase.
    context.notifications().postObserver(
        "CASH_ITEM_ON_TOUCH", R"({"payType":"wx","cash_item_price":"6","product_id":"COIN_6"})");
    // The posts and toasts are read from this trace, so clearing it lets the checks below count
    // from zero.
    traces.lines.clear();
    native.deliverNativeNotification("IAP_PAY_NEW_FINISHED",
                                     R"({"productId":"COIN_6","receipt":""})");
    EXPECT_EQ(typedToasts(), std::vector<std::string>{"FAILURE:充值失败"});
    EXPECT_EQ(posted(), std::vector<std::string>{"PAY_FAIL"});

    // A failed order posts no failure and keeps the purchase: the kit's later answer counts.
    context.notifications().postObserver("CASH_ITEM_ON_TOUCH", purchase);
    traces.lines.clear();
    reply("queryAlipayOrderInfo.json", R"({"success":false,"resultDesc":"价格不符"})");
    EXPECT_EQ(posts("PAY_FAIL").size(), 0u);
    EXPECT_EQ(posts("PAY_SUCCESS").size(), 0u);
    // Had the refused order dropped the purchase, this answer would find no callback and no
    // PAY_SUCCESS would follow.
    native.deliverNativeNotification("ALIPAY_NEW_RESULT", R"({"success":"T"})");
    EXPECT_EQ(posts("PAY_SUCCESS").size(), 1u);
}

TEST_F(PayManagerTest, EachTopUpRefreshesHalfASecondAfterItsOwnArrival) {
    preferences->setString("crystal", "100");
    open();
    // Drops what creation recorded, so that the list of posts at the end holds only the refreshes.
    traces.lines.clear();
    // The balance is stored at once, 100 + 30 = 130 and then 150; only the refresh waits. Counted
    // from here the arrivals are at 0 and 0.2 s, so the refreshes are due at 0.5 and 0.7 s, and
    // the checks fall just before and after each, at 0.49, 0.51, 0.69 and 0.71 s.
    native.deliverNativeNotification("UPDATE_KIVO_CRYSTAL_NUM", R"({"addCrystalNum":30})");
    EXPECT_EQ(preferences->getString("crystal"), "130");
    app.advance(0.2);
    native.deliverNativeNotification("UPDATE_KIVO_CRYSTAL_NUM", R"({"addCrystalNum":20})");
    EXPECT_EQ(preferences->getString("crystal"), "150");
    app.advance(0.29);
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 0u);
    app.advance(0.02);
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 1u);
    app.advance(0.18);
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 1u);
    app.advance(0.02);
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 2u);
    app.advance(1.0);
    EXPECT_EQ(posted(), (std::vector<std::string>{"REFRESH_USER_CRYSTAL", "REFRESH_USER_CRYSTAL"}));

    // A top-up without a number of coins leaves the balance and refreshes nothing.
    for (const char* bad : {R"({"addCrystalNum":"lots"})", "{}", "nonsense"}) {
        native.deliverNativeNotification("UPDATE_KIVO_CRYSTAL_NUM", bad);
        // Longer than the half-second delay, so a refresh that had been scheduled by mistake would
        // show in the count.
        app.advance(0.6);
        EXPECT_EQ(preferences->getString("crystal"), "150") << bad;
        EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 2u) << bad;
    }
}

TEST_F(PayManagerTest, NothingReachesAManagerThatIsGone) {
    preferences->setString("crystal", "10");
    open();
    // Leaves a refresh pending, due only after the manager has been destroyed.
    native.deliverNativeNotification("UPDATE_KIVO_CRYSTAL_NUM", R"({"addCrystalNum":5})");
    manager->removeFromParent();
    manager.reset();
    app.advance(1.0);
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 0u);

    native.deliverNativeNotification("UPDATE_KIVO_CRYSTAL_NUM", R"({"addCrystalNum":5})");
    // 10 + 5 from the first top-up; a handler still registered would have made it 20.
    EXPECT_EQ(preferences->getString("crystal"), "15");
    context.notifications().postObserver(
        "CASH_ITEM_ON_TOUCH", R"({"payType":"alipay","cash_item_price":6,"product_id":"C"})");
    context.notifications().postObserver("NEED_REFRESH_DETAIL_SCORE");
    // The one request is the one sent at creation: neither the touch nor the refresh post has led
    // to another.
    EXPECT_EQ(endpoints(), std::vector<std::string>{"queryNewDetail.json"});
    // That request was never answered, so its reply arrives here with the manager gone and must
    // leave the session's list empty.
    reply("queryNewDetail.json", detailReply({101}));
    EXPECT_TRUE(context.session().buyedJson().empty());
}

}  // namespace
}  // namespace pelora::test
