/*
 * Tests the invitation page from its pure rules up to the full exchange with the server. A code
 * goes from the native text input into the field, through the local checks, out as
 * changeDiscountCode.json, and back as a credit to the balance stored under "crystal" or as
 * toasts. The page tests share a starting balance of 100 and the own id 10001, which the checks
 * compare with. They also pin down what happens at awkward moments, such as two requests at once,
 * a reply after the page has gone, or another screen taking over the text input.
 */
#include "src/app/views/DollUser/InvFriend/InvFriendLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/CodeRules.h"
#include "src/app/views/DollUser/InvFriend/InvFriendRules.h"
#include "tests/app/views/DollUser/CodesApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;
using Toasts = std::vector<std::string>;

// The empty check comes before the own-id check: with both texts empty the two are equal, yet the
// answer is the empty-code message. Spaces aren't trimmed, so " 10001" differs from "10001" and
// may be sent. Without a known own id, a non-empty code passes.
TEST(InvFriendRulesTest, AnEmptyCodeAndTheOwnIdAreRefusedAsTheyStand) {
    struct Case {
        const char* code;
        const char* ownId;
        const char* problem;  // null: the code may be sent
    };
    const Case cases[] = {
        {"", "10001", "邀请码不能为空哟"},
        {"", "", "邀请码不能为空哟"},
        {"10001", "10001", "不能邀请自己哟"},
        {" 10001", "10001", nullptr},
        {"10001 ", "10001", nullptr},
        {"10002", "10001", nullptr},
        {"10001", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.code + "' by '" + c.ownId + "'");
        const auto problem = invfriend::redeemProblem(c.code, c.ownId);
        // The expected text is wrapped in std::string so that the contents are compared; a null
        // entry asks for no problem at all.
        if (c.problem)
            EXPECT_EQ(problem, std::string(c.problem));
        else
            EXPECT_EQ(problem, std::nullopt);
    }
}

