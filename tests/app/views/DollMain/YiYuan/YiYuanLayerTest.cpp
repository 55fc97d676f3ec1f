/*
 * Drives the consolation offer from its opening to payment or closure. The post OPEN_YIYUAN_VIEW
 * makes the layer manager open the screen for the registered room, a canned reply to
 * queryConsolation.json fills it, and taps on it start orders whose results come back as native
 * notifications or PAY_ posts. The tests must keep that order, because the buy button is not
 * visible before the offer's reply. Countdown, closing and payment waits all run on the app's
 * time, which the helpers advance as well.
 */
#include "src/app/views/DollMain/YiYuan/YiYuanLayer.h"

#include <gtest/gtest.h>

#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/PayService.h"
#include "src/app/views/DollMain/DollMainScreens.h"
#include "src/app/views/DollMain/Room/RoomHost.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollManager/PayManager/PayManager.h"
#include "tests/app/common/PayAppFixture.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The room as the offer sees it: the offer's opener, which knows its machine.
class RoomStandIn : public Node, public RoomHost {
  public:
    explicit RoomStandIn(std::string machine) : machine_(std::move(machine)) {}
    // Only the machine id is checked in these tests; the empty overrides let calls to the room
    // pass without effect.
    bool isCameraMain() const override { return true; }
    const std::string& machineId() const override { return machine_; }
    void setWaitingResult(bool) override {}
    void showCatchingCover() override {}
    void directionAnswered(const std::string&, double) override {}
    void gameOver() override {}
    void restart() override {}
    void leftGameQueue() override {}

  private:
    std::string machine_;
};

// The countdown expected on screen is expiresAt minus serverTime: 10:09:58 less 10:00:00 gives
// 09:58. A test passes a nearer expiry to let the offer run out.
std::string offerReply(const char* expiresAt = "2027-03-01 10:09:58") {
    return json{{"success", true},
                {"serverTime", "2027-03-01 10:00:00"},
                {"consolation",
                 {{"actionId", 41},
                  {"dollId", 1},
                  {"dollName", "蜂蜜小熊"},
                  {"price", "19.90"},
                  {"productId", "CONSOLATION"},
                  {"expiresAt", expiresAt}}}}
        .dump();
}

// Price and product repeat those of offerReply, and coins is 0 because this purchase yields a
// doll, as the success toast says.
constexpr const char* kOrderReply =
    R"({"success":true,"orderId":"ABCDEF0123456789ABCDEF0123456789","price":"19.90",)"
    R"("productId":"CONSOLATION","subject":"安慰奖","coins":0,"orderInfo":"app_id=1&sign=x"})";

class YiYuanLayerTest : public ::testing::Test, protected PayAppFixture {
  protected:
    YiYuanLayerTest() {
        context.setMainDataManager(MainDataManager::load(files));
        registerDollMainScreens(context.screens());
        context.setDollLayerManager(std::make_shared<DollLayerManager>(context));
        // Creating this node sends a request of its own for the purchase details, so the request
        // counts below include it.
        app.scene().addChild(payManager::create(context));
        room = std::make_shared<RoomStandIn>("3");
        app.scene().addChild(room);
        // The layer manager must already be in the context here, and the room must stand on the
        // scene, since an opener counts only while it does.
        context.dollLayerManager().setOpener("OPEN_YIYUAN_VIEW", room);
        app.frame();
    }
    // This body runs before the base fixture is destroyed, so the scene lets go of its nodes while
    // the context they use still exists.
    ~YiYuanLayerTest() override {
        app.director().replaceScene(Scene::create());
        app.frame();
    }

    // The offer as the result card asks for it.
    std::shared_ptr<YiYuanLayer> openOffer() {
        // The screen exists as soon as the post returns, so it is looked up before any time
        // passes. The 0.6 s then outlast the half second in which a newly opened screen gets no
        // touches. If nothing opened, the result is null.
        context.notifications().postObserver("OPEN_YIYUAN_VIEW");
        auto node = app.scene().getChildByName("YiYuanLayer");
        app.advance(0.6);
        return std::dynamic_pointer_cast<YiYuanLayer>(node);
    }
    std::string text(const char* name) { return seekWidgetByName<Text>(*screen, name)->string(); }
    // `screen` keeps a closed layer alive, so closing shows only as the loss of its parent.
    bool open() const { return screen && screen->parent() != nullptr; }
    void tap(std::string_view name) {
        // The 0.6 s after the tap count towards any countdown or payment wait that is running.
        app.tap(name);
        app.advance(0.6);
    }
    void shot(const std::string& name) { AppFixture::shot("DollMain", name + ".png"); }

