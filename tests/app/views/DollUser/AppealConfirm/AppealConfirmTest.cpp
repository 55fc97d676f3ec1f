/*
 * Checks the appeal against a round in two layers: the rule that accepts or refuses a reason and a
 * phone number is called directly, then the form is driven through taps, typed text and queued
 * replies. The form leaves as soon as the appeal is sent, so the request lives on under the lobby
 * as a node of its own. The reply ends that node and shows as a toast and, on success, as a reload
 * of the records.
 */
#include "src/app/views/DollUser/AppealConfirm/AppealConfirm.h"

#include <gtest/gtest.h>

#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollUser/AppealConfirm/AppealRules.h"
#include "tests/app/views/DollUser/UserFormApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The phone is judged by its value: 9999999999 and 99999999999 are still accepted, 9999999998 and
// 100000000000 just miss. A blank inside, a sign or no text at all is refused. A null second
// member marks a number that passes.
TEST(AppealRules, TheReasonComesFirstAndThePhoneRangeKeepsBothBounds) {
    const std::pair<const char*, const char*> phones[] = {
        {"13800138000", nullptr},
        {"10000000000", nullptr},
        {"99999999999", nullptr},
        {"9999999999", nullptr},
        {"9999999998", "请输入正确的手机号码！"},
        {"1380013800", "请输入正确的手机号码！"},
        {"100000000000", "请输入正确的手机号码！"},
        {"138 0013 800", "请输入正确的手机号码！"},
        {"", "请输入正确的手机号码！"},
        {"-13800138000", "请输入正确的手机号码！"},
    };
    for (const auto& [phone, problem] : phones) {
        SCOPED_TRACE(phone);
        const auto found = appeal::appealProblem("爪子没抓紧", phone);
        if (problem)
            EXPECT_EQ(found.value_or("(accepted)"), problem);
        else
            EXPECT_FALSE(found) << *found;
    }
    EXPECT_EQ(appeal::appealProblem("", "13800138000").value_or(""), "请先输入故障原因！");
}

class AppealConfirmTest : public ::testing::Test, protected UserFormApp {
  protected:
    std::shared_ptr<Node> openFor(const json& record) {
        form = open("AppealConfirm", record);
        return form;
    }
    std::string phoneText() { return seekWidgetByName<Text>(*form, "Text_enter_phone")->string(); }
    // type() answers the input opened last, so each text must directly follow the tap on its own
    // field.
    void fill(const std::string& reason, const std::string& phone) {
        app.tap("Button_enter");
        type(reason);
        app.tap("Image_phonebg");
        type(phone);
    }
    // The fixture's pointer keeps the form alive after it has left, so having a parent is what
    // tells whether it is still on screen.
    bool formOpen() { return form && form->parent() != nullptr; }

    std::shared_ptr<Node> form;
};

TEST_F(AppealConfirmTest, RefusedSubmissionsSendNothingAndKeepTheForm) {
    openFor(json{{"id", 57}, {"isSuccess", "FAIL"}});
    EXPECT_EQ(app.findVisible("Panel_view1"), nullptr);
    // The layout's own phone text is no phone.
    app.tap("Button_enter");
    type("爪子没抓紧");
    app.tap("Button_wawa");
    EXPECT_EQ(toasts().back(), "请输入正确的手机号码！");
    // No reason, even with a good phone.
    form->removeFromParent();
    openFor(json{{"id", 57}});
    app.tap("Image_phonebg");
    type("13800138000");
    app.tap("Button_gold");
    EXPECT_EQ(toasts().back(), "请先输入故障原因！");
    // A form that was accepted is gone after this time, so still having a parent shows that the
    // refusal did not start the closing.
    app.advance(0.35);
    EXPECT_TRUE(formOpen());
    EXPECT_TRUE(requestBodies("addAccusation.json").empty());
}

