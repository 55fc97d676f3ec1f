/*
 * Checks the payment rules that need no app: ordering the recharge packs, building the list of
 * bought first-charge packs, reading a purchase record and adding a top-up to the stored balance.
 * Each test walks a table of inputs and expected results and prints the failing input. Malformed
 * input gives an empty or partial list, or no value.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/views/DollManager/PayManager/PayManagerRules.h"

namespace pelora::pay {
namespace {

using nlohmann::json;

// Builds one catalogue row for each id and leaves the id's JSON type alone, so a table can mix
// texts, integers and reals.
json packs(const json& ids) {
    json out = json::array();
    for (const json& id : ids)
        out.push_back({{"id", id}, {"product_id", "P" + id.dump()}});
    return out;
}

// Reduces the rows to their ids for comparison. A row without an id becomes null, so its place in
// the order still shows.
json idsOf(const json& list) {
    json out = json::array();
    for (const json& pack : list)
        out.push_back(pack.contains("id") ? pack["id"] : json());
    return out;
}

TEST(PayManagerRules, FirstChargePacksLeadInTheirOrderAndTheRestFollowInTheirs) {
    struct Case {
        json in;
        json out;
    };
    // In the first case 101, 103 and 102 move to the front in the order they were met, not sorted,
    // and 201, 202, 205 follow in theirs. In the mixed case "102" and 101.0 count as first-charge
    // ids, while "101x" and 104 do not.
    const Case cases[] = {
        // The catalogue's order is cheapest first; whatever the prices, the first-charge
        // packs move ahead and neither group is re-sorted.
        {{201, 101, 202, 103, 205, 102}, {101, 103, 102, 201, 202, 205}},
        {{103, 102, 101}, {103, 102, 101}},
        {{201, 202}, {201, 202}},
        // Ids compare as numbers, whether the rows hold them as text or as reals.
        {{"202", "102", 101.0, "101x", 104}, {"102", 101.0, "202", "101x", 104}},
        {json::array(), json::array()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idsOf(firstChargeFirst(packs(c.in))), c.out) << c.in.dump();
    // Rows without an id stay, after the first-charge packs.
    EXPECT_EQ(idsOf(firstChargeFirst(json::array({json::object(), {{"id", 102}}}))),
              json::array({102, nullptr}));
    EXPECT_EQ(firstChargeFirst(json()), json::array());
    EXPECT_EQ(firstChargeFirst(json::object()), json::array());
}

TEST(PayManagerRules, TheBoughtListStartsWithMinusOneAndKeepsTheIdsAsGiven) {
    struct Case {
        const char* reply;
        json buyed;
    };
    // Details that are not a list give the same result as none. In the last case 5 and 104 are not
    // first-charge ids, {} has no id and 7 is not an object, so two entries survive, one still a
    // text and the other still a real.
    const Case cases[] = {
        {R"({"success":true})", {-1}},
        {R"({"success":true,"scoreDetails":[]})", {-1}},
        {R"({"success":true,"scoreDetails":{"eventTypeId":101}})", {-1}},
        {R"({"success":true,"scoreDetails":[{"eventTypeId":103},{"eventTypeId":101}]})",
         {-1, 103, 101}},
        {R"({"scoreDetails":[{"eventTypeId":5},{"eventTypeId":"102"},{},7,
            {"eventTypeId":104},{"eventTypeId":101.0}]})",
         {-1, "102", 101.0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buyedFromDetail(json::parse(c.reply)), c.buyed) << c.reply;
}

TEST(PayManagerRules, APurchaseRecordNeedsItsThreeMembers) {
    struct Case {
        const char* record;
        std::optional<Purchase> purchase;
    };
    // Numbers are taken over as their JSON text, so 6.0 becomes "6.0" and 12 becomes "12". A null
    // member counts as missing. The method's name is not judged here: "other" still reads as a
    // purchase.
    const Case cases[] = {
        {R"({"payType":"alipay","cash_item_price":"6.00","product_id":"COIN_6"})",
         Purchase{"alipay", "6.00", "COIN_6"}},
        {R"({"payType":"wx","cash_item_price":6.0,"product_id":"COIN_6"})",
         Purchase{"wx", "6.0", "COIN_6"}},
        {R"({"payType":"wx","cash_item_price":12,"product_id":"POSTAGE12"})",
         Purchase{"wx", "12", "POSTAGE12"}},
        {R"({"payType":"other","cash_item_price":1,"product_id":7})", Purchase{"other", "1", "7"}},
        {R"({"payType":"alipay","product_id":"COIN_6"})", std::nullopt},
        {R"({"payType":"alipay","cash_item_price":null,"product_id":"COIN_6"})", std::nullopt},
        {R"({"cash_item_price":6,"product_id":"COIN_6"})", std::nullopt},
        {R"({"payType":"alipay","cash_item_price":6})", std::nullopt},
        {"[1,2]", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Purchase> got = readPurchase(c.record);
        // Must stop on a mismatch, because the lines below dereference the expected purchase
        // whenever one was read.
        ASSERT_EQ(got.has_value(), c.purchase.has_value()) << c.record;
        if (got) {
            EXPECT_EQ(got->payType, c.purchase->payType) << c.record;
            EXPECT_EQ(got->price, c.purchase->price) << c.record;
            EXPECT_EQ(got->productId, c.purchase->productId) << c.record;
        }
    }
}

TEST(PayManagerRules, ATopUpAddsToTheStoredBalance) {
    struct Case {
        const char* stored;
        json add;
        std::optional<std::string> balance;
    };
    // A stored text that is empty or not a number counts as zero, so "abc" plus 5 gives "5". A
    // whole result is written without a fraction, as with 100 plus 30.0, while 10 plus 0.5 keeps
    // its half.
    const Case cases[] = {
        {"100", 30, "130"},
        {"", 30, "30"},
        {"abc", 5, "5"},
        {"-5", 10, "5"},
        {"10", 0.5, "10.5"},
        {"10", -10, "0"},
        {"100", 30.0, "130"},
        // Only a number is an amount: the balance is left as it is.
        {"100", "30", std::nullopt},
        {"100", nullptr, std::nullopt},
        {"100", json::object(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toppedUpBalance(c.stored, c.add), c.balance) << c.stored << " + " << c.add;
}

}  // namespace
}  // namespace pelora::pay
