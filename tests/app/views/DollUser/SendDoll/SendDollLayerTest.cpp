/*
 * Drives the shipping form from outside: opens it on the records screen, taps and types as a
 * player would, answers sendDoll.json by hand and reads the result from toasts, posted
 * notifications, stored preferences and the reset count. A tap on uploadPanel sends the request,
 * and the reply then leads to a payment post, to success at once or back to the form. After a
 * payment post, PAY_SUCCESS or PAY_FAIL settles the outcome. The helpers share `form`, so openFor
 * has to run before them.
 */
#include "src/app/views/DollUser/SendDoll/SendDollLayer.h"

#include <gtest/gtest.h>

#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/app/views/DollUser/UserFormApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

constexpr const char* kOk = R"({"success":true,"resultCode":"0000"})";
constexpr const char* kRefused = R"({"success":false,"resultDesc":"不能发货","resultView":"x"})";
// With one doll this reply moves the form on to the payment; it is not yet a success.
constexpr const char* kWaitingForPostage = R"({"success":true,"sendStatus":"WAIT_POSTAGE"})";

class SendDollLayerTest : public ::testing::Test, protected UserFormApp {
  protected:
    // The shown text is the same whatever the ids, so a form with two ids still reads 等1个. The
    // postage follows the ids: 12 for {57}, 0 for {57, 58}.
    std::shared_ptr<Node> openFor(std::vector<int64_t> ids) {
        form = open("SendDollLayer", senddoll::shipmentRecord({"小熊等1个娃娃", std::move(ids)}));
        return form;
    }
    // Needs an open form: the pointer is dereferenced unchecked, and a node of another type makes
    // the cast throw.
    SendDollLayer& sendDoll() { return dynamic_cast<SendDollLayer&>(*form); }
    // Searches the form alone, whereas shown() searches the whole app. The name must exist, as the
    // result is dereferenced unchecked.
    std::string textOf(const char* name) { return seekWidgetByName<Text>(*form, name)->string(); }
    bool shown(const char* name) { return app.findVisible(name) != nullptr; }
    // Typed text goes to the row tapped last, so each tap has to come right before its text.
    void fill(const std::string& name, const std::string& phone, const std::string& address) {
        tap("userNameRow");
        type(name);
        tap("phoneRow");
        type(phone);
        tap("addRow");
        type(address);
    }
    // The fixture keeps a closed form alive, so a non-null pointer proves nothing; having a parent
    // is what marks it as open.
    bool formOpen() { return form && form->parent() != nullptr; }

    // A strong reference. Tests that check the form's destruction, or what outlives it, reset this
    // first.
    std::shared_ptr<Node> form;
};

TEST_F(SendDollLayerTest, OneDollPaysTwelveThroughTheChosenPayment) {
    ASSERT_TRUE(openFor({57}));
    EXPECT_EQ(textOf("nameText"), "小熊等1个娃娃");
    EXPECT_EQ(textOf("postageText"), "￥12.00");
    EXPECT_TRUE(shown("alipayPanel"));
    EXPECT_TRUE(shown("wePanel"));
    EXPECT_TRUE(shown("alicheck"));
    EXPECT_FALSE(shown("wecheck"));
    EXPECT_TRUE(shown("tipImage"));

    fill("张三", "13800138000", "北京市朝阳区");
    EXPECT_FALSE(shown("tipImage"));
    tap("uploadPanel");
    ASSERT_EQ(requestBodies("sendDoll.json").size(), 1u);
    // Matched as text because the single quotes are not valid JSON. The phone goes out as a bare
    // number, and postage is the marker -1 for a postage to be paid, not the amount 12.
    EXPECT_NE(
        requestBodies("sendDoll.json")[0].find(
            "'userName':'张三', 'userPhone':13800138000, 'userAdd':'北京市朝阳区', 'postage':-1, "
            "'actionIds':[57]}"),
        std::string::npos)
        << requestBodies("sendDoll.json")[0];
    EXPECT_TRUE(posts("CASH_ITEM_ON_TOUCH").empty()) << "nothing is paid before the server agrees";
    tap("uploadPanel");
    EXPECT_EQ(requestBodies("sendDoll.json").size(), 1u) << "one request at a time";

    // The accepted request starts the payment; its outcome decides.
    reply("sendDoll.json", kWaitingForPostage);
    ASSERT_EQ(posts("CASH_ITEM_ON_TOUCH").size(), 1u);
    EXPECT_EQ(
        json::parse(posts("CASH_ITEM_ON_TOUCH")[0]),
        (json{{"payType", "alipay"}, {"cash_item_price", "12"}, {"product_id", "POSTAGE12"}}));
    EXPECT_TRUE(formOpen());
    EXPECT_EQ(resets, 0);

    // The payment's result arrives as a notification. The reset is due now and not at the reply:
    // resets was still 0 after it.
    context.notifications().postObserver("PAY_SUCCESS");
    EXPECT_EQ(toasts().back(), "发货成功，我们会在3个工作日给您寄出");
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(preferences->getString("receiveName"), "张三");
    EXPECT_EQ(preferences->getString("receivePhone"), "13800138000");
    EXPECT_EQ(preferences->getString("receiveAdd"), "北京市朝阳区");
    app.advance(0.35);
    EXPECT_FALSE(formOpen());
}

