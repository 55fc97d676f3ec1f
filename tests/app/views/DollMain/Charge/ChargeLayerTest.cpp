/*
 * Checks the coin shop's list, its payment confirmation and the crediting that follows a payment
 * result. A test opens a list by posting PAY_FOR_CHARGE, taps a row to bring up the confirmation
 * inside that list, and taps `Button_ok`, which posts the chosen pack as JSON. It then plays the
 * payment app by posting PAY_SUCCESS or PAY_FAIL and reads the balance, the session's bought
 * packs, the posted names and the toasts. An open confirmation acts on a result after half a
 * second, while a success that arrives after it has closed is credited at once, so the order of
 * posting, advancing and closing decides each case.
 */
#include "src/app/views/DollMain/Charge/ChargeLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/DollMainScreens.h"
#include "src/app/views/DollMain/Sure/SureLayer.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The demo catalogue as the catalogue node leaves it: first charges first.
json catalogue() {
    // The order matters to the tests, which also pick packs by position: index 2 is pack 201 and
    // index 3 is pack 206. Pack 206 stands before 205, so a list sorted by id would be noticed.
    return json::parse(R"([
      {"id":101,"product_id":"FIRST_CHARGE_1","cash_item_price":1.0,"cash_item_count":30,
       "cash_item_img":"buy_img_coin1","cash_item_intro":"首充特惠 1元得30币"},
      {"id":102,"product_id":"FIRST_CHARGE_6","cash_item_price":6.0,"cash_item_count":120,
       "cash_item_img":"buy_img_coin2","cash_item_intro":"首充特惠 6元得120币"},
      {"id":201,"product_id":"COIN_6","cash_item_price":6.0,"cash_item_count":60,
       "cash_item_img":"buy_img_coin31","cash_item_intro":"60游戏币"},
      {"id":206,"product_id":"DILT2017XMAS_20","cash_item_price":20.0,"cash_item_count":260,
       "cash_item_img":"buy_img_coin6","cash_item_intro":"圣诞半价 260游戏币"},
      {"id":205,"product_id":"COIN_128","cash_item_price":128.0,"cash_item_count":1500,
       "cash_item_img":"buy_img_coin5","cash_item_intro":"1500游戏币 多送220币"}
    ])");
}

// Records the notifications the screens send and offers helpers that open lists and confirmations
// by the same posts and taps a player causes. The references the helpers return point at nodes the
// scene owns, so they must not be used once the node has left it.
class ChargeLayerTest : public ::testing::Test, protected AppFixture {
  protected:
    ChargeLayerTest() {
        registerDollMainScreens(context.screens());
        context.setMainDataManager(MainDataManager::load(files));
        manager = std::make_shared<DollLayerManager>(context);
        // The catalogue has to be in the session before a list opens, since the rows are built
        // from it.
        context.session().cashJson() = catalogue();
        for (const char* name : {"REFRESH_USER_CRYSTAL", "REFRESH_ROOM_CRYSTAL",
                                 "NEED_REFRESH_DETAIL_SCORE", "CASH_ITEM_ON_TOUCH"}) {
            // Names go into `posts` in the order they arrive. Parameters go into `params` only
            // when one was sent, so the two lists can differ in length and their indexes do not
            // match up.
            context.notifications().addObserver(name, [this, name](const NotificationParam& p) {
                posts.push_back(name);
                if (p)
                    params.push_back(*p);
            });
        }
    }
    // Takes the screens down while `manager` and the recording lists still exist; members are
    // destroyed only after this body has run.
    ~ChargeLayerTest() override { app.scene().removeAllChildren(); }

