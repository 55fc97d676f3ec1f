#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelora::sure {

// The Christmas pack sold at half its usual price.
inline constexpr const char* kHalfPriceProduct = "DILT2017XMAS_20";

// What the confirmation shows of a pack's price. `money` is always what the purchase
// charges: the catalogue price. The half-price pack also shows the usual price, twice the
// catalogue price, struck through in `struck`.
struct PriceDisplay {
    std::string money;
    std::optional<std::string> struck;
};
PriceDisplay priceDisplay(const nlohmann::json& pack);

// The parameter of "CASH_ITEM_ON_TOUCH": the method, and the pack's price and product id
// as the catalogue gives them.
std::string purchaseRecord(const std::string& payType, const nlohmann::json& pack);

// A coin count from a record member (a number or digits); 0 for anything else.
long long coinsOf(const nlohmann::json& value);

// The stored balance after adding `coins`; an unset, empty or unreadable balance counts
// as 0.
std::string balanceAfter(const std::string& stored, long long coins);

}  // namespace pelora::sure
