/*
 * Runs the recharge list's rules and those of the purchase confirmation over tables of JSON
 * values. The charge functions turn a pack's name, id and price into an icon, a comparable id and
 * a label; the sure functions yield the confirmed price, the purchase record and the new balance.
 * Fields arrive as numbers, numeric strings, plain text or null, and the tables fix what each form
 * gives.
 */
#include "src/app/views/DollMain/Charge/ChargeRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/views/DollMain/Sure/SureRules.h"

namespace pelora::test {
namespace {

using nlohmann::json;

TEST(ChargeRulesTest, TheIconIsTheFirstOfOneToFiveThatTheNameHolds) {
    // The search goes by digit value, not by place in the name: "pack_53" holds 5 and 3 and gets
    // icon 3. Anything else falls back to icon 6, even the number 12, because only strings are
    // searched.
    const std::pair<json, const char*> cases[] = {
        {"buy_img_coin31", "DollRoom/buy_img_coin1.png"},  // 1 is tested before 3
        {"pack_53", "DollRoom/buy_img_coin3.png"},
        {"x5y2", "DollRoom/buy_img_coin2.png"},
        {"coin4", "DollRoom/buy_img_coin4.png"},
        {"5", "DollRoom/buy_img_coin5.png"},
        {"buy_img_coin6", "DollRoom/buy_img_coin6.png"},
        {"gold_07890", "DollRoom/buy_img_coin6.png"},
        {"", "DollRoom/buy_img_coin6.png"},
        {12, "DollRoom/buy_img_coin6.png"},  // not a name
        {json(), "DollRoom/buy_img_coin6.png"},
    };
    for (const auto& [name, icon] : cases) {
        SCOPED_TRACE(name.dump());
        EXPECT_EQ(charge::coinIconFor(name), icon);
    }
}

TEST(ChargeRulesTest, BoughtPacksAreLeftOutWhateverFormTheirIdsTake) {
    const json cash = json::parse(R"([
        {"id": 101}, {"id": "102"}, {"id": 103.0}, {"id": 201}, {"id": "abc"}, {"no": "id"}])");
    struct Case {
        json bought;
        std::vector<std::string> shown;
    };
    // A -1 matches no pack here and hides nothing. Ids match across types: the string "101" hides
    // the number 101, and the number 102 hides the string "102". A null list counts as nothing
    // bought.
    const Case cases[] = {
        {json::array(), {"101", "102", "103", "201", "abc", "null"}},
        {json::parse(R"([-1])"), {"101", "102", "103", "201", "abc", "null"}},
        {json::parse(R"([-1, "101", 102, 103])"), {"201", "abc", "null"}},
        {json::parse(R"([-1, "abc"])"), {"101", "102", "103", "201", "null"}},
        {json(), {"101", "102", "103", "201", "abc", "null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bought.dump());
        std::vector<std::string> shown;
        for (const json& pack : charge::visiblePacks(cash, c.bought))
            shown.push_back(charge::idText(pack.value("id", json())));
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(ChargeRulesTest, OnlyPacks101To103AreFirstCharges) {
    for (const json& id : {json(101), json("102"), json(103.0)})
        EXPECT_TRUE(charge::isFirstChargePack(id)) << id.dump();
    // Text or a fraction that merely starts like a valid id does not count: neither "101a" nor
    // 101.5 is cut down to 101.
    for (const json& id : {json(100), json(104), json(201), json("101a"), json(101.5), json()})
        EXPECT_FALSE(charge::isFirstChargePack(id)) << id.dump();
}

TEST(ChargeRulesTest, PricesShowWithoutNeedlessDecimals) {
    // As a double, 0.1 + 0.2 is slightly more than 0.3, so that row needs rounding as well as the
    // dropping of trailing zeros.
    const std::pair<json, const char*> cases[] =
        {
            {6, "¥6"},         {6.0, "¥6"},       {"6.00", "¥6"},      {4.5, "¥4.5"},
            {0.05, "¥0.05"},   {"12.3", "¥12.3"}, {0.1 + 0.2, "¥0.3"}, {128, "¥128"},
            {"免费", "¥免费"},  // a text that is no number shows as it stands
        };
    for (const auto& [price, label] : cases) {
        SCOPED_TRACE(price.dump());
        EXPECT_EQ(charge::priceLabel(price), label);
    }
}

// What the player reads is what is paid, and nothing else: not even the reduced pack shows a
// struck "usual" price it was never sold at.
TEST(ChargeRulesTest, TheConfirmationShowsTheChargedPriceAlone) {
    // Rounding to two decimals touches the shown text alone: 0.025 reads ¥0.03 while the purchase
    // record keeps 0.025.
    const std::pair<json, std::string> cases[] = {
        {{{"product_id", "DILT2017XMAS_20"}, {"cash_item_price", 20.0}}, "¥20"},
        {{{"product_id", "DILT2017XMAS_20"}, {"cash_item_price", "2.25"}}, "¥2.25"},
        {{{"product_id", "DILT2017XMAS_20"}, {"cash_item_price", 0.025}}, "¥0.03"},
        {{{"product_id", "COIN_6"}, {"cash_item_price", 6.0}}, "¥6"},
        {{{"product_id", "DILT2017XMAS_20"}, {"cash_item_price", "?"}}, "¥?"},
    };
    for (const auto& [pack, money] : cases) {
        SCOPED_TRACE(pack.dump());
        EXPECT_EQ(sure::shownPrice(pack), money);
        // The purchase carries the catalogue's price exactly as the catalogue has it.
        EXPECT_EQ(json::parse(sure::purchaseRecord("alipay", pack))["cash_item_price"],
                  pack["cash_item_price"]);
    }
}

TEST(ChargeRulesTest, TheBalanceGrowsFromWhatIsStored) {
    // Stored text that is empty or no number counts as 0, so "x" plus 5 gives 5; a negative
    // balance is kept, so -3 plus 5 gives 2.
    const std::tuple<const char*, long long, const char*> cases[] = {
        {"", 30, "30"}, {"12", 30, "42"}, {"12", 0, "12"}, {"x", 5, "5"}, {"-3", 5, "2"},
    };
    for (const auto& [stored, coins, after] : cases)
        EXPECT_EQ(sure::balanceAfter(stored, coins), after) << stored << " + " << coins;
}

}  // namespace
}  // namespace pelora::test