// The stored text has to be a whole number to count: "12.5" adds as 0 and not as 12, giving 60.
// Negative balances do count, so -20 and 60 make 40. A sum beyond the int64_t range stops at its
// maximum: 9223372036854775800 + 60 would pass it by 53.
TEST(CodeRulesTest, ACreditAddsToTheStoredTextWithNothingReadableCountingAs0) {
    struct Case {
        const char* stored;
        int64_t coins;
        std::string balance;
    };
    const Case cases[] = {
        {"100", 60, "160"},
        {"", 60, "60"},
        {"0", 30, "30"},
        {"abc", 60, "60"},
        {"12.5", 60, "60"},
        {"-20", 60, "40"},
        {"100", 0, "100"},
        {"9223372036854775800", 60, std::to_string(std::numeric_limits<int64_t>::max())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(codes::creditedBalance(c.stored, c.coins), c.balance);
    }
}

// Transport errors arrive as plain words, so text that isn't JSON has to give no value. So do a
// missing, empty or numeric resultView and a reply that is an array.
TEST(CodeRulesTest, OnlyAReplyWithAMessageHasAResultView) {
    EXPECT_EQ(codes::resultViewOf(R"({"success":false,"resultView":"已经填写过邀请码"})"),
              "已经填写过邀请码");
    for (const char* failure :
         {"network error", "network no response", R"({"success":false,"resultDesc":"x"})",
          R"({"resultView":""})", R"({"resultView":12})", R"(["resultView"])"})
        EXPECT_EQ(codes::resultViewOf(failure), std::nullopt) << failure;
}

class InvFriendLayerTest : public ::testing::Test, protected CodesApp {
  protected:
    InvFriendLayerTest() {
        preferences->setString("crystal", "100");
        // The share card is another group's screen; a stand-in of the same type name shows
        // where and how this page puts it.
        context.screens().add("CaptureLayer", [this](AppContext&) {
            ++capturesMade;
            auto card = Node::create();
            card->setName("CaptureLayer");
            card->setContentSize(context.director().winSize());
            return card;
        });
    }

    InvFriendLayer& open() { return openBy<InvFriendLayer>("INVITE_FRIEND"); }
    // What the field displays, which is the prompt while no code is shown. It can differ from
    // enteredCode(), which holds the code itself.
    std::string field(InvFriendLayer& screen) {
        return seekWidgetByName<Text>(screen, "iput_code")->string();
    }
    // The tap comes first because it opens the text request; type() then delivers the text as the
    // KIVO_SEND_TEXT notification.
    void enter(const std::string& code) {
        tap("iput_code");
        type(code);
    }
    // Cuts the code out of each request body as raw text, so leading spaces survive. The value
    // runs from behind the field name to the last quote in the body, which only works while the
    // code is the last quoted value. In {'discountCode':'20002'} the field starts at 1 and is 16
    // long, the value starts at 17 and the last quote is at 22, which leaves 5 characters.
    std::vector<std::string> sentCodes() const {
        std::vector<std::string> out;
        for (const std::string& body : requestBodies("changeDiscountCode.json")) {
            const std::string field = "'discountCode':'";
            const size_t at = body.find(field);
            out.push_back(
                at == std::string::npos
                    ? "(none)"
                    : body.substr(at + field.size(), body.rfind("'") - at - field.size()));
        }
        return out;
    }

    int capturesMade = 0;
};

TEST_F(InvFriendLayerTest, TheManagerOpensItAtOnceAboveTheSceneShowingTheOwnCode) {
    InvFriendLayer& screen = open();
    EXPECT_EQ(screen.localZOrder(), 10);
    EXPECT_EQ(screen.position(), Vec2(0, 0));  // no entrance movement
    // This is the same id that the redeem check refuses as the user's own.
    EXPECT_EQ(seekWidgetByName<Text>(screen, "Iv_code")->string(), "10001");
    EXPECT_EQ(field(screen), "请输入邀请码");
    EXPECT_FALSE(busy());

    const MainDataManager& theme = context.mainDataManager();
    EXPECT_EQ(seekWidgetByName<Text>(screen, "Iv_code")->textColor(),
              theme.colorFromViewInfo("numTextColor", "InvFriendLayer"));
    EXPECT_EQ(seekWidgetByName<Text>(screen, "Text_5")->textColor(),
              theme.colorFromViewInfo("contentTextColor", "InvFriendLayer"));
    EXPECT_EQ(seekWidgetByName<Button>(screen, "Share_btn_0")->titleColor(),
              theme.colorFromViewInfo("buttonTextColor", "InvFriendLayer"));
    shot("InvFriend", "invitation.png");
}

// Two refusals come first, one for no code and one for the own id, and neither may reach the
// server or turn on the busy indicator. The third code has a leading space, so it passes the check
// and must go out with that space.
TEST_F(InvFriendLayerTest, TheRedeemChecksRefuseBeforeAnythingIsSentAndSendTheCodeAsTyped) {
    InvFriendLayer& screen = open();
    tap("Share_btn_0");
    EXPECT_EQ(toasts(), (Toasts{"邀请码不能为空哟"}));

    enter("10001");
    EXPECT_EQ(field(screen), "10001");
    tap("Share_btn_0");
    EXPECT_EQ(toasts(), (Toasts{"邀请码不能为空哟", "不能邀请自己哟"}));
    EXPECT_TRUE(sentCodes().empty());
    EXPECT_FALSE(busy());

    enter(" 10001");
    tap("Share_btn_0");
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{" 10001"}));
    // Still the two earlier refusals: the code that was sent adds no toast of its own.
    EXPECT_EQ(toasts().size(), 2u);
}

TEST_F(InvFriendLayerTest, TypingACodeAsksWithItsTitleAndLimitAndSendsNothing) {
    InvFriendLayer& screen = open();
    tap("iput_code");
    EXPECT_EQ(analytics("GetInvite"), 1u);
    const auto asked = native.callsTo("SHOW_KIVO_TEXT_VIEW");
    ASSERT_EQ(asked.size(), 1u);
    // Parsed before comparing, so the order of the keys in the native call doesn't matter.
    EXPECT_EQ(json::parse(asked[0].param),
              (json{{"textLimitCount", 20}, {"titleText", "请输入邀请码"}}));
    type("20002");
    // The page answers the received text with one call back to the native side.
    EXPECT_EQ(native.callsTo("KIVO_SEND_TEXT_FINISHED").size(), 1u);
    EXPECT_EQ(field(screen), "20002");
    EXPECT_EQ(screen.enteredCode(), "20002");
    EXPECT_TRUE(http.requests().empty());
    EXPECT_FALSE(busy());  // nothing is on its way yet

    // The frame around the text is part of the field.
    tap("inputBg");
    EXPECT_EQ(native.callsTo("SHOW_KIVO_TEXT_VIEW").size(), 2u);
    EXPECT_EQ(analytics("GetInvite"), 2u);
}

