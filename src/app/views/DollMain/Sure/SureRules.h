#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pelora::sure {

// The price the confirmation shows: what the purchase charges, the catalogue price, and
// no other. A pack sold at a reduced price shows that price alone: a struck "usual" price
// would have to be one the pack was really sold at, and the catalogue knows none.
std::string shownPrice(const nlohmann::json& pack);

// The parameter of "CASH_ITEM_ON_TOUCH": the method, and the pack's price and product id
// as the catalogue gives them.
std::string purchaseRecord(const std::string& payType, const nlohmann::json& pack);

// A coin count from a record member (a number or digits); 0 for anything else.
long long coinsOf(const nlohmann::json& value);

// The stored balance after adding `coins`; an unset, empty or unreadable balance counts
// as 0.
std::string balanceAfter(const std::string& stored, long long coins);

}  // namespace pelora::sure
