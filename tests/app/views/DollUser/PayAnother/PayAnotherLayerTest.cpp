/*
 * Checks the rules that build the shared address and read an order from a reply, then drives the
 * real screen from a chosen or typed line, through the share panel, to the native share command.
 * The fixture opens the screen by posting a notification, tests tap widgets by name, and server
 * replies are fed in by request index, so a test decides when and in what order they arrive.
 * Slides progress only as a test advances the app's clock, which is why most checks on the share
 * panel follow an advance.
 */
#include "src/app/views/DollUser/PayAnother/PayAnotherLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/Renderer.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "src/app/views/DollUser/PayAnother/PayAnotherRules.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {
namespace {

using nlohmann::json;

constexpr const char* kHost = "http://127.0.0.1:8080";

// Both ids are percent-encoded before they join the query. An order of "1&userId=2" becomes
// "1%26userId%3D2", so it stays one value and cannot add a second userId.
TEST(PayAnotherRulesTest, TheAddressCarriesTheIdsSoNoValueCanChangeIt) {
    struct Case {
        const char* host;
        const char* userId;
        const char* order;
        const char* url;
    };
    // The second host ends in a slash, yet its address must come out with a single slash like the
    // others. Empty ids keep their keys with nothing after the equals sign.
    const Case cases[] = {
        {kHost, "U1001", "PO20240101x9",
         "/online_zww_api/payOther?userId=U1001&payOrder=PO20240101x9"},
        {"http://127.0.0.1:8080/", "1001", "77",
         "/online_zww_api/payOther?userId=1001&payOrder=77"},
        {kHost, "a b&c", "1&userId=2",
         "/online_zww_api/payOther?userId=a%20b%26c&payOrder=1%26userId%3D2"},
        {kHost, "id#1", "x/../y?", "/online_zww_api/payOther?userId=id%231&payOrder=x%2F..%2Fy%3F"},
        {kHost, "", "", "/online_zww_api/payOther?userId=&payOrder="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userId);
        EXPECT_EQ(payanother::payOtherUrl(c.host, c.userId, c.order), std::string(kHost) + c.url);
    }
}

TEST(PayAnotherRulesTest, TheOrderIsReadFromTheReply) {
    // An order sent as a number comes back as its digits in text, so 123 and "123" are equally
    // usable.
    EXPECT_EQ(payanother::payOrderOf(R"({"success":true,"payOrder":"PO7"})"), "PO7");
    EXPECT_EQ(payanother::payOrderOf(R"({"success":true,"payOrder":123})"), "123");
    // A missing, empty or null order, text that does not parse and a reply that is not an object
    // all give no order, so a caller has one failure case to handle.
    for (const char* reply : {R"({"success":true})", R"({"payOrder":""})", R"({"payOrder":null})",
                              "not json", R"([1])"})
        EXPECT_EQ(payanother::payOrderOf(reply), std::nullopt) << reply;
}

// The screen as the app opens it: through the layer manager, with scripted server replies
// arriving through the main-thread queue.
class PayAnotherLayerTest : public ::testing::Test, protected AppFixture {
  protected:
    // The share host, user id and screen registry are in place before the manager is built, so a
    // test body can post the opening notification straight away.
    PayAnotherLayerTest() {
        setClientVersion(50);
        context.setMainDataManager(MainDataManager::load(files));
        context.session().setShareHost(kHost);
        preferences->setString("userId", "U1001");
        registerDollUserScreens(context.screens());
        manager = std::make_shared<DollLayerManager>(context);
    }
    // The screens go in the destructor body, while the manager and the fixture's context still
    // exist. Members and bases are destroyed only after it, so a layer can still reach them as it
    // is torn down.
    ~PayAnotherLayerTest() override { app.scene().removeAllChildren(); }

