#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora::charge {

// The packs whose purchase is a first charge: each can be bought once per user.
inline constexpr long long kFirstChargeIds[] = {101, 102, 103};

// A pack id as a number, whether the catalogue holds it as a number or as digits; nothing
// for anything else.
std::optional<long long> packIdOf(const nlohmann::json& id);
bool isFirstChargePack(const nlohmann::json& id);

// An id as text, the way the bought list and the catalogue are compared: 101, 101.0 and
// "101" are one id.
std::string idText(const nlohmann::json& id);

// The packs of `cashJson` to list, in order: every one whose id is not in `buyedJson`.
std::vector<nlohmann::json> visiblePacks(const nlohmann::json& cashJson,
                                         const nlohmann::json& buyedJson);

// The icon of a pack's image name: the first of the digits 1 to 5, tested in that order,
// that occurs anywhere in the name picks its coin picture; a name with none gets coin6.
std::string coinIconFor(const nlohmann::json& imageName);

// A price as a number, from a number or a decimal text ("6", "6.00"); nothing otherwise.
std::optional<double> priceNumber(const nlohmann::json& price);
// A money amount for people: whole amounts without decimals ("6"), others with up to two
// ("4.5", "0.05").
std::string formatMoney(double amount);
// "¥" and the price: a readable price as formatMoney writes it, any other text as it is.
std::string priceLabel(const nlohmann::json& price);

// A record member as display text: texts as they are, numbers as formatMoney writes
// them, anything else empty.
std::string textOf(const nlohmann::json& record, const char* key);

}  // namespace pelora::charge
