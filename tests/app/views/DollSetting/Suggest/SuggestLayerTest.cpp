/*
 * Drives the feedback form from its entry in the settings to the report it sends and the way back
 * to the menu. A tap on a field opens the text input, and the text typed next goes to that field,
 * so each tap must come before its type. The upload tap sends the report, and an accepted reply
 * posts CLOSE_SETTING, on which the settings slide back to their menu. A refused reply leaves the
 * form and its text in place. The fixture opens the form in its constructor and holds a reference
 * to it, which tests drop before they check that the form is destroyed.
 */
#include "src/app/views/DollSetting/Suggest/SuggestLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/app/views/DollSetting/SettingApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;
using Phase = setting::SubPageState::Phase;

// The form as the player reaches it: the user centre, the settings, the feedback entry.
class SuggestLayerTest : public ::testing::Test, protected SettingApp {
  protected:
    SuggestLayerTest() {
        settings = openSettings();
        app.tap("suggestPanel");
        app.advance(0.25);
        form = settings->subPage();
    }

    // The fields use the same name, tipText, for their text, so the panel is found first. An empty
    // field gives its prompt here, not an empty string.
    std::string fieldText(const char* panel) {
        return seekWidgetByName<Text>(seekWidgetByName<Widget>(*form, panel), "tipText")->string();
    }
    // The form's own complaint field shares its name with the settings' menu entry.
    void tapComplaint() { app.tap("suggestPanel", 1); }
    // An empty argument leaves its field untouched; it doesn't clear text typed before.
    void fill(const std::string& complaint, const std::string& phone, const std::string& qq) {
        if (!complaint.empty()) {
            tapComplaint();
            type(complaint);
        }
        if (!phone.empty()) {
            app.tap("emailPanel");
            type(phone);
        }
        if (!qq.empty()) {
            app.tap("qqPanel");
            type(qq);
        }
    }

    std::shared_ptr<SettingLayer> settings;
    std::shared_ptr<Node> form;
};

TEST_F(SuggestLayerTest, EachFieldAsksForItsTextAndShowsWhatWasTyped) {
    ASSERT_TRUE(form);
    EXPECT_EQ(form->name(), "SuggestLayer");
    EXPECT_EQ(fieldText("emailPanel"), "您的手机号") << "the layout's prompt";
    EXPECT_TRUE(WidgetLookup::findNode(*form, "tipImage")->isVisible());

    struct Case {
        const char* panel;
        // Which of the widgets with this name to tap, counted from zero; the complaint field is
        // the second suggestPanel, after the menu entry.
        size_t index;
        const char* title;
        const char* typed;
    };
    const Case cases[] = {{"suggestPanel", 1, "请输入建议", "爪子太松了"},
                          {"emailPanel", 0, "请输入手机号", "13800138000"},
                          {"qqPanel", 0, "请输入QQ", "123456"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        app.tap(c.panel, c.index);
        // Compared as parsed JSON, so the order of the keys doesn't matter.
        EXPECT_EQ(json::parse(lastInput()),
                  (json{{"textLimitCount", 100}, {"titleText", c.title}}));
        type(c.typed);
        EXPECT_EQ(fieldText(c.panel), c.typed);
        // The row's place in the table gives the count: 1 after the first text, 2 after the
        // second, 3 after the third. This needs c to be a reference into cases, not a copy.
        EXPECT_EQ(native.callsTo("KIVO_SEND_TEXT_FINISHED").size(),
                  static_cast<size_t>(&c - cases + 1))
            << "every text is acknowledged";
    }
    EXPECT_FALSE(WidgetLookup::findNode(*form, "tipImage")->isVisible());
    EXPECT_EQ(fieldText("emailPanel"), "13800138000") << "each field keeps its own text";

    // Emptied again, a field shows its prompt, and the complaint its hint.
    tapComplaint();
    type("");
    EXPECT_TRUE(WidgetLookup::findNode(*form, "tipImage")->isVisible());
    app.tap("qqPanel");
    type("");
    EXPECT_EQ(fieldText("qqPanel"), "您的QQ号");
}

TEST_F(SuggestLayerTest, WithoutAComplaintNothingIsSentWhateverElseIsFilledIn) {
    fill("", "13800138000", "123456");
    app.tap("uploadPanel");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"请写清您的问题 我们才能处理~"}));
    EXPECT_TRUE(requestBodies("addAccusation.json").empty());
    EXPECT_EQ(traces.of("toast").back()["type"], "FAILURE");
}