    std::shared_ptr<RoomStandIn> room;
    std::shared_ptr<YiYuanLayer> screen;
};

TEST_F(YiYuanLayerTest, TheResultCardsPostOpensTheOfferOfTheRoomsMachine) {
    screen = openOffer();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->parent(), &app.scene());
    EXPECT_EQ(screen->localZOrder(), DollLayerManager::kLayerZOrder);
    EXPECT_EQ(screen->machineId(), "3");
    // The id is held as the string "3" but goes out without quotes, and the token is masked in the
    // recorded body.
    EXPECT_EQ(lastBody("queryConsolation.json"), "requestData={'userToken':'***', 'machineId':3}");
    EXPECT_FALSE(app.findVisible("buyButton")) << "nothing to buy before the offer is known";

    reply("queryConsolation.json", offerReply());
    EXPECT_EQ(text("dollNameText"), "蜂蜜小熊");
    EXPECT_EQ(text("priceText"), "¥19.90");
    EXPECT_EQ(text("timeText"), "剩余 09:58");
    EXPECT_TRUE(app.findVisible("buyButton"));
    auto picture = WidgetLookup::findNode(*screen, "dollPicture");
    ASSERT_TRUE(picture) << "the catalogue's picture of the doll";
    EXPECT_FLOAT_EQ(picture->contentSize().height, 130);
    // The picture is fitted to a height of 130 and keeps its 360 to 420 proportions, which makes
    // it about 111.4 wide.
    EXPECT_NEAR(picture->contentSize().width, 130 * 360.0f / 420, 0.01);

    // The 0.6 s spent on opening came before the reply, so they are not taken off the countdown:
    // it starts at 09:58 and loses its first second here.
    app.advance(1.0);
    EXPECT_EQ(text("timeText"), "剩余 09:57");
    app.advance(0.6);
    shot("YiYuanLayer");
}

TEST_F(YiYuanLayerTest, WithoutAnOpenRoomNothingOpensAndThePlayerIsTold) {
    // The room is still registered as the opener and still alive through `room`; being off the
    // scene is enough to refuse the offer before any request is sent.
    room->removeFromParent();
    context.notifications().postObserver("OPEN_YIYUAN_VIEW");
    EXPECT_FALSE(app.scene().getChildByName("YiYuanLayer"));
    EXPECT_EQ(typedToasts().back(), "FAILURE:没有可以领取的安慰奖");
    EXPECT_EQ(lastBody("queryConsolation.json"), "");
}

TEST_F(YiYuanLayerTest, ARefusalShowsItsReasonAndCloses) {
    screen = openOffer();
    // The raw string needs its own delimiter because the text itself contains a closing bracket
    // followed by a quote.
    reply(
        "queryConsolation.json",
        R"x({"success":false,"resultDesc":"安慰奖已过期 (an offer lasts 10 minutes after its round)"})x");
    EXPECT_EQ(typedToasts().back(),
              "FAILURE:安慰奖已过期 (an offer lasts 10 minutes after its round)");
    app.advance(0.35);
    EXPECT_FALSE(open());
    EXPECT_EQ(typedToasts().size(), 1u) << "one toast, the server's";
}

TEST_F(YiYuanLayerTest, BuyingOrdersTheConsolationAtItsPriceAndAPaymentClosesTheOffer) {
    screen = openOffer();
    reply("queryConsolation.json", offerReply());
    // No payment panel has been tapped, so this also fixes Alipay as the method chosen at the
    // start.
    tap("buyButton");
    EXPECT_TRUE(screen->isPaying());
    EXPECT_EQ(lastBody("queryAlipayOrderInfo.json"),
              "requestData={'userToken':'***', 'userId':'10001', 'price':'19.90', "
              "'productId':'CONSOLATION', 'type':'ALICRYSTAL'}");
    tap("buyButton");
    EXPECT_EQ(http.requests().size(), 3u) << "the detail, the offer and one order: one at a time";
    reply("queryAlipayOrderInfo.json", kOrderReply);
    ASSERT_EQ(commandsNamed("PAY_BY_ALIPAY").size(), 1u);
    // The order's reply only leads to the PAY_BY_ALIPAY command; the purchase ends with this
    // result from the native side.
    context.notifications().deliverNativeNotification("ALIPAY_NEW_RESULT", R"({"success":"T"})");
    EXPECT_EQ(typedToasts().back(), "SUCCESS:购买成功，娃娃已放入我的娃娃");
    app.advance(0.35);
    EXPECT_FALSE(open());
}