    // A list opened as the room's coin button opens it.
    chargeLayer& openList() {
        // Earlier lists may still be open, so the check is for one more than before, and the last
        // one in the scene is taken as the new one.
        const size_t before = lists().size();
        context.notifications().postObserver("PAY_FOR_CHARGE");
        app.advance(0.6);
        EXPECT_EQ(lists().size(), before + 1);
        return *lists().back();
    }
    // The scene keeps ownership; these pointers hold good only until a list is removed.
    std::vector<chargeLayer*> lists() {
        std::vector<chargeLayer*> out;
        for (const auto& child : app.scene().children()) {
            if (auto* list = dynamic_cast<chargeLayer*>(child.get()))
                out.push_back(list);
        }
        return out;
    }
    static std::vector<int> rowTags(chargeLayer& list) {
        std::vector<int> tags;
        // A row's tag is its pack id, so the tags show which packs are listed and in what order.
        for (const auto& row : seekWidgetByName<ListView>(list, "ListView_1")->items())
            tags.push_back(row->tag());
        return tags;
    }
    // Taps the row of pack `id` and lets the confirmation arrive.
    sureLayer& openPack(chargeLayer& list, int id) {
        // The rows share the widget name "Panel_temple", so the row's index tells `tap` which one
        // is meant. An id that is not listed leads to no tap, and the missing confirmation is
        // reported below.
        auto items = seekWidgetByName<ListView>(list, "ListView_1")->items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i]->tag() == id) {
                app.tap("Panel_temple", i);
                break;
            }
        }
        app.advance(0.35);
        sureLayer* sure = confirmation(list);
        // A reference cannot stand for "none", so this throws, and the test framework reports the
        // exception as a failure of the running test.
        if (!sure)
            throw std::runtime_error("no confirmation opened for pack " + std::to_string(id));
        return *sure;
    }
    // Gives the first confirmation among the list's children, or null if there is none. One that
    // is still sliding out counts too, so a test waits for it to leave before opening another.
    static sureLayer* confirmation(chargeLayer& list) {
        for (const auto& child : list.children()) {
            if (auto* sure = dynamic_cast<sureLayer*>(child.get()))
                return sure;
        }
        return nullptr;
    }
    // Counts over the whole test so far, so a test that buys more than once has to compare with an
    // earlier count.
    size_t coinSounds() const {
        size_t count = 0;
        for (const auto& effect : native.effects())
            count += effect.path == kCoinSound ? 1 : 0;
        return count;
    }

    std::shared_ptr<DollLayerManager> manager;
    std::vector<std::string> posts;
    // After a tap on `Button_ok`, the first entry is the JSON of the chosen pack together with its
    // payment type.
    std::vector<std::string> params;
};

TEST_F(ChargeLayerTest, LayoutsHoldEveryNameTheScreensLookUp) {
    const std::pair<const char*, std::vector<const char*>> layouts[] = {
        {"chargeLayer",
         {"Panel_root", "Text_1", "ListView_1", "Panel_temple", "Button_close", "Text_num",
          "Text_info", "Text_money", "Image_icon", "Image_bg"}},
        {"sureLayer",
         {"Panel_root", "Text_1", "Button_close", "Text_info", "Text_money", "Front_money",
          "linePanel", "Image_zfb", "Image_zfbselect", "Image_wx", "Image_wxselect", "Button_ok",
          "Text_8"}},
    };
    // Each name is checked on its own, so a widget missing from a layout is reported here with its
    // layout and name instead of surfacing as a puzzling failure in a later test.
    for (const auto& [layout, names] : layouts) {
        WidgetPtr root = context.loadLayout(layout);
        for (const char* name : names)
            EXPECT_NE(findWidgetByName<Widget>(*root, name), nullptr) << layout << ": " << name;
    }
}

