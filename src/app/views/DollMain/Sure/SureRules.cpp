/*
 * Works out what the purchase confirmation shows, sends and stores, as functions of the pack and
 * the saved balance alone. Missing pack members read as null, and an unreadable count or balance
 * becomes 0.
 */
#include "src/app/views/DollMain/Sure/SureRules.h"

#include <charconv>

#include "src/app/views/DollMain/Charge/ChargeRules.h"

namespace pelora::sure {

using nlohmann::json;

namespace {

const json& member(const json& record, const char* key) {
    static const json kNull;
    if (!record.is_object())
        return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

}  // namespace

PriceDisplay priceDisplay(const json& pack) {
    const json& price = member(pack, "cash_item_price");
    PriceDisplay display{charge::priceLabel(price), std::nullopt};
    const json& product = member(pack, "product_id");
    // The type is checked first because get<std::string>() throws on anything else. A catalogue
    // price of 10 leaves `money` at 10 and strikes through 20; a price that is no number strikes
    // nothing.
    if (product.is_string() && product.get<std::string>() == kHalfPriceProduct) {
        // The player pays the catalogue price, so that is the price shown; the usual
        // price it halves is what gets struck through.
        if (std::optional<double> value = charge::priceNumber(price))
            display.struck = "¥" + charge::formatMoney(*value * 2);
    }
    return display;
}

std::string purchaseRecord(const std::string& payType, const json& pack) {
    // The ordered type writes members in the order they are added, where plain json would sort
    // them by key. A missing price or id is written as null.
    nlohmann::ordered_json record;
    record["payType"] = payType;
    record["cash_item_price"] = member(pack, "cash_item_price");
    record["product_id"] = member(pack, "product_id");
    return record.dump();
}

long long coinsOf(const json& value) {
    const std::optional<long long> number = charge::packIdOf(value);
    return number ? *number : 0;
}

std::string balanceAfter(const std::string& stored, long long coins) {
    long long balance = 0;
    const char* end = stored.data() + stored.size();
    auto [at, error] = std::from_chars(stored.data(), end, balance);
    // Digits followed by anything else also count as 0: "12x" plus 5 coins gives "5".
    if (error != std::errc() || at != end)
        balance = 0;
    return std::to_string(balance + coins);
}

}  // namespace pelora::sure