// Follows one code through two redeems. The first is accepted and raises 100 to 160; the second
// sends the same code again, since success clears only the display, and the server's refusal
// leaves the balance alone.
TEST_F(InvFriendLayerTest, ASuccessCredits60AndAsksAgainWhileASecondRedeemIsRefusedByTheServer) {
    InvFriendLayer& screen = open();
    enter("20002");
    tap("Share_btn_0");
    EXPECT_TRUE(busy());
    EXPECT_TRUE(screen.isBusy());
    // The difference from this angle is taken modulo 360 so that a wrap past a full turn does no
    // harm: from 350 to 80 gives -270 + 360 = 90, and from 10 to 100 gives 450, which is 90 again.
    const float before = app.require("loadingImage").rotation();
    app.advance(0.25);
    // A quarter of a turn in a quarter of a second.
    EXPECT_NEAR(std::fmod(app.require("loadingImage").rotation() - before + 360.0f, 360.0f), 90,
                0.5);

    reply("changeDiscountCode.json", R"({"success":true,"resultView":"操作成功"})");
    EXPECT_EQ(preferences->getString("crystal"), "160");
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 1u);
    EXPECT_EQ(coinSounds(), 1u) << "the coins are heard arriving";
    EXPECT_EQ(toasts(), (Toasts{"兑换成功，您已获得60游戏币"}));
    EXPECT_EQ(traces.of("toast").back()["type"], "SUCCESS");
    EXPECT_EQ(field(screen), "请输入邀请码");
    // The field is back to its prompt while the code is kept, so the next press sends "20002"
    // again instead of complaining about an empty code.
    EXPECT_EQ(screen.enteredCode(), "20002");
    EXPECT_FALSE(busy());

    tap("Share_btn_0");
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{"20002", "20002"}));
    EXPECT_TRUE(busy());
    reply(
        "changeDiscountCode.json",
        R"({"success":false,"resultDesc":"discount code used","resultView":"您已经填写过邀请码了"})");
    // The list holds the success toast of the first round, then the refusal's resultDesc and
    // resultView.
    EXPECT_EQ(toasts(),
              (Toasts{"兑换成功，您已获得60游戏币", "discount code used", "您已经填写过邀请码了"}));
    EXPECT_EQ(preferences->getString("crystal"), "160");
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 1u);
    EXPECT_EQ(coinSounds(), 1u) << "a refusal brings no coins";
    EXPECT_FALSE(busy());
}