TEST_F(ChargeLayerTest, RowsShowThePacksFirstChargesDressedApart) {
    chargeLayer& list = openList();
    EXPECT_EQ(rowTags(list), (std::vector<int>{101, 102, 201, 206, 205}));
    struct Row {
        const char* num;
        const char* money;
        const char* icon;
        const char* background;
        bool white;
    };
    // The expected rows follow the catalogue's order. A price of 1.0 is shown as "¥1", without
    // decimals, and the two FIRST_CHARGE packs alone get the white number and the other
    // background.
    const Row rows[] = {
        {"30", "¥1", "DollRoom/buy_img_coin1.png", "DollRoom/buy_img_pay1.png", true},
        {"120", "¥6", "DollRoom/buy_img_coin2.png", "DollRoom/buy_img_pay1.png", true},
        // Its image name holds 3 and 1: 1 is tested first.
        {"60", "¥6", "DollRoom/buy_img_coin1.png", "DollRoom/buy_img_row.png", false},
        {"260", "¥20", "DollRoom/buy_img_coin6.png", "DollRoom/buy_img_row.png", false},
        {"1500", "¥128", "DollRoom/buy_img_coin5.png", "DollRoom/buy_img_row.png", false},
    };
    auto items = seekWidgetByName<ListView>(list, "ListView_1")->items();
    // This must stop the test on a mismatch, because the loop below uses the item index to read
    // `rows`.
    ASSERT_EQ(items.size(), std::size(rows));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        auto num = seekWidgetByName<Text>(items[i], "Text_num");
        EXPECT_TRUE(items[i]->isVisible());
        EXPECT_EQ(num->string(), row.num);
        EXPECT_EQ(seekWidgetByName<Text>(items[i], "Text_money")->string(), row.money);
        EXPECT_EQ(seekWidgetByName<ImageView>(items[i], "Image_icon")->pictureName(), row.icon);
        EXPECT_EQ(seekWidgetByName<ImageView>(items[i], "Image_bg")->pictureName(), row.background);
        const Color3B themed{240, 146, 0};  // numTextColor of the theme
        const Color3B expected = row.white ? Color3B{255, 255, 255} : themed;
        EXPECT_EQ(num->textColor(), expected);
    }
    EXPECT_EQ(seekWidgetByName<Text>(items[2], "Text_info")->string(), "60游戏币");
}

// A first charge bought leaves the list at once and stays out of every later list; any
// other pack stays listed.
TEST_F(ChargeLayerTest, AFirstChargeBoughtLeavesTheOpenListAndLaterLists) {
    struct Case {
        int pack;
        std::vector<int> after;
        json bought;
        const char* crystal;
    };
    // Each case starts from 15 coins: pack 101 adds 30 and gives 45, pack 201 adds 60 and gives
    // 75. Just the first charge is noted as bought and loses its row.
    const Case cases[] = {
        {101, {102, 201, 206, 205}, json::array({101}), "45"},
        {201, {101, 102, 201, 206, 205}, json::array(), "75"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack);
        // The first case leaves 101 marked as bought, which would take its row out of the second
        // case's list.
        context.session().buyedJson() = json::array();
        preferences->setString("crystal", "15");
        posts.clear();
        params.clear();
        const size_t coinsBefore = coinSounds();
        chargeLayer& list = openList();
        sureLayer& sure = openPack(list, c.pack);
        app.tap("Button_ok");
        ASSERT_EQ(params.size(), 1u);
        const json record = json::parse(params[0]);
        EXPECT_EQ(record["payType"], "alipay");
        EXPECT_EQ(record["product_id"], c.pack == 101 ? "FIRST_CHARGE_1" : "COIN_6");

        context.notifications().postObserver("PAY_SUCCESS");
        // 0.49 s and then 0.51 s stand on either side of the half-second wait, so a credit given
        // too early or too late fails.
        app.advance(0.49);
        EXPECT_EQ(preferences->getString("crystal"), "15") << "the credit waits 0.5 s";
        app.advance(0.02);
        EXPECT_EQ(preferences->getString("crystal"), c.crystal);
        // The first name comes from the tap on `Button_ok`; the three refreshes follow the credit,
        // in this order.
        EXPECT_EQ(posts,
                  (std::vector<std::string>{"CASH_ITEM_ON_TOUCH", "REFRESH_USER_CRYSTAL",
                                            "REFRESH_ROOM_CRYSTAL", "NEED_REFRESH_DETAIL_SCORE"}));
        EXPECT_EQ(toasts().back(), "付款成功");
        EXPECT_EQ(coinSounds(), coinsBefore + 1) << "the coins are heard arriving";
        EXPECT_EQ(rowTags(list), c.after);
        EXPECT_EQ(context.session().buyedJson(), c.bought);
        // A weak pointer, since `sure` must not be touched once the confirmation has closed. That
        // it expires shows the node was destroyed, not just hidden or moved away.
        std::weak_ptr<Node> gone = sure.self();
        app.advance(0.35);
        EXPECT_TRUE(gone.expired()) << "the confirmation closes";
        EXPECT_EQ(lists().size(), 1u) << "the list stays open";

        // Opened over the first list, which was changed in place; this one is built afresh, so it
        // shows that the purchase was remembered in the session.
        chargeLayer& later = openList();
        EXPECT_EQ(rowTags(later), c.after);
        // Without this, the two lists of this case would spoil the next one's check that exactly
        // one is open.
        app.scene().removeAllChildren();
    }
}