TEST_F(SendDollLayerTest, WechatPayIsCountedAndCarriedInThePayment) {
    openFor({57});
    tap("wePanel");
    EXPECT_EQ(analytics("ByWechatpay"), 1u);
    EXPECT_TRUE(shown("wecheck"));
    EXPECT_FALSE(shown("alicheck"));
    EXPECT_EQ(sendDoll().payMethod(), senddoll::PayMethod::wepay);
    fill("张三", "13800138000", "北京市朝阳区");
    // fill taps three rows, yet a single count is expected.
    EXPECT_EQ(analytics("ChangeAddress"), 1u);
    tap("uploadPanel");
    reply("sendDoll.json", kWaitingForPostage);
    ASSERT_EQ(posts("CASH_ITEM_ON_TOUCH").size(), 1u);
    EXPECT_EQ(json::parse(posts("CASH_ITEM_ON_TOUCH")[0])["payType"], "wx");
    tap("alipayPanel");
    EXPECT_TRUE(shown("alicheck"));
    EXPECT_FALSE(shown("wecheck"));
}

TEST_F(SendDollLayerTest, TwoDollsShipFreeAndSucceedOnTheReply) {
    // Two ids make the shipment free, so the reply itself is the outcome and the test posts no
    // PAY_SUCCESS.
    openFor({57, 58});
    EXPECT_EQ(textOf("postageText"), "￥0.00");
    EXPECT_FALSE(shown("payTitle")) << "no payment, so no title over the payment rows";
    EXPECT_FALSE(shown("alipayPanel"));
    EXPECT_FALSE(shown("wePanel"));
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    ASSERT_EQ(requestBodies("sendDoll.json").size(), 1u);
    EXPECT_NE(requestBodies("sendDoll.json")[0].find("'postage':0, 'actionIds':[57,58]}"),
              std::string::npos);
    EXPECT_TRUE(posts("CASH_ITEM_ON_TOUCH").empty());
    reply("sendDoll.json", kOk);
    EXPECT_EQ(toasts().back(), "发货成功，我们会在3个工作日给您寄出");
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(preferences->getString("receiveName"), "张三");
    app.advance(0.35);
    EXPECT_FALSE(formOpen());
}

TEST_F(SendDollLayerTest, ARefusedFreeShipmentKeepsTheFormAndStoresNothing) {
    openFor({57, 58});
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    reply("sendDoll.json", kRefused);
    // Gives a closing form the time to go, so that formOpen() below shows it was really kept.
    app.advance(0.35);
    EXPECT_TRUE(formOpen());
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(preferences->contains("receiveName"));
}

