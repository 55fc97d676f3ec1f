/*
 * Checks the rules behind the shipping form as plain functions, with no app or screen. A record
 * turns into a shipment, the number of dolls sets the postage with its text and marker, the
 * receiver's fields are checked one after another, and the server's reply tells whether a payment
 * is still due. Bad input is expected to come back as a problem text, false or an empty result
 * rather than as an exception.
 */
#include "src/app/views/DollUser/SendDoll/SendDollRules.h"

#include <gtest/gtest.h>

namespace pelora::test {
namespace {

using namespace senddoll;
using nlohmann::json;

TEST(SendDollRules, TheChecksStopAtTheFirstFailureAndCountBytes) {
    struct Case {
        const char* name;
        const char* phone;
        const char* address;
        const char* problem;  // null: accepted
    };
    std::string thirty, twoHundred;
    for (int i = 0; i < 30; ++i)
        thirty += "张";
    for (int i = 0; i < 200; ++i)
        twoHundred += "路";
    // One past each limit: 31 characters, which are 93 bytes in UTF-8, and 201 characters. The
    // accepted name of 30 is already 90 bytes, so these limits count characters, unlike the
    // address minimum, where 10 bytes fail and 11 pass. The cases keep pointers into these
    // strings, so the strings must outlive them.
    const std::string longName = thirty + "张", longAddress = twoHundred + "a";
    const Case cases[] = {
        {"", "", "", "请您填写收货姓名"},
        {"张三", "", "", "请您填写收货手机号"},
        {"张三", "1380013800", "北京市朝阳区", "手机号无效，请核查后再试"},  // 10 digits
        {"张三", "13800138000", "", "请您填写收货地址"},                     // 11 digits pass
        {"张三", "13800138000", "北京市", "地址输入有误，请重新输入"},       // 9 bytes
        {"张三", "13800138000", "北京市区", nullptr},                        // 12 bytes
        {"张三", "13800138000", "abcdefghij", "地址输入有误，请重新输入"},
        {"张三", "13800138000", "abcdefghijk", nullptr},
        // Long enough, but it could not be sent as a number.
        {"张三", "138-0013-8000", "北京市朝阳区", "手机号无效，请核查后再试"},
        {"张三", "一三八〇〇", "北京市朝阳区", "手机号无效，请核查后再试"},
        {"张三", "138001380001380013800", "北京市朝阳区", "手机号无效，请核查后再试"},
        {"张三", "-1380013800", "北京市朝阳区", "手机号无效，请核查后再试"},
        {"张三", "+8613800138", "北京市朝阳区", "手机号无效，请核查后再试"},
        // A leading zero could not travel in a bare number.
        {"张三", "01012345678", "北京市朝阳区", "手机号无效，请核查后再试"},
        // What the server stores: 30 characters of name, 200 of address.
        {thirty.c_str(), "13800138000", "北京市朝阳区", nullptr},
        {longName.c_str(), "", "", "收货姓名不能超过30个字"},
        {"张三", "13800138000", twoHundred.c_str(), nullptr},
        {"张三", "13800138000", longAddress.c_str(), "收货地址不能超过200个字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phone) + " / " + c.address);
        const auto problem = receiverProblem(c.name, c.phone, c.address);
        // value_or turns an unexpected acceptance into a readable mismatch instead of reading an
        // empty optional.
        if (c.problem)
            EXPECT_EQ(problem.value_or("(accepted)"), c.problem);
        else
            EXPECT_FALSE(problem) << *problem;
    }
}

TEST(SendDollRules, OnlyAReplySayingSentNeedsNoPayment) {
    EXPECT_TRUE(shippedWithoutPayment(R"({"success":true,"sendStatus":"SEND"})"));
    // An absent status, a wrong type, a wrong shape and unparsable text all read as not shipped.
    for (const char* reply : {R"({"success":true,"sendStatus":"WAIT_POSTAGE"})",
                              R"({"success":true})", R"({"sendStatus":1})", "[]", "not json"}) {
        SCOPED_TRACE(reply);
        EXPECT_FALSE(shippedWithoutPayment(reply));
    }
}

TEST(SendDollRules, OneDollPaysThePostageAndMoreShipFree) {
    EXPECT_EQ(postageFor(1), 12);
    EXPECT_EQ(postageText(postageFor(1)), "￥12.00");
    // The marker says whether postage is due, not how much: 12 gives -1 and 0 gives 0.
    EXPECT_EQ(postageMarker(postageFor(1)), -1);
    EXPECT_EQ(postageFor(2), 0);
    EXPECT_EQ(postageText(postageFor(3)), "￥0.00");
    EXPECT_EQ(postageMarker(postageFor(2)), 0);
    EXPECT_EQ(
        postagePayment(PayMethod::alipay),
        (json{{"payType", "alipay"}, {"cash_item_price", "12"}, {"product_id", "POSTAGE12"}}));
    EXPECT_EQ(postagePayment(PayMethod::wepay)["payType"], "wx");
}

TEST(SendDollRules, TheRecordCarriesTheTextAndTheIdsOrOpensNothing) {
    // An id written as digits in a string is read too: "58" becomes 58.
    const auto shipment = shipmentFromRecord(
        json{{"shipText", "小熊等2个娃娃"}, {"actionIdList", json::array({57, "58"})}});
    ASSERT_TRUE(shipment);
    EXPECT_EQ(shipment->shipText, "小熊等2个娃娃");
    EXPECT_EQ(shipment->actionIds, (std::vector<int64_t>{57, 58}));
    EXPECT_EQ(shipmentFromRecord(shipmentRecord(*shipment))->actionIds, shipment->actionIds);

    // One bad id refuses the whole record: 57 next to "5x" yields nothing, not a shipment of 57
    // alone. Zero, a fraction and an empty list are refused as well.
    const json refused[] = {
        json::array(),
        json{{"shipText", "x"}},
        json{{"shipText", "x"}, {"actionIdList", json::array()}},
        json{{"shipText", "x"}, {"actionIdList", json::array({57, "5x"})}},
        json{{"shipText", "x"}, {"actionIdList", json::array({0})}},
        json{{"shipText", "x"}, {"actionIdList", json::array({1.5})}},
    };
    for (const json& record : refused) {
        SCOPED_TRACE(record.dump());
        EXPECT_FALSE(shipmentFromRecord(record));
    }
}

}  // namespace
}  // namespace pelora::test