TEST_F(ChargeLayerTest, ASuccessBeforeConfirmingAddsNothingAndStillCloses) {
    preferences->setString("crystal", "15");
    chargeLayer& list = openList();
    sureLayer& sure = openPack(list, 101);
    std::weak_ptr<Node> gone = sure.self();
    // `Button_ok` was not tapped, so there is no purchase to credit: the balance stays at 15 and
    // the first charge stays listed, while the toast and the closing still happen.
    context.notifications().postObserver("PAY_SUCCESS");
    app.advance(0.51);
    EXPECT_EQ(preferences->getString("crystal"), "15");
    EXPECT_EQ(toasts().back(), "付款成功");
    EXPECT_EQ(coinSounds(), 0u) << "no coins, no coin sound";
    EXPECT_EQ(rowTags(list), (std::vector<int>{101, 102, 201, 206, 205}));
    EXPECT_EQ(context.session().buyedJson(), json::array());
    app.advance(0.35);
    EXPECT_TRUE(gone.expired());
}

TEST_F(ChargeLayerTest, AFailureSaysSoAfterHalfASecondAndLeavesTheConfirmationOpen) {
    preferences->setString("crystal", "15");
    chargeLayer& list = openList();
    sureLayer& sure = openPack(list, 201);
    app.tap("Button_ok");
    context.notifications().postObserver("PAY_FAIL");
    app.advance(0.49);
    EXPECT_TRUE(toasts().empty());
    app.advance(0.02);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"支付失败"}));
    EXPECT_EQ(coinSounds(), 0u);
    app.advance(1);
    // Compares addresses, so a confirmation that had closed and been replaced by a new one would
    // fail as well.
    EXPECT_EQ(confirmation(list), &sure);
    EXPECT_EQ(preferences->getString("crystal"), "15");
    // Another try can still succeed.
    app.tap("Button_ok");
    context.notifications().postObserver("PAY_SUCCESS");
    app.advance(0.51);
    // 15 and 60 make 75: the pack is credited once, although `Button_ok` was tapped twice.
    EXPECT_EQ(preferences->getString("crystal"), "75");
}

TEST_F(ChargeLayerTest, ClosingDropsOnlyTheConfirmationsOwnHandlersAndItsTimers) {
    NotificationCenter& centre = context.notifications();
    chargeLayer& list = openList();
    openPack(list, 201);
    app.tap("Button_ok");
    // A success is on its way when the player closes the confirmation.
    centre.postObserver("PAY_SUCCESS");
    // Meanwhile another screen has taken over the failure notification.
    LifetimeToken other;
    int otherFailures = 0;
    // Closing the confirmation must leave this handler alone, as it no longer belongs to the
    // confirmation. The count of 1 below shows that it is still called.
    centre.addObserver("PAY_FAIL", other.watch(),
                       [&otherFailures](const NotificationParam&) { ++otherFailures; });
    // The list and the confirmation each have a "Button_close", hence the index. The tap comes
    // before the half second is over, so the credit is still waiting when the screen goes.
    app.tap("Button_close", 1);  // the confirmation's, above the list's
    app.advance(1);
    EXPECT_EQ(confirmation(list), nullptr);
    EXPECT_FALSE(centre.hasObserver("PAY_SUCCESS"));
    ASSERT_TRUE(centre.hasObserver("PAY_FAIL"));
    centre.postObserver("PAY_FAIL");
    EXPECT_EQ(otherFailures, 1);
    // The success was heard: its coins are the player's, though the screen went first.
    EXPECT_EQ(preferences->getString("crystal"), "60");
    EXPECT_EQ(rowTags(list).size(), 5u);
}