TEST_F(SendDollLayerTest, OnlyTheFirstFailingCheckShowsAndEveryTapIsCounted) {
    // All three fields are empty at the first tap, yet a single toast about the name is expected.
    // At the second the phone has 10 digits and the address is still empty, and the phone is
    // reported. Both taps count as DoPay though no request goes out.
    openFor({57});
    tap("uploadPanel");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"请您填写收货姓名"}));
    tap("userNameRow");
    type("张三");
    tap("phoneRow");
    type("1380013800");
    tap("uploadPanel");
    EXPECT_EQ(toasts().back(), "手机号无效，请核查后再试");
    EXPECT_EQ(analytics("DoPay"), 2u);
    EXPECT_TRUE(requestBodies("sendDoll.json").empty());
    EXPECT_TRUE(posts("CASH_ITEM_ON_TOUCH").empty());
}

TEST_F(SendDollLayerTest, TheFieldsOpenTheTextInputWithTheirTitles) {
    openFor({57});
    // The order matters: addRow is tapped last, so the text typed after the loop has to land in
    // addText and leave phoneText empty.
    for (const char* title : {"请输入姓名", "请输入手机号", "请详细输入地址"}) {
        const char* row = std::string(title) == "请输入姓名"     ? "userNameRow"
                          : std::string(title) == "请输入手机号" ? "phoneRow"
                                                                 : "addRow";
        tap(row);
        const std::string command = lastInput();
        EXPECT_NE(command.find(title), std::string::npos) << command;
        EXPECT_NE(command.find("100"), std::string::npos) << command;
    }
    // The text goes to the field tapped last, untrimmed.
    type(" 北京市朝阳区 ");
    EXPECT_EQ(textOf("addText"), " 北京市朝阳区 ");
    EXPECT_EQ(textOf("phoneText"), "");
}

TEST_F(SendDollLayerTest, TheNextFormOpensWithTheStoredReceiver) {
    openFor({57, 58});
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    reply("sendDoll.json", kOk);
    app.advance(0.35);
    openFor({59});
    EXPECT_EQ(textOf("userNameText"), "张三");
    EXPECT_EQ(textOf("phoneText"), "13800138000");
    EXPECT_EQ(textOf("addText"), "北京市朝阳区");
    EXPECT_FALSE(shown("tipImage"));
    // The stored receiver is sent as it is, without typing again.
    tap("uploadPanel");
    // The list covers both forms: one request from the first, one from this one.
    EXPECT_EQ(requestBodies("sendDoll.json").size(), 2u);
}

TEST_F(SendDollLayerTest, AFailedPaymentKeepsTheFormAndTheNextTryPaysAgain) {
    openFor({57});
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    reply("sendDoll.json", kWaitingForPostage);
    context.notifications().postObserver("PAY_FAIL");
    EXPECT_EQ(toasts().back(), "支付失败，请稍后重试");
    // Longer than the 0.35 s in which a successful form leaves, so a form still open here is
    // staying.
    app.advance(0.5);
    EXPECT_TRUE(formOpen());
    EXPECT_EQ(textOf("userNameText"), "张三");
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(preferences->contains("receiveName"));
    app.advance(0.5);
    tap("uploadPanel");
    // A retry starts over with a new request, and the second payment is posted after that
    // request's own reply.
    EXPECT_EQ(requestBodies("sendDoll.json").size(), 2u);
    reply("sendDoll.json", kWaitingForPostage);
    EXPECT_EQ(posts("CASH_ITEM_ON_TOUCH").size(), 2u);
}

TEST_F(SendDollLayerTest, ARefusedOrLostRequestChargesNothingAndKeepsTheForm) {
    openFor({57});
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    reply("sendDoll.json",
          R"({"success":false,"resultDesc":"这个娃娃不能发货","resultView":"这个娃娃不能发货"})");
    EXPECT_TRUE(posts("CASH_ITEM_ON_TOUCH").empty());
    EXPECT_EQ(toasts().back(), "这个娃娃不能发货");
    app.advance(0.5);
    EXPECT_TRUE(formOpen());
    EXPECT_EQ(textOf("userNameText"), "张三");

    // Lost on the way: the request layer's toast alone, and the next tap may try again.
    tap("uploadPanel");
    // Taken after the tap, so the difference counts what the lost request itself shows.
    const size_t before = toasts().size();
    fail("sendDoll.json");
    EXPECT_EQ(toasts().size(), before + 1);
    EXPECT_TRUE(posts("CASH_ITEM_ON_TOUCH").empty());
    app.advance(0.5);
    EXPECT_TRUE(formOpen());
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(preferences->contains("receiveName"));
    tap("uploadPanel");
    EXPECT_EQ(requestBodies("sendDoll.json").size(), 3u);
}