TEST_F(AppealConfirmTest, TheInputsOpenWithTheirLimitsAndTitles) {
    openFor(json{{"id", 57}});
    app.tap("Image_phonebg");
    EXPECT_NE(lastInput().find("请输入您的手机"), std::string::npos);
    EXPECT_NE(lastInput().find("11"), std::string::npos);
    type("13800138000");
    EXPECT_EQ(phoneText(), "13800138000");
    app.tap("Button_enter");
    EXPECT_NE(lastInput().find("请输入您的问题"), std::string::npos);
    EXPECT_NE(lastInput().find("100"), std::string::npos);
    type("爪子没抓紧");
    EXPECT_EQ(seekWidgetByName<Text>(*form, "Text_enter")->string(), "爪子没抓紧");
    EXPECT_EQ(phoneText(), "13800138000");
}

TEST_F(AppealConfirmTest, BothButtonsSendTheSameAppealButForTheClaim) {
    std::vector<std::string> sent;
    for (const char* button : {"Button_wawa", "Button_gold"}) {
        openFor(json{{"id", 57}});
        fill("爪子没抓紧", "13800138000");
        app.tap(button);
        sent.push_back(requestBodies("addAccusation.json").back());
        app.advance(0.35);
        EXPECT_FALSE(formOpen()) << "the form leaves without waiting for the reply";
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("'foreignId':57, 'foreignType':'APPEAL', 'userPhone':13800138000, "
                           "'accType':1, 'accusationReason':'爪子没抓紧'}"),
              std::string::npos)
        << sent[0];
    EXPECT_EQ(sent[0].find("userQQ"), std::string::npos);
    // Button_gold sends accType 2. With these 11 characters set back to 1 the body has to match
    // the other one in full; were they absent, find() would give npos and replace() would throw.
    std::string coins = sent[1];
    coins.replace(coins.find("'accType':2"), 11, "'accType':1");
    EXPECT_EQ(coins, sent[0]);
}

TEST_F(AppealConfirmTest, TheAcceptedAppealReloadsTheRecordsAfterTheFormHasGone) {
    openFor(json{{"id", 57}});
    fill("爪子没抓紧", "13800138000");
    std::weak_ptr<Node> weak = form;
    app.tap("Button_wawa");
    app.tap("Button_wawa");  // while it leaves
    app.advance(0.35);
    // The form is destroyed before the reply, so the toast and the reload can only come from the
    // request under the lobby.
    form.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(requestBodies("addAccusation.json").size(), 1u);
    reply("addAccusation.json", R"({"success":true})");
    EXPECT_EQ(toasts().back(), "提交成功 我们会尽快处理");
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(lobby->getChildByName("AppealRequest"), nullptr) << "the request is let go";
}

TEST_F(AppealConfirmTest, AFailedAppealSaysSoAfterTheRequestLayersToast) {
    openFor(json{{"id", 57}});
    fill("爪子没抓紧", "13800138000");
    app.tap("Button_gold");
    app.advance(0.35);
    fail("addAccusation.json");
    // The appeal's own message has to come after an earlier toast, and the records are not
    // reloaded because no appeal was accepted.
    ASSERT_GE(toasts().size(), 2u);
    EXPECT_EQ(toasts().back(), "当前网络好像有问题~");
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(lobby->getChildByName("AppealRequest"), nullptr);
}

TEST_F(AppealConfirmTest, ClosingSendsNothingAndDropsTheTextHandler) {
    openFor(json{{"id", 57}});
    // An input is left open on purpose: the handler for KIVO_SEND_TEXT must go with the form, or a
    // later text would be meant for a form that is gone.
    app.tap("Image_phonebg");
    app.tap("Button_closedlg");
    app.advance(0.35);
    EXPECT_FALSE(formOpen());
    form.reset();
    EXPECT_FALSE(context.notifications().hasObserver("KIVO_SEND_TEXT"));
    EXPECT_TRUE(requestBodies("addAccusation.json").empty());
    EXPECT_EQ(recordTaps, 0);
}

TEST_F(AppealConfirmTest, TheFormLooksLikeTheDesign) {
    openFor(json{{"id", 57}});
    fill("爪子没抓紧，娃娃掉在出口边上", "13800138000");
    shoot("AppealConfirm", "filled.png");
}

}  // namespace
}  // namespace pelora::test