TEST_F(ChargeLayerTest, APaymentThatSucceedsAfterItsConfirmationClosedStillCredits) {
    NotificationCenter& centre = context.notifications();
    preferences->setString("crystal", "15");
    chargeLayer& list = openList();
    openPack(list, 101);
    app.tap("Button_ok");
    // Closing after `Button_ok` leaves a purchase whose result is still to come and no
    // confirmation to receive it.
    app.tap("Button_close", 1);
    app.advance(1);
    app.tap("Button_close");  // the list's too
    app.advance(1);
    EXPECT_TRUE(lists().empty());
    // Drops the CASH_ITEM_ON_TOUCH of the tap above, so that only what the late result causes is
    // compared.
    posts.clear();
    // The player is long gone when the payment app reports back.
    centre.postObserver("PAY_SUCCESS");
    // The clock is not advanced after the post: without a confirmation the credit comes at once,
    // 15 and 30 making 45.
    EXPECT_EQ(preferences->getString("crystal"), "45");
    EXPECT_EQ(posts, (std::vector<std::string>{"REFRESH_USER_CRYSTAL", "REFRESH_ROOM_CRYSTAL",
                                               "NEED_REFRESH_DETAIL_SCORE"}));
    EXPECT_EQ(toasts().back(), "付款成功");
    EXPECT_EQ(context.session().buyedJson(), json::array({101}));
    EXPECT_EQ(rowTags(openList()), (std::vector<int>{102, 201, 206, 205}));
    // Once: a second result finds nobody.
    EXPECT_FALSE(centre.hasObserver("PAY_SUCCESS"));
    // The first result used up the purchase. Were it still waiting, this post would raise the
    // balance to 75.
    centre.postObserver("PAY_SUCCESS");
    EXPECT_EQ(preferences->getString("crystal"), "45");
}

TEST_F(ChargeLayerTest, ALateFailureOrAnotherScreensPaymentCreditsNothing) {
    NotificationCenter& centre = context.notifications();
    preferences->setString("crystal", "15");
    // Both rounds leave a purchase of pack 201 waiting behind a closed confirmation. The first
    // ends it with a failure, the second lets another handler take over the success notification,
    // and the balance must stay at 15 either way.
    for (bool takenOver : {false, true}) {
        SCOPED_TRACE(takenOver);
        chargeLayer& list = openList();
        openPack(list, 201);
        app.tap("Button_ok");
        app.tap("Button_close", 1);
        app.advance(1);
        LifetimeToken other;
        int theirs = 0;
        if (takenOver) {
            // The shipping form starts its own payment: the result is its.
            centre.addObserver("PAY_SUCCESS", other.watch(),
                               [&theirs](const NotificationParam&) { ++theirs; });
            // The new handler gets the result in place of the waiting purchase: it is called once
            // and no coins are added.
            centre.postObserver("PAY_SUCCESS");
            EXPECT_EQ(theirs, 1);
        } else {
            // A failure ends the wait for a success too, so the success posted afterwards finds no
            // handler and credits nothing.
            centre.postObserver("PAY_FAIL");
            EXPECT_FALSE(centre.hasObserver("PAY_SUCCESS"));
            centre.postObserver("PAY_SUCCESS");
        }
        EXPECT_EQ(preferences->getString("crystal"), "15");
        app.scene().removeAllChildren();
    }
}

TEST_F(ChargeLayerTest, TheHalfPricePackShowsTheChargedPriceAndNoStruckPrice) {
    chargeLayer& list = openList();
    // Index 3 is pack 206 in the catalogue's order.
    EXPECT_EQ(seekWidgetByName<Text>(*seekWidgetByName<ListView>(list, "ListView_1")->items()[3],
                                     "Text_money")
                  ->string(),
              "¥20");
    sureLayer& sure = openPack(list, 206);
    EXPECT_EQ(seekWidgetByName<Text>(sure, "Text_money")->string(), "¥20");
    EXPECT_FALSE(seekWidgetByName<Text>(sure, "Front_money")->isVisible());
    EXPECT_FALSE(seekWidgetByName<Panel>(sure, "linePanel")->isVisible());
    app.tap("Button_ok");
    ASSERT_EQ(params.size(), 1u);
    // The posted pack carries the same 20 that the list and the confirmation show, so the player
    // is asked to pay the price on the screen.
    EXPECT_EQ(json::parse(params[0])["cash_item_price"], 20.0);

    // Any other pack shows its one price.
    app.tap("Button_close", 1);
    // The old confirmation has to be gone before the next opens, because `openPack` returns the
    // first one it finds in the list.
    app.advance(0.35);
    sureLayer& plain = openPack(list, 201);
    EXPECT_EQ(seekWidgetByName<Text>(plain, "Text_money")->string(), "¥6");
    EXPECT_FALSE(seekWidgetByName<Text>(plain, "Front_money")->isVisible());
    EXPECT_FALSE(seekWidgetByName<Panel>(plain, "linePanel")->isVisible());
}

