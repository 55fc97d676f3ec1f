/*
 * Pure rules for purchases and balances, working on JSON and text with no state of their own.
 * Lookups go through member and numberOf, which turn a missing key or a wrong type into "nothing",
 * so the public functions need few checks. Ids may be numbers or numeric text, and lists keep each
 * entry in the form it came in.
 */
#include "src/app/views/DollManager/PayManager/PayManagerRules.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/base/FloatChars.h"
#include "platform/storage/JsonReader.h"

namespace pelora::pay {

using nlohmann::json;

namespace {

// A whole text that is a decimal number; surrounding blanks or trailing letters make it
// no number at all.
std::optional<double> numberFromText(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = floatFromChars(text.data(), end, value);
    // The parse must use up the whole text: "12a" stops at the "a" and is refused.
    if (error != std::errc() || at != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> numberOf(const json& value) {
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return numberFromText(value.get_ref<const std::string&>());
    return std::nullopt;
}

// A missing key gives a shared null, so lookups can be chained. Otherwise the reference points
// into `object`, which must outlive it.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object())
        return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::optional<std::string> textOrNumber(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number())
        return value.dump();
    return std::nullopt;
}

// Beyond 2^53 a double no longer holds every whole number, so such sums stay decimal.
constexpr double kLargestExactWhole = 9007199254740992.0;

}  // namespace

// 101, "101" and "101.0" all match, since the comparison is by value.
bool isFirstChargeId(const json& id) {
    const std::optional<double> number = numberOf(id);
    return number && (*number == 101 || *number == 102 || *number == 103);
}

json firstChargeFirst(json packs) {
    json ordered = json::array();
    if (!packs.is_array())
        return ordered;
    // Collecting the others apart keeps both groups in their order: ids 5, 102, 7, 101 become 102,
    // 101, 5, 7.
    json rest = json::array();
    for (json& pack : packs) {
        if (isFirstChargeId(member(pack, "id"))) {
            ordered.push_back(std::move(pack));
        } else {
            rest.push_back(std::move(pack));
        }
    }
    for (json& pack : rest)
        ordered.push_back(std::move(pack));
    return ordered;
}

json buyedFromDetail(const json& reply) {
    // Events 7, 101 and "103" give [-1, 101, "103"]; repeated events stay repeated.
    json buyed = json::array({-1});
    const json& details = member(reply, "scoreDetails");
    if (!details.is_array())
        return buyed;
    for (const json& detail : details) {
        const json& event = member(detail, "eventTypeId");
        if (isFirstChargeId(event))
            buyed.push_back(event);
    }
    return buyed;
}

std::optional<Purchase> readPurchase(std::string_view text) {
    const json record = readJson(text);
    const json& payType = member(record, "payType");
    std::optional<std::string> price = textOrNumber(member(record, "cash_item_price"));
    std::optional<std::string> productId = textOrNumber(member(record, "product_id"));
    if (!payType.is_string() || !price || !productId)
        return std::nullopt;
    return Purchase{payType.get<std::string>(), std::move(*price), std::move(*productId)};
}

std::optional<std::string> toppedUpBalance(std::string_view stored, const json& add) {
    // Unlike an id, an amount written as text is refused.
    if (!add.is_number())
        return std::nullopt;
    const double amount = add.get<double>();
    if (!std::isfinite(amount))
        return std::nullopt;
    const double balance = numberFromText(stored).value_or(0.0);
    const double sum = balance + amount;
    // Two finite numbers can still add up to infinity.
    if (!std::isfinite(sum))
        return std::nullopt;
    // "120" plus 30 is stored as "150", while "1.5" plus 1 takes the path below and gives "2.5".
    // The limit also keeps the cast within int64_t.
    if (sum == std::floor(sum) && std::fabs(sum) <= kLargestExactWhole)
        return std::to_string(static_cast<int64_t>(sum));
    return json(sum).dump();
}

}  // namespace pelora::pay