TEST_F(SuggestLayerTest, TheReportCarriesThePhoneOnlyAsANumberAboveZeroAndTheQQOnlyWhenTyped) {
    struct Case {
        const char* phone;
        const char* qq;
        const char* expected;  // the envelope after the token
    };
    // The phone goes out as a bare number and the QQ as a quoted string. A phone with dashes, 0 or
    // -1 is left out and the rest of the report is still sent.
    const Case cases[] = {
        {"13800138000", "123456",
         "'foreignId':1000, 'foreignType':'SUGGEST', 'userPhone':13800138000, "
         "'userQQ':'123456', 'accusationReason':'爪子太松了'}"},
        {"138-0013-8000", "123456",
         "'foreignId':1000, 'foreignType':'SUGGEST', 'userQQ':'123456', "
         "'accusationReason':'爪子太松了'}"},
        {"13800138000", "",
         "'foreignId':1000, 'foreignType':'SUGGEST', 'userPhone':13800138000, "
         "'accusationReason':'爪子太松了'}"},
        {"", "", "'foreignId':1000, 'foreignType':'SUGGEST', 'accusationReason':'爪子太松了'}"},
        {"0", "", "'foreignId':1000, 'foreignType':'SUGGEST', 'accusationReason':'爪子太松了'}"},
        {"-1", "10001",
         "'foreignId':1000, 'foreignType':'SUGGEST', 'userQQ':'10001', "
         "'accusationReason':'爪子太松了'}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phone) + " / " + c.qq);
        app.tap("emailPanel");
        // Typed even when empty, which fill would skip: the rows share one form, so the third row
        // has to clear the 123456 left by the second.
        type(c.phone);
        app.tap("qqPanel");
        type(c.qq);
        tapComplaint();
        type("爪子太松了");
        app.tap("uploadPanel");
        const auto sent = requestBodies("addAccusation.json");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), std::string("requestData={'userToken':'***', ") + c.expected);
        EXPECT_EQ(sent.back().find("accType"), std::string::npos);
        // Both prompts, for the phone and for the QQ, begin with these characters, so an empty
        // field sent by its shown text would be caught here.
        EXPECT_EQ(sent.back().find("您的"), std::string::npos) << "a prompt is never sent";
    }
    EXPECT_EQ(requestBodies("addAccusation.json").size(), std::size(cases));
}

TEST_F(SuggestLayerTest, EveryTapFilesOneReport) {
    fill("爪子太松了", "", "");
    app.tap("uploadPanel");
    // The first report has no reply yet, and the second is sent all the same.
    app.tap("uploadPanel");
    EXPECT_EQ(requestBodies("addAccusation.json").size(), 2u);
}

TEST_F(SuggestLayerTest, AnAcceptedReportThanksThePlayerAndTheSettingsReturnToTheirMenu) {
    fill("爪子太松了", "13800138000", "");
    app.tap("uploadPanel");
    std::weak_ptr<Node> weak = form;
    // With the test's reference gone, the settings' return to the menu is what must release the
    // form.
    form.reset();
    reply("addAccusation.json", R"({"success":true,"resultDesc":"ok"})");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"提交成功 我们会尽快处理"}));
    EXPECT_EQ(posts("CLOSE_SETTING").size(), 1u);
    EXPECT_EQ(settings->phase(), Phase::Closing);
    // Just long enough for the closing slide to end; right after the reply the phase is still
    // Closing.
    app.advance(0.21);
    EXPECT_EQ(settings->phase(), Phase::Menu);
    EXPECT_EQ(seekWidgetByName<Text>(*settings, "titleText")->string(), "设置");
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(context.notifications().hasObserver("KIVO_SEND_TEXT"));
    // Only the form has gone: the settings themselves stay attached to the user centre.
    EXPECT_EQ(settings->parent(), userCentre.get());
}

TEST_F(SuggestLayerTest, ARefusedReportSaysSoAfterTheRequestLayerAndTheFormStays) {
    fill("爪子太松了", "", "");
    app.tap("uploadPanel");
    reply("addAccusation.json", R"({"success":false,"resultDesc":"服务器忙"})");
    ASSERT_EQ(toasts().size(), 2u);
    // The server's own words come first, then the form's general message.
    EXPECT_EQ(toasts()[0], "服务器忙");
    EXPECT_EQ(toasts()[1], "当前网络好像有问题~");
    EXPECT_EQ(posts("CLOSE_SETTING").size(), 0u);
    // Longer than the 0.21 seconds a close takes above, so a close begun by mistake would have
    // removed the form by now.
    app.advance(0.3);
    EXPECT_EQ(settings->subPage(), form);
    EXPECT_EQ(fieldText("suggestPanel"), "爪子太松了") << "nothing typed is lost";
}

TEST_F(SuggestLayerTest, AReplyOrATextAfterTheFormHasGoneReachesNoOne) {
    fill("爪子太松了", "", "");
    app.tap("emailPanel");  // the input is open when the player leaves
    // The report stays unanswered while the player leaves, so its reply can arrive after the form
    // is destroyed.
    app.tap("uploadPanel");
    app.advance(0.6);
    app.tap("exitPanel");
    app.advance(0.25);
    std::weak_ptr<Node> weak = form;
    form.reset();
    ASSERT_TRUE(weak.expired());
    EXPECT_FALSE(context.notifications().hasObserver("KIVO_SEND_TEXT"));
    // A success, the reply that would post CLOSE_SETTING if the form were still there.
    reply("addAccusation.json", R"({"success":true})");
    EXPECT_EQ(posts("CLOSE_SETTING").size(), 0u);
    EXPECT_EQ(settings->parent(), userCentre.get()) << "the menu is not closed by a late reply";

    // A later form's text handler is not dropped by an earlier form.
    app.tap("suggestPanel");
    app.advance(0.25);
    tapComplaint();
    EXPECT_TRUE(context.notifications().hasObserver("KIVO_SEND_TEXT"));
}

TEST_F(SuggestLayerTest, Shot) {
    // A long complaint tries the fit of the text in its box, and the QQ is left empty so that its
    // prompt is in the picture too.
    fill("房间里的画面有时会卡住几秒，希望能优化一下，谢谢！", "13800138000", "");
    app.advance(0.1);
    shot("SuggestLayer");
}

}  // namespace
}  // namespace pelora::test