    // Posts the notification, gives the screen 0.6 seconds to arrive and returns the last
    // PayAnotherLayer among the scene's children. With an earlier screen still open, that is the
    // later child. It returns a reference, so finding none throws instead of handing back a null.
    PayAnotherLayer& open() {
        context.notifications().postObserver("PAY_FOR_ANOTHER");
        app.advance(0.6);
        PayAnotherLayer* last = nullptr;
        for (const auto& child : app.scene().children()) {
            if (auto* layer = dynamic_cast<PayAnotherLayer*>(child.get()))
                last = layer;
        }
        if (!last)
            throw std::runtime_error("no PayAnotherLayer opened");
        return *last;
    }
    std::string input(PayAnotherLayer& layer) {
        return seekWidgetByName<Text>(layer, "inputCode")->string();
    }
    // Plays the part of the native text view answering. The text goes to whichever handler is
    // registered for the notification at that moment, not to a named layer.
    void type(const json& delivery) {
        context.notifications().deliverNativeNotification("KIVO_SEND_TEXT", delivery.dump());
    }
    // The "SHARE_SNS" parameters sent, in order.
    std::vector<json> shares() const {
        // Each parameter is a JSON string. Parsing it lets tests compare by value, whatever order
        // the keys were written in.
        std::vector<json> out;
        for (const auto& command : commandsNamed("SHARE_SNS"))
            out.push_back(json::parse(command.param));
        return out;
    }
    // Returns positions in the full request list, not the requests themselves, because replies are
    // addressed by position. Other endpoints are skipped, and back() is the newest order.
    std::vector<size_t> orderRequests() const {
        std::vector<size_t> out;
        for (size_t i = 0; i < http.requests().size(); ++i) {
            if (http.request(i).url.ends_with("/dollPayOther.json"))
                out.push_back(i);
        }
        return out;
    }
    void reply(size_t index, const json& body) { replyAt(index, body.dump()); }
    bool shareShown() { return app.findVisible("sharePanel") != nullptr; }

    std::shared_ptr<DollLayerManager> manager;
};

TEST_F(PayAnotherLayerTest, ElevenBubblesStandAtTheirPlacesSizedToTheirLines) {
    PayAnotherLayer& layer = open();
    auto area = seekWidgetByName<Widget>(layer, "textContentPanel");
    std::vector<Node*> bubbles;
    for (const auto& child : area->children()) {
        if (child->name() == "textPanelCopy")
            bubbles.push_back(child.get());
    }
    // This must stop the test on a mismatch, since the loop below uses the bubble's index to read
    // kReadyLines.
    ASSERT_EQ(bubbles.size(), payanother::kReadyLines.size()) << "the template itself is gone";
    for (size_t i = 0; i < bubbles.size(); ++i) {
        const payanother::ReadyLine& line = payanother::kReadyLines[i];
        SCOPED_TRACE(std::string(line.text));
        auto text = seekWidgetByName<Text>(*bubbles[i], "textText");
        EXPECT_EQ(text->string(), line.text);
        EXPECT_FLOAT_EQ(bubbles[i]->position().x, line.x);
        EXPECT_FLOAT_EQ(bubbles[i]->position().y, line.y);
        const Size bg = seekWidgetByName<Widget>(*bubbles[i], "textBg")->contentSize();
        EXPECT_FLOAT_EQ(bg.width, text->textSize().width + 24);
        EXPECT_FLOAT_EQ(bg.height, 33);
    }
    EXPECT_EQ(input(layer), "请输入邀请理由");
    EXPECT_FALSE(shareShown());
    EXPECT_EQ(app.findVisible("loadingPanel"), nullptr);
}

TEST_F(PayAnotherLayerTest, BubblesAndTypedLinesReplaceEachOther) {
    PayAnotherLayer& layer = open();
    // The second argument picks among widgets of the same name, counting from zero, so this
    // touches the third bubble.
    app.tap("textBg", 2);
    EXPECT_EQ(input(layer), "这里有一次让你献殷勤的机会哦~");
    EXPECT_EQ(layer.requestText(), "这里有一次让你献殷勤的机会哦~");

    app.tap("inputCode");
    // Touching the input asks the native side for text, with the placeholder as its title and a
    // limit of 40. The delivery below must then be acknowledged once with KIVO_SEND_TEXT_FINISHED.
    const auto asked = native.callsTo("SHOW_KIVO_TEXT_VIEW");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0].param),
              (json{{"textLimitCount", 40}, {"titleText", "请输入邀请理由"}}));
    type({{"textContent", "帮我充一下嘛"}});
    EXPECT_EQ(input(layer), "帮我充一下嘛");
    EXPECT_EQ(layer.requestText(), "帮我充一下嘛");
    EXPECT_EQ(native.callsTo("KIVO_SEND_TEXT_FINISHED").size(), 1u);

    // A bubble chosen after typing replaces the typed line, and typing again replaces the bubble,
    // so requestText holds whichever came last.
    app.tap("textBg", 10);
    EXPECT_EQ(layer.requestText(), "给我点钱,满足我的小愿望");
    app.tap("inputCode");
    type({{"textContent", "再来一句"}});
    EXPECT_EQ(layer.requestText(), "再来一句");
}