TEST_F(YiYuanLayerTest, AFailedPaymentKeepsTheOfferAndWechatPayCanBeChosen) {
    screen = openOffer();
    reply("queryConsolation.json", offerReply());
    tap("wePanel");
    EXPECT_TRUE(app.findVisible("wecheck"));
    EXPECT_FALSE(app.findVisible("alicheck"));
    tap("buyButton");
    EXPECT_NE(lastBody("queryWepayOrderInfo.json").find("'productId':'CONSOLATION'"),
              std::string::npos);
    // Posted directly instead of through a kit result, so the screen's answer to PAY_FAIL is
    // tested alone.
    context.notifications().postObserver("PAY_FAIL");
    EXPECT_EQ(typedToasts().back(), "FAILURE:支付失败，请稍后重试");
    EXPECT_FALSE(screen->isPaying());
    EXPECT_TRUE(open());
    tap("buyButton");
    EXPECT_TRUE(screen->isPaying()) << "the player may try again";
}

TEST_F(YiYuanLayerTest, ARefusedOrderDoesNotLeaveTheOfferStuck) {
    screen = openOffer();
    reply("queryConsolation.json", offerReply());
    tap("buyButton");
    reply("queryAlipayOrderInfo.json", R"({"success":false,"resultDesc":"价格不符"})");
    // The refusal does not release the screen by itself. It counts as paying until kLoadingTimeout
    // has passed, and a new order is possible only then.
    EXPECT_TRUE(screen->isPaying());
    app.advance(payService::kLoadingTimeout);
    EXPECT_FALSE(screen->isPaying());
    tap("buyButton");
    // The four are the purchase detail, the offer, the refused order and the new one.
    EXPECT_EQ(traces.of("request").size(), 4u) << "a second order after the wait";
}

TEST_F(YiYuanLayerTest, AnExpiredOfferSellsNothing) {
    screen = openOffer();
    reply("queryConsolation.json", offerReply("2027-03-01 10:00:02"));
    // The offer lasts exactly two seconds, so this lands on zero, which already counts as expired.
    // The button can still be tapped but answers with a toast instead of an order.
    app.advance(2.0);
    EXPECT_EQ(text("timeText"), "已过期");
    tap("buyButton");
    EXPECT_EQ(typedToasts().back(), "FAILURE:安慰奖已过期");
    EXPECT_FALSE(screen->isPaying());
    EXPECT_EQ(lastBody("queryAlipayOrderInfo.json"), "");
}

TEST_F(YiYuanLayerTest, RepliesAndPaymentsAfterCloseReachNobody) {
    screen = openOffer();
    tap("closeButton");
    app.advance(0.35);
    // Once the test gives up its own pointer the screen must be gone, which shows that neither the
    // unanswered request nor an observer keeps it alive.
    std::weak_ptr<Node> weak = screen;
    screen.reset();
    ASSERT_TRUE(weak.expired());
    const size_t toastsBefore = typedToasts().size();
    reply("queryConsolation.json", offerReply());
    context.notifications().postObserver("PAY_SUCCESS");
    EXPECT_EQ(typedToasts().size(), toastsBefore);

    // And a payment started before the close whose result comes after it.
    screen = openOffer();
    reply("queryConsolation.json", offerReply());
    tap("buyButton");
    tap("closeButton");
    app.advance(0.35);
    weak = screen;
    screen.reset();
    ASSERT_TRUE(weak.expired());
    context.notifications().postObserver("PAY_SUCCESS");
    EXPECT_EQ(typedToasts().size(), toastsBefore);
    // Gives timers left over from the started payment time to fire after the screen is destroyed.
    app.advance(5.0);
}

}  // namespace
}  // namespace pelora::test