TEST_F(ChargeLayerTest, OnlyAlipayIsOfferedAndTheTitleSitsLowerOffAndroid) {
    // The title's height is read from a freshly loaded layout, so moving it in the layout does not
    // break the test; only the shift of 10 is fixed here.
    const float layoutTitleY =
        seekWidgetByName<Text>(context.loadLayout("sureLayer"), "Text_1")->position().y;
    for (TargetPlatform platform : {TargetPlatform::android, TargetPlatform::ios}) {
        SCOPED_TRACE(platform == TargetPlatform::android ? "android" : "ios");
        // Set before the confirmation is created, because the title is already in its place when
        // `create` returns; no time passes before it is checked.
        context.session().setTargetPlatform(platform);
        auto sure = sureLayer::create(context, catalogue()[2]);
        EXPECT_FLOAT_EQ(seekWidgetByName<Text>(sure, "Text_1")->position().y,
                        layoutTitleY - (platform == TargetPlatform::android ? 0 : 10));
        auto wx = seekWidgetByName<Widget>(sure, "Image_wx");
        // Hidden and untouchable are checked separately, since either could be lost without the
        // other.
        EXPECT_FALSE(wx->isVisible());
        EXPECT_FALSE(wx->isTouchEnabled());
        EXPECT_FLOAT_EQ(seekWidgetByName<Widget>(sure, "Image_zfb")->position().y, 500);
        EXPECT_FLOAT_EQ(seekWidgetByName<Widget>(sure, "Button_ok")->position().y, 407);
        EXPECT_TRUE(seekWidgetByName<Widget>(sure, "Image_zfbselect")->isVisible());
        EXPECT_FALSE(seekWidgetByName<Widget>(sure, "Image_wxselect")->isVisible());
        EXPECT_EQ(sure->payType(), "alipay");
    }
}

TEST_F(ChargeLayerTest, TheListClosesByItsButtonAndEachNotificationOpensANewOne) {
    // The second post must not reuse or replace the list that is already open, so two stand in the
    // scene.
    openList();
    openList();
    EXPECT_EQ(lists().size(), 2u);
    app.tap("Button_close");  // the one on top
    app.advance(0.35);
    EXPECT_EQ(lists().size(), 1u);
}

// Shots kept for people to look at: the shop, and the half-price confirmation over it.
TEST_F(ChargeLayerTest, TheScreensLookLikeTheDesign) {
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "Charge";
    std::filesystem::create_directories(folder);
    auto renderer = Renderer::createHeadless({750, 1334});
    int lobbyTaps = 0;
    auto backdrop = makeTapCountingScreen("lobbyStandIn", &lobbyTaps);
    // A pale colour behind the shop, so that the pixel test below can tell the page from a drawn
    // row.
    backdrop->setBackgroundColor({255, 244, 230});
    app.scene().addChild(backdrop, 0);
    chargeLayer& list = openList();
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "charge.png").string());
    // Reads back the frame that was just drawn and saved, before the confirmation covers the list.
    TexturePtr frame = renderer->readFrame();
    // The first row's pink first-charge background, left of its texts.
    const Color4B first = frame->pixelAt(354, 594);
    // The bounds are loose on purpose of allowing for small changes in drawing, yet they exclude
    // the backdrop: its red of 255 would pass, but its green of 244 is far above 160.
    EXPECT_GT(first.r, 200);
    EXPECT_LT(first.g, 160);

    // The second picture is only saved; no pixel of it is compared.
    openPack(list, 206);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "sure.png").string());
}

}  // namespace
}  // namespace pelora::test