// Whatever comes back, the indicator has to stop, the balance stays at 100, and the typed code
// remains in the field for another try. No answer and a 500 give the same toast, while an empty
// 204 has its own.
TEST_F(InvFriendLayerTest, TheBusyIndicatorGoesOnEveryOutcome) {
    struct Case {
        const char* name;
        long status;  // 0: no reply at all
        const char* body;
        Toasts toasts;
    };
    const Case cases[] = {
        {"refused",
         200,
         R"({"success":false,"resultDesc":"bad","resultView":"邀请码不存在"})",
         {"bad", "邀请码不存在"}},
        {"no answer", 0, "", {"网络出错啦~"}},
        {"empty answer", 204, "", {"网络无应答"}},
        {"server error", 500, "oops", {"网络出错啦~"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the case before has traced, so the toasts compared below belong to this case
        // alone.
        traces.lines.clear();
        InvFriendLayer& screen = open();
        enter("20002");
        tap("Share_btn_0");
        ASSERT_TRUE(busy());
        // Status 0 isn't a real reply, so this case goes through fail() and the others through
        // reply().
        if (c.status == 0)
            fail("changeDiscountCode.json");
        else
            reply("changeDiscountCode.json", c.body, c.status);
        EXPECT_EQ(toasts(), c.toasts);
        EXPECT_FALSE(busy());
        EXPECT_FALSE(screen.isBusy());
        EXPECT_EQ(preferences->getString("crystal"), "100");
        EXPECT_EQ(field(screen), "20002");
        screen.removeFromParent();
    }
}

// The second press isn't blocked while the first is pending, so the page has to keep track of how
// many are open. A plain on/off flag would go out with the first reply. Only the accepted one
// pays: 100 + 60 = 160.
TEST_F(InvFriendLayerTest, TwoRedeemsOnTheirWayKeepItTurningUntilBothAreAnswered) {
    open();
    enter("20002");
    tap("Share_btn_0");
    tap("Share_btn_0");
    reply("changeDiscountCode.json", R"({"success":true})");
    EXPECT_TRUE(busy());
    reply("changeDiscountCode.json", R"({"success":false,"resultView":"已经填写过了"})");
    EXPECT_FALSE(busy());
    EXPECT_EQ(preferences->getString("crystal"), "160");
}

TEST_F(InvFriendLayerTest, TheShareCardSlidesInFromTheRightAboveThePage) {
    InvFriendLayer& screen = open();
    app.tap("Share_btn");
    ASSERT_EQ(capturesMade, 1);
    Node& card = app.require("CaptureLayer");
    EXPECT_EQ(card.parent(), &screen);
    EXPECT_EQ(card.localZOrder(), 1000);
    EXPECT_EQ(analytics("ShareInviteCode"), 1u);
    EXPECT_FLOAT_EQ(card.position().x, 750);  // one window to the right
    app.advance(0.3);
    EXPECT_FLOAT_EQ(card.position().x, 0);

    // One card at a time; once it has gone, the button makes a new one.
    screen.share();
    // The call made while a card is up neither creates another nor logs an event: after three
    // calls the totals below are two cards and two analytics entries.
    EXPECT_EQ(capturesMade, 1);
    card.removeFromParent();
    tap("Share_btn");
    EXPECT_EQ(capturesMade, 2);
    EXPECT_EQ(analytics("ShareInviteCode"), 2u);
}

// First the page leaves and must give up its text handler; then a second page leaves after another
// screen has registered for the same notification, and that screen must go on hearing it.
TEST_F(InvFriendLayerTest, BackLeavesDownwardsOnceAndTheTextHandlerGoesWithThePage) {
    InvFriendLayer& screen = open();
    // Keeps the page alive after it leaves the scene, so its parent can still be read. It also
    // means the handler has to be withdrawn on leaving, as it can't lapse through the page being
    // destroyed.
    auto keep = screen.self();
    tap("iput_code");
    tap("backBtn");
    app.advance(0.1);
    EXPECT_LT(screen.position().y, 0);
    EXPECT_FLOAT_EQ(screen.position().x, 0);
    screen.close();  // a second tap while it leaves
    app.advance(0.25);
    EXPECT_EQ(screen.parent(), nullptr);
    EXPECT_EQ(app.countVisible("InvFriendLayer"), 0u);

    type("20002");
    EXPECT_TRUE(native.callsTo("KIVO_SEND_TEXT_FINISHED").empty());

    // A handler another screen took over stays that screen's.
    InvFriendLayer& second = open();
    tap("iput_code");
    int heard = 0;
    auto other = Node::create();
    // The observer belongs to the node made above and is registered after the page's own tap, so
    // removing the page must not take it along.
    context.notifications().addObserver("KIVO_SEND_TEXT", std::weak_ptr<const void>(other),
                                        [&heard](const NotificationParam&) { ++heard; });
    second.removeFromParent();
    type("x");
    EXPECT_EQ(heard, 1);
}

// The credit may not depend on the page. Its weak pointer has to be expired before the reply is
// sent, which proves that something else carries the request to its end.
TEST_F(InvFriendLayerTest, AReplyAfterThePageHasGoneStillCreditsTheBalance) {
    std::weak_ptr<Node> screen = open().self();
    enter("20002");
    tap("Share_btn_0");
    tap("backBtn");
    app.advance(0.4);
    ASSERT_TRUE(screen.expired());
    reply("changeDiscountCode.json", R"({"success":true})");
    EXPECT_EQ(preferences->getString("crystal"), "160");
    EXPECT_EQ(posts("REFRESH_USER_CRYSTAL").size(), 1u);
    EXPECT_EQ(toasts(), (Toasts{"兑换成功，您已获得60游戏币"}));
    EXPECT_EQ(app.findVisible("CodeRequest"), nullptr);  // the request has taken itself away
}

TEST_F(InvFriendLayerTest, ItLooksRightWhileARedemptionIsOnItsWay) {
    open();
    enter("20002");
    tap("Share_btn_0");
    // Lets the indicator turn for a moment so that the picture shows it in motion.
    app.advance(0.3);
    shot("InvFriend", "invitation-busy.png");
    EXPECT_TRUE(busy());
}

}  // namespace
}  // namespace pelora::test
