/*
 * Checks the calculations behind the shipment screen without opening it: the latest shipping date,
 * the details text built from a reply, the spacing of its lines and the courier address. Each rule
 * takes plain values or JSON and returns a result, so the tests are mostly tables that pair an
 * input with its expected output. The date rule feeds the details text, which is why an unreadable
 * order time appears in both.
 */
#include "src/app/views/DollUser/Post/PostRules.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/app/common/TextUtils.h"

namespace pelora::test {
namespace {

using namespace post;
using nlohmann::json;

TEST(PostRules, TheLatestShippingTimeIsThreeDaysLaterAcrossMonthAndYearEnds) {
    // Three days from 27 February run over the 28th and 29th to 1 March in 2016, but over the 28th
    // and 1 March to 2 March in 2017. The time of day is carried over unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"2018-01-30 10:00:00", "2018-02-02 10:00:00"},
        {"2017-12-30 23:59:59", "2018-01-02 23:59:59"},
        {"2016-02-27 08:00:00", "2016-03-01 08:00:00"},  // a leap year's 29th counts
        {"2017-02-27 08:00:00", "2017-03-02 08:00:00"},
    };
    for (const auto& [ordered, latest] : cases) {
        SCOPED_TRACE(ordered);
        EXPECT_EQ(latestShippingTime(ordered, 0).value_or("(none)"), latest);
    }
    // A wrong layout or a stray letter in the day gives no value, not a guessed date.
    EXPECT_FALSE(latestShippingTime("2018/1/30", 0));
    EXPECT_FALSE(latestShippingTime("2018-01-3x 10:00:00", 0));
    // An empty order time is now.
    const int64_t now = *datetimeString2time("2018-05-01 12:00:00", 0);
    EXPECT_EQ(latestShippingTime("", now).value_or("(none)"), "2018-05-04 12:00:00");
}

TEST(PostRules, TheDetailsTextHasAPieceForEachFieldWithItsOwnColon) {
    const json full = {{"dollSendDetailModel",
                        {{"expressId", "SF1234567"},
                         {"gmtCreate", "2018-01-30 10:00:00"},
                         {"receiverAdd", "北京市朝阳区"},
                         {"receiverName", "张三"},
                         {"receiverPhone", 13800138000LL},
                         {"sendStatus", "DONE"}}}};
    EXPECT_EQ(sendInfoText(full, 0),
              "快递单号：SF1234567\n下单时间：2018-01-30 10:00:00\n最晚发货:2018-02-02 10:00:00"
              "\n预留收货地址:北京市朝阳区\n预留姓名:张三\n预留电话:13800138000\n当前状态:已发货");

    struct Case {
        json details;
        const char* text;
    };
    // Each piece after the tracking number brings its own leading newline, so a lone status starts
    // with one. An empty, unknown or non-text status reads as not shipped, and a null field is
    // skipped. An order time that is present but unreadable replaces the whole text, even when the
    // status is known.
    const Case cases[] = {
        {{{"sendStatus", "SEND"}}, "\n当前状态:已申请发货"},
        {{{"sendStatus", "POST"}}, "\n当前状态:未发货"},
        {{{"sendStatus", ""}}, "\n当前状态:未发货"},
        {{{"sendStatus", 3}}, "\n当前状态:未发货"},
        {json::object(), ""},
        // A phone the server wrote as a floating number still reads as plain digits.
        {{{"receiverPhone", 13800138000.0}}, "\n预留电话:13800138000"},
        {{{"receiverPhone", "13800138000"}}, "\n预留电话:13800138000"},
        {{{"expressId", 778899}, {"receiverName", nullptr}}, "快递单号：778899"},
        {{{"gmtCreate", "yesterday"}, {"sendStatus", "SEND"}}, kNoOrderInfo},
        {{{"gmtCreate", 1517277600}}, kNoOrderInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details.dump());
        EXPECT_EQ(sendInfoText(json{{"dollSendDetailModel", c.details}}, 0), c.text);
    }
    // Missing, null or non-object details give the failure message, unlike an empty details
    // object, which gives an empty text.
    for (const json& reply :
         {json::object(), json{{"success", true}}, json{{"dollSendDetailModel", nullptr}},
          json{{"dollSendDetailModel", "x"}}, json::array()}) {
        SCOPED_TRACE(reply.dump());
        EXPECT_EQ(sendInfoText(reply, 0), kNoOrderInfo);
    }
}

TEST(PostRules, LinesKeepTheirGapUntilTheColumnWouldRunPastItsHeight) {
    struct Case {
        std::vector<float> heights;
        float height;
        std::vector<float> tops;
    };
    // The wanted gap is 8. Three lines of 20 need 60 + 16 = 76, so 76 just fits. Heights of 20, 40
    // and 20 in a column of 90 leave 10 for two gaps, so each is 5 and the tops are 0, 25 and 70.
    // When the lines alone exceed the column, the gap stops at 0.
    const Case cases[] = {
        {{}, 100, {}},
        {{20}, 10, {0}},                   // one line has no gap to close
        {{20, 20, 20}, 100, {0, 28, 56}},  // room to spare: the whole gap
        {{20, 20, 20}, 76, {0, 28, 56}},   // exactly fits
        {{20, 40, 20}, 90, {0, 25, 70}},   // a wrapped line: the gaps close up evenly
        {{20, 20, 20}, 50, {0, 20, 40}},   // taller than the column: no gap, never overlap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(post::lineTops(c.heights, 8, c.height), c.tops);
    }
}

TEST(PostRules, TheCourierPageCarriesTheTrackingNumberOnceThereIsOne) {
    // The number joins with "?" or, when the address already has a query, with "&". Without a
    // number the address is unchanged, and an empty address stays empty.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"http://127.0.0.1:8090/courier", "SF123", "http://127.0.0.1:8090/courier?expressId=SF123"},
        {"https://c.example/q?lang=zh", "YT 9", "https://c.example/q?lang=zh&expressId=YT%209"},
        {"http://127.0.0.1:8090/courier", "", "http://127.0.0.1:8090/courier"},
        {"", "SF123", ""},
    };
    for (const auto& [url, id, page] : cases)
        EXPECT_EQ(courierPageUrl(url, id), page) << url << " " << id;
    // A numeric tracking number is read as text; a missing one, or a reply of the wrong shape,
    // gives an empty string.
    EXPECT_EQ(expressIdOf(json{{"dollSendDetailModel", {{"expressId", 778}}}}), "778");
    EXPECT_EQ(expressIdOf(json{{"dollSendDetailModel", {{"sendStatus", "SEND"}}}}), "");
    EXPECT_EQ(expressIdOf(json::array()), "");
}

}  // namespace
}  // namespace pelora::test