TEST_F(PayAnotherLayerTest, AnEmptyLineBringsThePlaceholderBackAndIsRefused) {
    PayAnotherLayer& layer = open();
    // The placeholder is on display here but does not count as a line, so sending is refused.
    app.tap("sendButton");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"邀请内容不能为空哟"}));

    app.tap("textBg", 0);
    app.tap("inputCode");
    // An empty delivery clears the line taken from the bubble. Keeping the old one would let the
    // send below succeed.
    type({{"textContent", ""}});
    EXPECT_EQ(input(layer), "请输入邀请理由");
    app.tap("sendButton");
    // Other tests see the panel in place after 0.31 seconds, so its absence after 0.4 shows it was
    // not opened rather than still on its way.
    app.advance(0.4);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"邀请内容不能为空哟", "邀请内容不能为空哟"}));
    EXPECT_FALSE(shareShown());
    EXPECT_TRUE(orderRequests().empty());
}

// Each platform touched orders a page; the first reply shares on the platform chosen last
// and the second finds none left to share on.
TEST_F(PayAnotherLayerTest, TwoPlatformTapsBeforeTheFirstReplyShareOnce) {
    open();
    app.tap("textBg", 0);
    app.tap("sendButton");
    app.advance(0.31);
    ASSERT_TRUE(shareShown());
    EXPECT_FLOAT_EQ(app.require("sharePanel").position().y, 0);
    app.tap("wechatButton");
    EXPECT_NE(app.findVisible("loadingPanel"), nullptr);
    app.tap("qqButton");
    // The first order is still unanswered, yet the second touch sends its own request and replaces
    // WeChat with QQ as the platform to share on.
    ASSERT_EQ(orderRequests().size(), 2u);
    EXPECT_NE(http.request(orderRequests()[0]).body.find("memo"), std::string::npos);

    reply(orderRequests()[0], {{"success", true}, {"payOrder", "PO1"}});
    ASSERT_EQ(shares().size(), 1u);
    EXPECT_EQ(shares()[0]["platform"], "QQ");
    EXPECT_EQ(app.findVisible("loadingPanel"), nullptr);
    app.advance(0.31);
    EXPECT_FALSE(shareShown());

    reply(orderRequests()[1], {{"success", true}, {"payOrder", "PO2"}});
    EXPECT_EQ(shares().size(), 1u);
}

