/*
 * Checks how a code reply is read into coins and a message, then follows a code through the real
 * page: typed through the native text view, sent by the button, and answered with a grant, a
 * refusal or a network failure. A grant raises the stored balance, posts a refresh and is told in
 * a dialog while the page is open, or in a toast once it is gone. Typing alone sends nothing.
 */
#include "src/app/views/DollUser/PromCode/PromCodeLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/Confirm/ConfirmLayer.h"
#include "src/app/views/DollUser/PromCode/PromCodeRules.h"
#include "tests/app/views/DollUser/CodesApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;
using Toasts = std::vector<std::string>;

TEST(PromCodeRulesTest, TheGrantIsTheRepliesWholeCoinsAndItsMessage) {
    struct Case {
        const char* reply;
        int64_t coins;
        const char* text;
    };
    // Only whole amounts count: 30, "30" and 30.0 all give 30, while 2.5, "3x" and an amount too
    // large for the 64-bit coin count, such as 1e300, give 0. A bad amount does not discard the
    // message. A message that is a number is not turned into text.
    const Case cases[] = {
        {R"({"success":true,"sumValue":30,"text":"恭喜获得30游戏币"})", 30, "恭喜获得30游戏币"},
        {R"({"success":true,"sumValue":"30","text":"t"})", 30, "t"},
        {R"({"success":true,"sumValue":30.0,"text":"t"})", 30, "t"},
        {R"({"success":true,"sumValue":2.5,"text":"t"})", 0, "t"},
        {R"({"success":true,"sumValue":"3x","text":"t"})", 0, "t"},
        {R"({"success":true,"sumValue":"","text":"t"})", 0, "t"},
        {R"({"success":true,"sumValue":null,"text":"t"})", 0, "t"},
        {R"({"success":true,"sumValue":1e300,"text":"t"})", 0, "t"},
        {R"({"success":true,"text":"t"})", 0, "t"},
        // Without its own message the dialog says what the server said.
        {R"({"success":true,"sumValue":5,"resultView":"操作成功"})", 5, "操作成功"},
        {R"({"success":true,"sumValue":5,"text":"","resultView":"操作成功"})", 5, "操作成功"},
        {R"({"success":true,"sumValue":5,"text":7})", 5, ""},
        {"not json", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const promcode::Grant grant = promcode::grantOf(c.reply);
        EXPECT_EQ(grant.coins, c.coins);
        EXPECT_EQ(grant.text, c.text);
    }
}

class PromCodeLayerTest : public ::testing::Test, protected CodesApp {
  protected:
    // A starting balance of 100 makes a grant of 30 show as 130, and an untouched balance show as
    // 100.
    PromCodeLayerTest() { preferences->setString("crystal", "100"); }

    PromCodeLayer& open() { return openBy<PromCodeLayer>("OPEN_PROM_CODE"); }
    std::string field(PromCodeLayer& screen) {
        return seekWidgetByName<Text>(screen, "iput_code")->string();
    }
    void enter(const std::string& code) {
        tap("iput_code");
        type(code);
    }
    // Looks only at the page's direct children and returns null when no dialog is open, so tests
    // can check for its absence too.
    ConfirmLayer* dialog(PromCodeLayer& screen) {
        for (const auto& child : screen.children()) {
            if (auto* found = dynamic_cast<ConfirmLayer*>(child.get()))
                return found;
        }
        return nullptr;
    }
    static constexpr const char* kGranted =
        R"({"success":true,"resultView":"操作成功","sumValue":30,"text":"恭喜获得30游戏币"})";
    static constexpr const char* kRefused =
        R"({"success":false,"resultDesc":"code used","resultView":"您已经领取过这个福利码了"})";
};

TEST_F(PromCodeLayerTest, TheManagerOpensItAtOnceAndTypingSendsNothing) {
    PromCodeLayer& screen = open();
    EXPECT_EQ(screen.localZOrder(), 10);
    EXPECT_EQ(screen.position(), Vec2(0, 0));  // no entrance movement
    // The expected colours are read from the theme data under this page's name, so a changed theme
    // does not break the test.
    const MainDataManager& theme = context.mainDataManager();
    EXPECT_EQ(seekWidgetByName<Text>(screen, "iput_code")->textColor(),
              theme.colorFromViewInfo("inputTextColor", "PromCodeLayer"));
    EXPECT_EQ(seekWidgetByName<Text>(screen, "Text_5")->textColor(),
              theme.colorFromViewInfo("contentTextColor", "PromCodeLayer"));
    EXPECT_EQ(seekWidgetByName<Button>(screen, "Share_btn")->titleColor(),
              theme.colorFromViewInfo("buttonTextColor", "PromCodeLayer"));

    tap("iput_code");
    const auto asked = native.callsTo("SHOW_KIVO_TEXT_VIEW");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0].param),
              (json{{"textLimitCount", 20}, {"titleText", "请输入福利码"}}));
    type("PELORA2027");
    EXPECT_EQ(field(screen), "PELORA2027");
    EXPECT_EQ(screen.enteredCode(), "PELORA2027");
    EXPECT_EQ(native.callsTo("KIVO_SEND_TEXT_FINISHED").size(), 1u);
    EXPECT_TRUE(http.requests().empty());
    shot("PromCode", "welfare.png");
}

