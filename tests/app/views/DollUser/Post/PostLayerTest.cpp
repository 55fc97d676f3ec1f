/*
 * Opens the shipment screen with a record, answers its detail query and checks what the player
 * then sees: the detail lines inside their card, the courier's web page and the help page. The
 * fixture keeps the open screen and swaps the web view's address opener for one that records
 * addresses, so no real page is loaded. A reply matters beyond the text, because the tracking
 * number it brings is added to the courier address opened afterwards.
 */
#include "src/app/views/DollUser/Post/PostLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Text.h"
#include "platform/ui/WebView.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollUser/Post/PostRules.h"
#include "src/app/views/DollUser/PostQuestion/PostQuestionLayer.h"
#include "tests/app/views/DollUser/UserFormApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

class PostLayerTest : public ::testing::Test, protected UserFormApp {
  protected:
    // setUrlOpener hands back the opener it replaces, which is kept for the destructor. The
    // recording opener returns true to report the address as opened.
    PostLayerTest() {
        previousOpener = WebView::setUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        context.session().setCourierUrl("https://courier.example/m/query");
    }
    // The opener outlives a single test and the recording one captures this fixture, so leaving it
    // installed would have later pages call into a destroyed object.
    ~PostLayerTest() override { WebView::setUrlOpener(std::move(previousOpener)); }

    std::string content() { return seekWidgetByName<Text>(*screen, "Text_content")->string(); }

    WebView::UrlOpener previousOpener;
    std::vector<std::string> opened;
    // Shared ownership keeps the screen alive after it leaves the scene, so tests can still ask
    // for its parent.
    std::shared_ptr<Node> screen;
};

TEST_F(PostLayerTest, AskesForTheRecordAndShowsTheReply) {
    screen = open("PostLayer", json{{"id", 57}, {"itemStatus", "POST"}}, 1000);
    ASSERT_TRUE(screen);
    ASSERT_EQ(requestBodies("querySendInfo.json").size(), 1u);
    // The record's id is the number 57 but travels as quoted text under actionId.
    EXPECT_NE(requestBodies("querySendInfo.json")[0].find("'actionId':'57'"), std::string::npos);
    // Taken before the reply, so that a refused request can be shown to leave this text alone.
    const std::string layoutText = content();

    // The address and phone are left out on purpose: a missing field adds no line, so five lines
    // are expected instead of seven. The latest shipping time is worked out as three days after
    // the order, from 30 January to 2 February.
    reply("querySendInfo.json", json{{"success", true},
                                     {"dollSendDetailModel",
                                      {{"expressId", "SF1234567"},
                                       {"gmtCreate", "2018-01-30 10:00:00"},
                                       {"receiverName", "张三"},
                                       {"sendStatus", "DONE"}}}}
                                    .dump());
    EXPECT_EQ(content(),
              "快递单号：SF1234567\n下单时间：2018-01-30 10:00:00\n最晚发货:2018-02-02 10:00:00"
              "\n预留姓名:张三\n当前状态:已发货");
    // Shown one line to a widget, top to bottom, the same gap apart, all inside the card.
    std::vector<std::string> shown;
    std::vector<Text*> lines;
    for (const NodePtr& child : seekWidgetByName<Widget>(*screen, "Panel_detail")->children()) {
        if (auto* line = dynamic_cast<Text*>(child.get()); line && line->isVisible()) {
            shown.push_back(line->string());
            lines.push_back(line);
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "快递单号：SF1234567", "下单时间：2018-01-30 10:00:00",
                         "最晚发货:2018-02-02 10:00:00", "预留姓名:张三", "当前状态:已发货"}));
    for (size_t i = 1; i < lines.size(); ++i) {
        // A line's y is its top edge, so its bottom is y minus its height. A line at 200 that is
        // 20 high, followed by one at 172, leaves a gap of 8.
        const float gap =
            lines[i - 1]->positionY() - lines[i - 1]->textSize().height - lines[i]->positionY();
        EXPECT_FLOAT_EQ(gap, PostLayer::kLineGap) << lines[i]->string();
    }
    ASSERT_FALSE(lines.empty());
    // The last line's bottom edge is what must clear the padding; checking only its top would miss
    // a line hanging out of the card.
    EXPECT_GE(lines.back()->positionY() - lines.back()->textSize().height,
              PostLayer::kBottomPadding);
    shoot("Post", "details.png");

    // A refused request leaves the layout's text.
    auto second = open("PostLayer", json{{"id", "58"}}, 1000);
    reply("querySendInfo.json", R"({"success":false,"resultDesc":"no"})");
    EXPECT_EQ(seekWidgetByName<Text>(*second, "Text_content")->string(), layoutText);
    // A reply without the details says so.
    auto third = open("PostLayer", json{{"id", 59}}, 1000);
    reply("querySendInfo.json", R"({"success":true})");
    EXPECT_EQ(seekWidgetByName<Text>(*third, "Text_content")->string(), "订单信息获取失败！");
}