TEST_F(PayAnotherLayerTest, TheSharedAddressIsExact) {
    struct Case {
        const char* userId;
        const char* order;
        const char* query;
    };
    const Case cases[] = {
        {"U1001", "PO20240101x9", "userId=U1001&payOrder=PO20240101x9"},
        {"a b&c", "1&userId=2", "userId=a%20b%26c&payOrder=1%26userId%3D2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userId);
        // The user id is stored before the screen opens, so each case builds its address from its
        // own id.
        preferences->setString("userId", c.userId);
        PayAnotherLayer& layer = open();
        app.tap("textBg", 1);
        layer.send();
        app.advance(0.31);
        app.tap("friendButton");
        // Requests and shares pile up over the cases, so back() picks the ones that belong to this
        // round.
        reply(orderRequests().back(), {{"success", true}, {"payOrder", c.order}});
        ASSERT_FALSE(shares().empty());
        EXPECT_EQ(shares().back(),
                  (json{{"platform", "WechatTimeline"},
                        {"shareTitle", "Pelora"},
                        {"shareContent", "考验咱们感情的时候到了"},
                        {"shareUrl", std::string(kHost) + "/online_zww_api/payOther?" + c.query}}));
        // Removes this round's screen so that the next round's taps by name cannot land on its
        // widgets. The layer reference is not used after this.
        app.scene().removeAllChildren();
    }
}

TEST_F(PayAnotherLayerTest, AFailedOrderSharesNothingAndKeepsThePanelOpen) {
    PayAnotherLayer& layer = open();
    app.tap("textBg", 4);
    layer.send();
    app.advance(0.31);
    app.tap("weiboButton");
    reply(orderRequests().back(), {{"success", false}, {"resultDesc", "下单失败"}});
    // The refusal's own description comes first, followed by the general connection message.
    EXPECT_EQ(toasts(), (std::vector<std::string>{"下单失败", "无法连接服务器"}));
    EXPECT_EQ(app.findVisible("loadingPanel"), nullptr);
    // Closing the panel takes no more than 0.31 seconds elsewhere, so a panel still visible after
    // 0.5 was not on its way out.
    app.advance(0.5);
    EXPECT_TRUE(shareShown());
    EXPECT_TRUE(shares().empty());

    // A reply without an order would share a dead link.
    app.tap("weiboButton");
    reply(orderRequests().back(), {{"success", true}});
    EXPECT_TRUE(shares().empty());
    EXPECT_EQ(toasts().back(), "无法连接服务器");
}

TEST_F(PayAnotherLayerTest, ATouchBesideTheShareButtonsClosesThePanel) {
    PayAnotherLayer& layer = open();
    app.tap("textBg", 0);
    layer.send();
    app.advance(0.31);
    // The touch lands on no platform button, so the panel slides away without an order being
    // requested.
    app.tapAt({375, 1000});
    app.advance(0.31);
    EXPECT_FALSE(shareShown());
    EXPECT_TRUE(orderRequests().empty());
}

TEST_F(PayAnotherLayerTest, ClosingDropsOnlyTheScreensOwnHandlerAndLateReplies) {
    NotificationCenter& centre = context.notifications();
    {
        // The reference lives in this block because the layer may be gone once it has closed.
        PayAnotherLayer& layer = open();
        app.tap("textBg", 0);
        // Touching the input is what registers the text handler; without it the later check that
        // the handler is gone would prove nothing.
        app.tap("inputCode");
        layer.send();
        app.advance(0.31);
        app.tap("qqButton");
        ASSERT_TRUE(centre.hasObserver("KIVO_SEND_TEXT"));
        app.tapAt({375, 1000});  // the share panel goes, the order is still on its way
        app.advance(0.31);
        app.tap("closeBtn");
        app.advance(0.31);
    }
    EXPECT_FALSE(centre.hasObserver("KIVO_SEND_TEXT"));
    reply(orderRequests().back(), {{"success", true}, {"payOrder", "PO9"}});
    EXPECT_TRUE(shares().empty()) << "a reply after the screen closed shares nothing";

    // A later screen's input stays with it when an earlier screen closes.
    PayAnotherLayer& first = open();
    PayAnotherLayer& second = open();
    ASSERT_NE(&first, &second);
    // Both screens listen under the same notification name, and index 1 touches the second one's
    // input. If closing removed the handler by name alone, the first screen would take the second
    // one's with it.
    app.tap("inputCode", 1);
    first.close();
    app.advance(0.31);
    ASSERT_TRUE(centre.hasObserver("KIVO_SEND_TEXT"));
    type({{"textContent", "还在"}});
    EXPECT_EQ(second.requestText(), "还在");
}

// Shots kept for people to look at: the lines, and the share panel open.
TEST_F(PayAnotherLayerTest, TheScreenLooksLikeTheDesign) {
    PayAnotherLayer& layer = open();
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "PayAnother";
    std::filesystem::create_directories(folder);
    auto renderer = Renderer::createHeadless({750, 1334});
    app.tap("textBg", 6);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "lines.png").string());
    TexturePtr frame = renderer->readFrame();
    // The cream page at the top left, under the pink title band.
    const Color4B page = frame->pixelAt(20, 200);
    // Only red and green are held to a lower bound, so small shifts in the page's shade do not
    // fail the test.
    EXPECT_GT(page.r, 240);
    EXPECT_GT(page.g, 230);
    layer.send();
    app.advance(0.31);
    // The order stays unanswered, so the second picture shows the panel while the screen waits.
    app.tap("wechatButton");
    app.frame();
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "share.png").string());
}

}  // namespace
}  // namespace pelora::test
