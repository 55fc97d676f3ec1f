/*
 * Drives the payment service through a purchase: an order request goes out, the order reply is
 * handed to a payment kit as a command, and the kit's result notification picks the success or
 * failure callback. The tests start a purchase with buy(), answer the request with reply() or
 * fail(), and play the kit with deliver(). The callbacks are stored as soon as the purchase
 * starts, so many tests deliver a result without answering the order at all. One service serves
 * the whole context and holds one pair of callbacks, so whatever a purchase leaves pending stays
 * until a result or the next purchase takes its place.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/common/PayService.h"
#include "tests/app/common/PayAppFixture.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The two raw literals join into one string without a gap. The kit's command is compared with this
// exact text, so its spacing and key order count.
const std::string kOrderReply =
    R"({"success":true,"orderId":"A1b2","price":"6.00","productId":"COIN_6",)"
    R"("subject":"60游戏币","coins":60,"orderInfo":"app_id=1&biz_content=x&sign=y"})";

class PayServiceTest : public ::testing::Test, public PayAppFixture {
  protected:
    // The first call makes the service and registers its handlers, so a test that checks the state
    // before then must not call this or buy() earlier.
    payService& service() { return payServiceGetInstance(context); }

    // A purchase whose outcome lands in `outcomes` as "S" or "F".
    void buy(bool wechat, std::vector<std::string>& outcomes, const char* price = "6.0") {
        // Both callbacks hold the vector by reference and stay in the service after buy() returns.
        // The vector must therefore outlive them, or another purchase must replace them before the
        // next result arrives, as happens in the loops below.
        auto success = [&outcomes] { outcomes.push_back("S"); };
        auto failure = [&outcomes] { outcomes.push_back("F"); };
        if (wechat) {
            service().payWX(price, "COIN_6", "WECRYSTAL", success, failure);
        } else {
            service().pay(price, "COIN_6", "ALICRYSTAL", success, failure);
        }
    }
    void deliver(const char* name, std::optional<std::string> param) {
        // An empty optional posts the notification with no parameter at all, which is a different
        // case from an empty or malformed text.
        native.deliverNativeNotification(name, param);
    }
};

TEST_F(PayServiceTest, IsMadeOnceOnFirstUseWithItsThreeResultHandlers) {
    for (const char* name : {"ALIPAY_NEW_RESULT", "WXPAY_NEW_RESULT", "IAP_PAY_NEW_FINISHED"})
        EXPECT_FALSE(context.notifications().hasObserver(name)) << name;
    // The same address on both calls shows that the second one made no new service.
    payService& first = payServiceGetInstance(context);
    EXPECT_EQ(&payServiceGetInstance(context), &first);
    for (const char* name : {"ALIPAY_NEW_RESULT", "WXPAY_NEW_RESULT", "IAP_PAY_NEW_FINISHED"})
        EXPECT_TRUE(context.notifications().hasObserver(name)) << name;
    EXPECT_FALSE(first.hasPendingSuccess());
    EXPECT_FALSE(first.hasPendingFailure());
}

TEST_F(PayServiceTest, AnOrderGoesWholeToItsKit) {
    struct Case {
        bool wechat;
        const char* endpoint;
        const char* command;
        const char* type;
    };
    for (const Case& c : {Case{false, "queryAlipayOrderInfo.json", "PAY_BY_ALIPAY", "ALICRYSTAL"},
                          Case{true, "queryWepayOrderInfo.json", "PAY_BY_WX", "WECRYSTAL"}}) {
        SCOPED_TRACE(c.endpoint);
        // Commands pile up over the passes, so each pass counts from here. Exactly one more must
        // follow the reply, and none before it would go unnoticed.
        const size_t before = commands().size();
        std::vector<std::string> outcomes;
        buy(c.wechat, outcomes);
        EXPECT_TRUE(loadingShown());
        // The body is searched piece by piece, so the order of its fields is free. The price must
        // go out as the text given, '6.0', not as 6 or 6.00.
        const std::string body = lastBody(c.endpoint);
        EXPECT_NE(body.find("'price':'6.0'"), std::string::npos) << body;
        EXPECT_NE(body.find("'productId':'COIN_6'"), std::string::npos) << body;
        EXPECT_NE(body.find(std::string("'type':'") + c.type + "'"), std::string::npos) << body;
        // buy() passes no user id, so this one has to be added on the way to the request.
        EXPECT_NE(body.find("'userId':'10001'"), std::string::npos) << body;

        reply(c.endpoint, kOrderReply);
        const std::vector<Command> sent = commands();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), (Command{c.command, kOrderReply}));
        // A good order reply settles nothing: only the kit's result may call a callback.
        EXPECT_TRUE(outcomes.empty());
        EXPECT_TRUE(service().hasPendingSuccess());
    }
}

TEST_F(PayServiceTest, KitResultsCallOnlyTheCallbackTheyNameAndClearOnlyIt) {
    struct Case {
        const char* name;
        std::optional<std::string> param;
        const char* outcome;
    };
    // Only the string "T" means success. The boolean true, a small "t", a missing key, text that
    // is not JSON and an absent parameter all count as failure.
    const Case cases[] = {
        {"ALIPAY_NEW_RESULT", R"({"success":"T"})", "S"},
        {"WXPAY_NEW_RESULT", R"({"success":"T"})", "S"},
        {"ALIPAY_NEW_RESULT", R"({"success":"F"})", "F"},
        {"WXPAY_NEW_RESULT", R"({"success":"F"})", "F"},
        {"ALIPAY_NEW_RESULT", R"({"success":true})", "F"},
        {"ALIPAY_NEW_RESULT", R"({"success":"t"})", "F"},
        {"ALIPAY_NEW_RESULT", "{}", "F"},
        {"WXPAY_NEW_RESULT", "not json", "F"},
        {"WXPAY_NEW_RESULT", std::nullopt, "F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.param.value_or("(absent)"));
        std::vector<std::string> outcomes;
        // Every pass buys by Alipay, yet the WeChat results settle it too, because both kits
        // answer the same pair of callbacks.
        buy(false, outcomes);
        deliver(c.name, c.param);
        EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome});
        // The other callback of the same purchase is still pending and answers a later
        // result of the other kind; the one called answers nothing more.
        const bool succeeded = std::string(c.outcome) == "S";
        EXPECT_EQ(service().hasPendingSuccess(), !succeeded);
        EXPECT_EQ(service().hasPendingFailure(), succeeded);
        // The same result again finds its slot empty, so the count stays at 1.
        deliver(c.name, c.param);
        EXPECT_EQ(outcomes.size(), 1u);
        // The opposite result reaches the slot still filled: a pass that began with "F" ends as
        // "F", "S".
        deliver(c.name, succeeded ? R"({"success":"F"})" : R"({"success":"T"})");
        EXPECT_EQ(outcomes, (std::vector<std::string>{c.outcome, succeeded ? "F" : "S"}));
        // With nothing pending a result does nothing at all.
        deliver("ALIPAY_NEW_RESULT", R"({"success":"T"})");
        deliver("ALIPAY_NEW_RESULT", R"({"success":"F"})");
        EXPECT_EQ(outcomes.size(), 2u);
    }
}

TEST_F(PayServiceTest, ANewPurchaseReplacesTheCallbacksLeftByTheLast) {
    std::vector<std::string> first, second;
    buy(false, first);
    buy(true, second);
    deliver("WXPAY_NEW_RESULT", R"({"success":"T"})");
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<std::string>{"S"});

    // A callback that starts the next purchase keeps that purchase's callbacks.
    std::vector<std::string> third;
    // The service must empty its slot before it calls the callback. If it cleared afterwards, it
    // would wipe the pair that the inner buy() has just stored. The first result only starts that
    // purchase; the second one puts "S" into third.
    service().pay(
        "6", "COIN_6", "ALICRYSTAL", [this, &third] { buy(false, third); }, [] {});
    deliver("ALIPAY_NEW_RESULT", R"({"success":"T"})");
    EXPECT_TRUE(service().hasPendingSuccess());
    deliver("ALIPAY_NEW_RESULT", R"({"success":"T"})");
    EXPECT_EQ(third, std::vector<std::string>{"S"});
}

TEST_F(PayServiceTest, StoreResultsNeedBothTheProductAndItsReceipt) {
    struct Case {
        std::optional<std::string> param;
        bool success;
    };
    // Success needs both values to be non-empty strings, so the number 7 as a receipt fails just
    // as an empty one does.
    const Case cases[] = {
        {R"({"productId":"COIN_6","receipt":"r-1"})", true},
        {R"({"productId":"COIN_6","receipt":""})", false},
        {R"({"productId":"","receipt":"r-1"})", false},
        // Less than both named is no purchase either, never a success.
        {R"({"productId":"COIN_6"})", false},
        {R"({"productId":"COIN_6","receipt":7})", false},
        {"garbage", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param.value_or("(absent)"));
        std::vector<std::string> outcomes;
        buy(false, outcomes);
        // Cleared after buy(), so that the one toast compared below can come only from the store's
        // result.
        traces.lines.clear();
        deliver("IAP_PAY_NEW_FINISHED", c.param);
        EXPECT_EQ(typedToasts(),
                  std::vector<std::string>{c.success ? "SUCCESS:充值成功" : "FAILURE:充值失败"});
        EXPECT_EQ(outcomes, std::vector<std::string>{c.success ? "S" : "F"});
    }
    // With nothing pending the toast still tells the player what the store said.
    service().pay("6", "COIN_6", "ALICRYSTAL", nullptr, nullptr);
    traces.lines.clear();
    deliver("IAP_PAY_NEW_FINISHED", R"({"productId":"COIN_6","receipt":""})");
    EXPECT_EQ(typedToasts(), std::vector<std::string>{"FAILURE:充值失败"});
}

TEST_F(PayServiceTest, TheSharedTimerHidesTheLoadingFourSecondsAfterTheLastPurchase) {
    std::vector<std::string> outcomes;
    buy(false, outcomes);
    EXPECT_TRUE(lobby->isScheduled(payService::kLoadingTimerTag));
    // The second purchase comes at 2.0 s and moves the time-out to 6.0 s. The check after the next
    // step, at 4.5 s, is past the first purchase's 4 s and still finds the timer.
    app.advance(2.0);
    buy(true, outcomes);
    // The first purchase's timer would have fired at 4 s; the second replaced it.
    app.advance(2.5);
    EXPECT_TRUE(lobby->isScheduled(payService::kLoadingTimerTag));
    // A loading shown by anyone just before the time-out is hidden by it: it fades at
    // 6 s and is gone 0.4 s later, long before its own 1.1 s would end it.
    app.advance(1.3);
    // The clock is at 5.8 s, so this loading would last until 6.9 s by itself. The checks follow
    // at 5.9 s, before the time-out, and at 6.05 s, just after it.
    showLoading(context);
    app.advance(0.1);
    EXPECT_TRUE(lobby->isScheduled(payService::kLoadingTimerTag));
    EXPECT_TRUE(loadingShown());
    app.advance(0.15);
    EXPECT_FALSE(lobby->isScheduled(payService::kLoadingTimerTag));
    // At 6.5 s the fade begun at 6.0 s is over, while the loading's own end is still 0.4 s away,
    // so only the time-out can have removed it.
    app.advance(0.45);
    EXPECT_FALSE(loadingShown());
}

TEST_F(PayServiceTest, AFailedOrderTellsThePlayerAndKeepsThePurchasePending) {
    json shown = json::array();
    context.notifications().addObserver("SHOW_TOAST", [&shown](const NotificationParam& text) {
        // A post without a parameter is kept as JSON null, so it can't pass for a post with an
        // empty text.
        shown.push_back(text ? json(*text) : json());
    });
    struct Case {
        bool wechat;
        const char* endpoint;
        std::optional<std::string> serverReply;  // none: the network failed
        const char* toast;
        // The texts expected on SHOW_TOAST, in order. A refusal without resultView still posts
        // once, with "", while a network failure posts nothing.
        json showToast;
    };
    const Case cases[] = {
        {false, "queryAlipayOrderInfo.json",
         R"({"success":false,"resultDesc":"价格不符","resultView":"请稍后再试"})",
         "FAILURE:价格不符", json::array({"请稍后再试"})},
        {true, "queryWepayOrderInfo.json", R"({"success":false,"resultDesc":"未知商品"})",
         "FAILURE:未知商品", json::array({""})},
        {false, "queryAlipayOrderInfo.json", std::nullopt, "FAILURE:网络出错啦~", json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverReply.value_or("network failure"));
        shown = json::array();
        traces.lines.clear();
        const size_t sent = commands().size();
        std::vector<std::string> outcomes;
        buy(c.wechat, outcomes);
        if (c.serverReply) {
            reply(c.endpoint, *c.serverReply);
        } else {
            fail(c.endpoint);
        }
        EXPECT_EQ(typedToasts(), std::vector<std::string>{c.toast});
        EXPECT_EQ(shown, c.showToast);
        // No order means no command: the kit must not open for a purchase the server refused or
        // never answered.
        EXPECT_EQ(commands().size(), sent);
        // Neither callback runs on a failed order, and both stay stored until the next pass
        // replaces them.
        EXPECT_TRUE(outcomes.empty());
        EXPECT_TRUE(service().hasPendingSuccess());
        EXPECT_TRUE(service().hasPendingFailure());
    }
}

TEST_F(PayServiceTest, APurchaseWithoutALobbyStillOrders) {
    context.session().setMainLayer(nullptr);
    std::vector<std::string> outcomes;
    buy(false, outcomes);
    EXPECT_FALSE(lobby->isScheduled(payService::kLoadingTimerTag));
    reply("queryAlipayOrderInfo.json", kOrderReply);
    EXPECT_EQ(commandsNamed("PAY_BY_ALIPAY").size(), 1u);
}

}  // namespace
}  // namespace pelora::test