TEST_F(PromCodeLayerTest, AnEmptyCodeIsSentAndTheRefusalShown) {
    open();
    tap("Share_btn");
    const auto bodies = requestBodies("changePromCode.json");
    ASSERT_EQ(bodies.size(), 1u);
    // The page does not refuse an empty code itself; it sends the code and leaves the answer to
    // the server.
    EXPECT_NE(bodies[0].find("'discountCode':''"), std::string::npos) << bodies[0];
    reply("changePromCode.json",
          R"({"success":false,"resultDesc":"no code","resultView":"请输入福利码"})");
    // A refusal produces two toasts, resultDesc first and resultView after it.
    EXPECT_EQ(toasts(), (Toasts{"no code", "请输入福利码"}));
    EXPECT_EQ(preferences->getString("crystal"), "100");
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 0u);
    EXPECT_EQ(coinSounds(), 0u);
}

TEST_F(PromCodeLayerTest, AGrantIsCreditedAndToldInTheDialogAndTheSameCodeAgainIsRefused) {
    PromCodeLayer& screen = open();
    enter("PELORA2027");
    tap("Share_btn");
    reply("changePromCode.json", kGranted);
    EXPECT_EQ(preferences->getString("crystal"), "130");
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 1u);
    EXPECT_EQ(coinSounds(), 1u) << "the coins are heard arriving";
    EXPECT_TRUE(toasts().empty());
    ConfirmLayer* shown = dialog(screen);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(seekWidgetByName<Text>(*shown, "name")->string(), "恭喜获得30游戏币");
    // The field goes back to its placeholder, but the entered code is kept. That is why pressing
    // the button again, with nothing typed, sends the same body as before.
    EXPECT_EQ(field(screen), "请输入邀请码");
    EXPECT_EQ(screen.enteredCode(), "PELORA2027");
    app.advance(0.35);
    shot("PromCode", "welfare-granted.png");

    tap("GetButton");
    app.advance(0.35);
    EXPECT_EQ(dialog(screen), nullptr);
    // Confirming closes the dialog alone; the page must remain for the second attempt.
    EXPECT_NE(screen.parent(), nullptr);

    tap("Share_btn");
    const auto bodies = requestBodies("changePromCode.json");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], bodies[0]);
    EXPECT_NE(bodies[1].find("'discountCode':'PELORA2027'"), std::string::npos);
    reply("changePromCode.json", kRefused);
    EXPECT_EQ(toasts(), (Toasts{"code used", "您已经领取过这个福利码了"}));
    EXPECT_EQ(preferences->getString("crystal"), "130");
    // The balance still stands at 130 and no dialog opens, so a refused repeat neither credits nor
    // announces anything.
    EXPECT_EQ(dialog(screen), nullptr);
    EXPECT_EQ(coinSounds(), 1u) << "a refusal brings no coins";
}

TEST_F(PromCodeLayerTest, ANetworkFailureShowsOnlyTheRequestLayersToast) {
    open();
    enter("PELORA2027");
    tap("Share_btn");
    // The page adds no message of its own to the network one, so exactly one toast is expected.
    fail("changePromCode.json");
    EXPECT_EQ(toasts(), (Toasts{"网络出错啦~"}));
    EXPECT_EQ(preferences->getString("crystal"), "100");
}

TEST_F(PromCodeLayerTest, BackLeavesToTheRightAndTheHandlerGoesWithThePage) {
    PromCodeLayer& screen = open();
    // Holding the node keeps the reference usable after the page has left the scene.
    auto keep = screen.self();
    // Registers the text handler, so the late delivery at the end would be acknowledged if closing
    // had left it behind.
    tap("iput_code");
    tap("backBtn");
    // Caught part of the way through the slide, the page has moved along x only; 0.35 seconds in
    // all complete the exit.
    app.advance(0.1);
    EXPECT_GT(screen.position().x, 0);
    EXPECT_FLOAT_EQ(screen.position().y, 0);
    app.advance(0.25);
    EXPECT_EQ(screen.parent(), nullptr);
    type("late");
    EXPECT_TRUE(native.callsTo("KIVO_SEND_TEXT_FINISHED").empty());
}

TEST_F(PromCodeLayerTest, AGrantAfterThePageHasGoneIsCreditedAndToldInAToast) {
    // A weak pointer does not prolong the page's life, so its expiry below proves the page was
    // destroyed before the reply came. The credit therefore cannot depend on the page, and with no
    // page to hold a dialog the message goes to a toast.
    std::weak_ptr<Node> screen = open().self();
    enter("PELORA2027");
    tap("Share_btn");
    tap("backBtn");
    app.advance(0.4);
    ASSERT_TRUE(screen.expired());
    reply("changePromCode.json", kGranted);
    EXPECT_EQ(preferences->getString("crystal"), "130");
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 1u);
    EXPECT_EQ(toasts(), (Toasts{"恭喜获得30游戏币"}));
    EXPECT_EQ(app.findVisible("ConfirmLayer"), nullptr);
}

}  // namespace
}  // namespace pelora::test
