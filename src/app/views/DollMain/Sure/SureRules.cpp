/*
 * Turns a pack's catalogue record into the price label, order text and coin count the confirmation
 * uses, and adds coins to the stored balance text.
 */
#include "src/app/views/DollMain/Sure/SureRules.h"

#include <charconv>

#include "src/app/views/DollMain/Charge/ChargeRules.h"

namespace pelora::sure {

using nlohmann::json;

namespace {

const json& member(const json& record, const char* key) {
    // The static null gives a missing member something to refer to after the call; a found one
    // refers into record itself.
    static const json kNull;
    if (!record.is_object())
        return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

}  // namespace

std::string shownPrice(const json& pack) {
    return charge::priceLabel(member(pack, "cash_item_price"));
}

std::string purchaseRecord(const std::string& payType, const json& pack) {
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
    // Trailing characters void the whole text: "120" plus 60 gives "180", but "120x" plus 60 gives
    // "60".
    if (error != std::errc() || at != end)
        balance = 0;
    return std::to_string(balance + coins);
}

}  // namespace pelora::sure
