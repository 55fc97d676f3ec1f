/*
 * Checks the plain rules behind the consolation offer: reading it from a server reply, turning
 * civil times into seconds, building the purchase and the picture query, and scaling a picture
 * into its frame. The functions are called directly on literal input, so no app or scene is set
 * up. A bad id or price refuses the whole offer, while a bad time only drops the countdown.
 */
#include "src/app/views/DollMain/YiYuan/YiYuanRules.h"

#include <gtest/gtest.h>

namespace pelora::yiyuan {
namespace {

TEST(YiYuanRules, ReadsTheOfferAndTheTimeLeftByTheServersClock) {
    // From 23:55:00 to midnight is 300 seconds, and 00:04:58 adds 298, so 598 are left, shown as
    // 09:58. The reply carries both times, so the device's clock plays no part in the expected
    // value.
    auto offer = readOffer(R"({"success":true,"serverTime":"2027-12-31 23:55:00",
        "consolation":{"actionId":41,"dollId":14,"dollName":"梦幻独角兽","price":"19.90",
        "productId":"CONSOLATION","expiresAt":"2028-01-01 00:04:58"}})");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->actionId, 41);
    EXPECT_EQ(offer->dollId, 14);
    EXPECT_EQ(offer->dollName, "梦幻独角兽");
    EXPECT_EQ(priceText(offer->price), "¥19.90");
    EXPECT_EQ(offer->secondsLeft, 598) << "across a year's end";
    EXPECT_EQ(timeLeftText(*offer->secondsLeft), "剩余 09:58");
    EXPECT_EQ(timeLeftText(1), "剩余 00:01");
    EXPECT_EQ(timeLeftText(0), "已过期");

    offer = readOffer(R"({"consolation":{"actionId":1,"dollId":1,"dollName":"x","price":"5",
        "expiresAt":"soon"}})");
    ASSERT_TRUE(offer) << "an unreadable time still offers, without a countdown";
    EXPECT_FALSE(offer->secondsLeft);
}

TEST(YiYuanRules, AnOfferWithoutIdsOrAPlainPriceIsNoOffer) {
    // Each entry is spliced into the reply as raw JSON. The inner quotes make most of them texts,
    // while 19.9 arrives as a number and is refused for that alone.
    const char* prices[] = {R"("")",    R"("0.00")", R"("-1")", R"("1.999")",
                            R"("1e3")", R"("12.")",  R"(19.9)", R"("abc")"};
    for (const char* price : prices) {
        const std::string reply =
            std::string(R"({"consolation":{"actionId":1,"dollId":2,"price":)") + price + "}}";
        EXPECT_FALSE(readOffer(reply)) << price;
    }
    EXPECT_FALSE(readOffer(R"({"consolation":{"actionId":"1","dollId":2,"price":"1"}})"));
    EXPECT_FALSE(readOffer(R"({"consolation":null})"));
    EXPECT_FALSE(readOffer("not json"));
}

TEST(YiYuanRules, CivilTimesAreExactAndStrict) {
    EXPECT_EQ(civilSeconds("1970-01-01 00:00:00"), 0);
    EXPECT_EQ(
        civilSeconds("2028-03-01 00:00:00").value() - civilSeconds("2028-02-28 00:00:00").value(),
        2 * 86400)
        << "a leap day";
    for (const char* bad : {"2027-13-01 00:00:00", "2027-01-01T00:00:00", "2027-1-01 00:00:00",
                            "2027-01-01 24:00:00", ""})
        EXPECT_FALSE(civilSeconds(bad)) << bad;
}

TEST(YiYuanRules, ThePurchaseIsTheConsolationAtTheOffersPrice) {
    Offer offer;
    offer.price = "19.90";
    // Only the price is set on the offer, so the product id does not depend on a reply having been
    // read.
    EXPECT_EQ(purchase(PayMethod::alipay, offer), (nlohmann::json{{"payType", "alipay"},
                                                                  {"cash_item_price", "19.90"},
                                                                  {"product_id", "CONSOLATION"}}));
    EXPECT_EQ(purchase(PayMethod::wepay, offer)["payType"], "wx");
    EXPECT_EQ(dollQuery(14),
              "select t.img as itemImg, t.img_detail as imgDetail, t.name as "
              "itemName from doll_item t where t.biz_id = 14");
}

TEST(YiYuanRules, ThePictureFitsWholeInsideItsFrame) {
    // The tighter side sets the scale. For 357x664 that is 130 / 664, giving a width of about
    // 69.9; for 400x200 it is 130 / 400, giving a height of 65. A size that cannot be read, or has
    // a zero side, keeps the frame's width.
    const Size tall = fitInside({130, 130}, "357x664");
    EXPECT_FLOAT_EQ(tall.height, 130);
    EXPECT_NEAR(tall.width, 130 * 357.0f / 664, 0.01);
    const Size wide = fitInside({130, 130}, "400x200");
    EXPECT_FLOAT_EQ(wide.width, 130);
    EXPECT_FLOAT_EQ(wide.height, 65);
    EXPECT_FLOAT_EQ(fitInside({130, 130}, "x").width, 130);
    EXPECT_FLOAT_EQ(fitInside({130, 130}, "0x5").width, 130);
}

}  // namespace
}  // namespace pelora::yiyuan