TEST_F(PostLayerTest, TheLongestAddressIsCutSoEveryDetailStaysInTheCard) {
    screen = open("PostLayer", json{{"id", 57}, {"itemStatus", "POST"}}, 1000);
    ASSERT_TRUE(screen);
    std::string address;
    for (int i = 0; i < 20; ++i)
        address += "浦东新区世纪大道";  // 160 characters
    // These forty characters bring the address to 200.
    address += "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    reply("querySendInfo.json", json{{"success", true},
                                     {"dollSendDetailModel",
                                      {{"expressId", "SF1234567890"},
                                       {"gmtCreate", "2018-01-30 10:00:00"},
                                       {"receiverAdd", address},
                                       {"receiverName", std::string(30, 'N')},
                                       {"receiverPhone", "13800138000"},
                                       {"sendStatus", "DONE"}}}}
                                    .dump());
    // The cut applies only to the widget on show; the text behind it still holds the full address.
    EXPECT_NE(content().find(address), std::string::npos) << "the whole address is kept";
    std::vector<Text*> lines;
    for (const NodePtr& child : seekWidgetByName<Widget>(*screen, "Panel_detail")->children()) {
        if (auto* line = dynamic_cast<Text*>(child.get()); line && line->isVisible())
            lines.push_back(line);
    }
    // Tracking number, order time, latest shipping, address, name, phone and status make seven,
    // which puts the address at index 3. The count is asserted first because of that index.
    ASSERT_EQ(lines.size(), 7u);
    Text& shownAddress = *lines[3];
    EXPECT_GE(shownAddress.lineCount(), 1u);
    EXPECT_LE(shownAddress.lineCount(), PostLayer::kMaxLinesOfADetail);
    EXPECT_TRUE(shownAddress.string().starts_with("预留收货地址:浦东新区"))
        << shownAddress.string();
    EXPECT_TRUE(shownAddress.string().ends_with("…")) << shownAddress.string();
    EXPECT_EQ(lines.back()->string(), "当前状态:已发货");
    EXPECT_GE(lines.back()->positionY() - lines.back()->textSize().height,
              PostLayer::kBottomPadding);
    // Only overlap is ruled out here, not an exact gap, since the gaps may shrink when the lines
    // need more room.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i]->positionY(),
                  lines[i - 1]->positionY() - lines[i - 1]->textSize().height)
            << lines[i]->string();
    shoot("Post", "longest-address.png");
}

TEST_F(PostLayerTest, ARecordWithoutAnIdOpensNothing) {
    // A missing id, one that is not a number and zero are each refused before the query is sent,
    // so no screen and no request result.
    for (const json& record : {json::object(), json{{"id", "abc"}}, json{{"id", 0}}}) {
        SCOPED_TRACE(record.dump());
        EXPECT_FALSE(open("PostLayer", record));
    }
    EXPECT_TRUE(requestBodies("querySendInfo.json").empty());
}

TEST_F(PostLayerTest, TheCourierPageCoversAllButTheTopAndOpensTheSetAddress) {
    screen = open("PostLayer", json{{"id", 57}}, 1000);
    // The detail query is still unanswered, so there is no tracking number and the configured
    // address opens unchanged.
    app.tap("Button_ok");
    auto& post = dynamic_cast<PostLayer&>(*screen);
    ASSERT_TRUE(post.webView());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://courier.example/m/query"}));
    EXPECT_TRUE(post.webView()->scalesPageToFit());
    const Rect box = post.webView()->boundingBox();
    EXPECT_FLOAT_EQ(box.size.width, kWinW);
    // The page starts at the bottom edge and stops 140 short of the top, which leaves the strip
    // with the close button free for touches.
    EXPECT_FLOAT_EQ(box.size.height, kWinH - 140);
    EXPECT_FLOAT_EQ(box.origin.y, 0);
    // The close button above the page still answers.
    app.tap("Button_close");
    app.advance(0.35);
    EXPECT_EQ(screen->parent(), nullptr);
}

TEST_F(PostLayerTest, TheCourierPageOfAPostedShipmentNamesItsTrackingNumber) {
    screen = open("PostLayer", json{{"id", 57}}, 1000);
    // The tracking number holds a space and an ampersand to show that it is encoded: "SF 12&3"
    // becomes "SF%2012%263" and stays a single value.
    reply("querySendInfo.json",
          R"({"success":true,"dollSendDetailModel":{"expressId":"SF 12&3","sendStatus":"DONE"}})");
    app.tap("Button_ok");
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://courier.example/m/query?expressId=SF%2012%263"}));
}

TEST_F(PostLayerTest, TheHelpPageShowsItsAnswersAndTheScreensLeaveToTheRight) {
    screen = open("PostLayer", json{{"id", 57}}, 1000);
    app.tap("Button_question");
    app.advance(0.35);
    ASSERT_NE(screen->getChildByName(PostQuestionLayer::kName), nullptr);
    auto page = screen->getChildByName(PostQuestionLayer::kName);
    auto question = findWidgetByName<Widget>(*page, "Panel_question");
    auto move = findWidgetByName<Widget>(*page, "Panel_move");
    // The answers start hidden. Showing them makes the panel visible at once and slides it to 0;
    // hiding slides it back to kDrop, and it is invisible by the end of that slide.
    EXPECT_FALSE(question->isVisible());
    auto& questions = dynamic_cast<PostQuestionLayer&>(*page);
    questions.showQuestions();
    EXPECT_TRUE(question->isVisible());
    app.advance(0.35);
    EXPECT_FLOAT_EQ(move->position().y, 0);
    shoot("Post", "questions.png");
    questions.hideQuestions();
    app.advance(0.35);
    EXPECT_FLOAT_EQ(move->position().y, PostQuestionLayer::kDrop);
    EXPECT_FALSE(question->isVisible());
    questions.close();
    app.advance(0.35);
    EXPECT_EQ(screen->getChildByName(PostQuestionLayer::kName), nullptr);
    // Closing the help page removes only that page; the shipment screen beneath it stays in the
    // scene.
    EXPECT_NE(screen->parent(), nullptr);
}

}  // namespace
}  // namespace pelora::test