TEST_F(SendDollLayerTest, APostageLeftUnusedByAnEarlierPaymentShipsWithoutAnotherPayment) {
    openFor({57});
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    // One doll costs 12 otherwise, but SEND says the shipment needs no payment, so the form takes
    // the success path straight from the reply.
    reply("sendDoll.json", R"({"success":true,"sendStatus":"SEND"})");
    EXPECT_TRUE(posts("CASH_ITEM_ON_TOUCH").empty());
    ASSERT_FALSE(toasts().empty());
    EXPECT_EQ(toasts().back(), SendDollLayer::kShippedToast);
    EXPECT_EQ(resets, 1);
    app.advance(0.35);
    EXPECT_FALSE(formOpen());
}

TEST_F(SendDollLayerTest, OnAndroidTheLobbyShowsTheToastOneSecondAfterTheFormHasGone) {
    context.session().setTargetPlatform(TargetPlatform::android);
    openFor({57});
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    reply("sendDoll.json", kWaitingForPostage);
    const size_t before = toasts().size();
    context.notifications().postObserver("PAY_SUCCESS");
    // At 0.9 s after PAY_SUCCESS the form is gone and the toast still due; the 0.2 s further down
    // makes 1.1 s, past the one-second delay.
    app.advance(0.9);
    EXPECT_FALSE(formOpen());
    // Drops the test's own reference, so the toast cannot rely on the test keeping the form alive.
    form.reset();
    EXPECT_EQ(toasts().size(), before);
    app.advance(0.2);
    ASSERT_EQ(toasts().size(), before + 1);
    EXPECT_EQ(toasts().back(), "发货成功，我们会在3个工作日给您寄出");
}

TEST_F(SendDollLayerTest, AClosedFormDropsItsHandlersAndHearsNothingLater) {
    openFor({57});
    fill("张三", "13800138000", "北京市朝阳区");
    tap("uploadPanel");
    // Opens a text input while the request is unanswered, so the form closes with both pending.
    tap("phoneRow");
    std::weak_ptr<Node> weak = form;
    tap("backBtn");
    app.advance(0.35);
    EXPECT_FALSE(formOpen());
    // With the test's reference gone, an expired weak pointer shows that neither the pending
    // request nor a handler owns the form.
    form.reset();
    EXPECT_TRUE(weak.expired());
    for (const char* name : {"PAY_SUCCESS", "PAY_FAIL", "KIVO_SEND_TEXT"})
        EXPECT_FALSE(context.notifications().hasObserver(name)) << name;
    // The late answer comes after the form was destroyed and must change nothing.
    reply("sendDoll.json", kOk);
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(preferences->contains("receiveName"));

    // A handler another screen registered since is left alone by a form that closes later.
    openFor({57});
    int theirs = 0;
    context.notifications().addObserver("PAY_FAIL", records, [&](const auto&) { ++theirs; });
    // Cleanup has to go by owner as well as by name: this PAY_FAIL handler belongs to `records`
    // and must still run once.
    form->removeFromParent();
    context.notifications().postObserver("PAY_FAIL");
    EXPECT_EQ(theirs, 1);
}

TEST_F(SendDollLayerTest, TheFormLooksLikeTheDesign) {
    // Stored before opening, because the form fills its fields from the preferences when it opens.
    preferences->setString("receiveName", "张三");
    preferences->setString("receivePhone", "13800138000");
    preferences->setString("receiveAdd", "北京市朝阳区建国路88号");
    openFor({57});
    shoot("SendDoll", "one-doll.png");
    form->removeFromParent();
    // Phone and address stay stored, so the second picture has an empty name beside two filled
    // fields.
    preferences->remove("receiveName");
    openFor({57, 58});
    shoot("SendDoll", "two-dolls-empty-name.png");
}

}  // namespace
}  // namespace pelora::test
