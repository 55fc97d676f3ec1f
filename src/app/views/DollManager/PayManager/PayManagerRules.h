#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora::pay {

// The packs a user may buy once, as their ids; the catalogue and the server's score
// details name them alike.
bool isFirstChargeId(const nlohmann::json& id);

// The recharge list in display order: the first-charge packs lead, in the order they came
// (the catalogue's, cheapest first), then every other pack in its own order. Anything but
// an array gives an empty list.
nlohmann::json firstChargeFirst(nlohmann::json packs);

// The first-charge packs already bought, from a score detail reply: -1 first, so the list
// is never empty, then every first-charge `eventTypeId` of `scoreDetails` in reply order,
// each as the reply gives it.
nlohmann::json buyedFromDetail(const nlohmann::json& reply);

// One purchase as a screen asks for it.
struct Purchase {
    std::string payType;
    std::string price;
    std::string productId;
};
// The purchase record of "CASH_ITEM_ON_TOUCH": an object with `payType`, `cash_item_price`
// (text, or a number written as JSON writes it) and `product_id` (text or number). Nothing
// for a record that lacks one of them.
std::optional<Purchase> readPurchase(std::string_view text);

// The stored balance after a top-up of `add` coins (a JSON number); an unset, empty or
// unreadable balance counts as 0. Whole results are written as whole numbers. Nothing for
// an amount that is not a finite number, so a bad top-up never corrupts the balance.
std::optional<std::string> toppedUpBalance(std::string_view stored, const nlohmann::json& add);

}  // namespace pelora::pay
