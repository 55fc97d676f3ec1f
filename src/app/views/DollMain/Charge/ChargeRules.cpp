/*
 * Turns loosely typed catalogue records into ids, prices, texts and picture paths. Numbers may
 * arrive as JSON numbers or as decimal text, so packIdOf() and priceNumber() bring both to one
 * form, using decimalText() for the text. Comparison with the bought list builds on idText(), and
 * displayed amounts go through formatMoney(). The functions share no state.
 */
#include "src/app/views/DollMain/Charge/ChargeRules.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/base/FloatChars.h"

namespace pelora::charge {

using nlohmann::json;

namespace {

std::optional<double> decimalText(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    // The number must fill the whole text: "6.00" gives 6, while "6a" gives nothing.
    auto [at, error] = floatFromChars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<long long> packIdOf(const json& id) {
    if (id.is_number_integer())
        return id.get<long long>();
    std::optional<double> value;
    if (id.is_number())
        value = id.get<double>();
    else if (id.is_string())
        value = decimalText(id.get_ref<const std::string&>());
    // Up to 1e15 a double still holds whole numbers exactly and the cast below is in range.
    // "101.0" passes as 101; 101.5 is refused. JSON integers have returned above and skip this
    // limit.
    if (!value || *value != std::floor(*value) || std::fabs(*value) > 1e15)
        return std::nullopt;
    return static_cast<long long>(*value);
}

bool isFirstChargePack(const json& id) {
    const std::optional<long long> number = packIdOf(id);
    if (!number)
        return false;
    for (long long first : kFirstChargeIds) {
        if (*number == first)
            return true;
    }
    return false;
}

std::string idText(const json& id) {
    if (std::optional<long long> number = packIdOf(id))
        return std::to_string(*number);
    if (id.is_string())
        return id.get<std::string>();
    return id.dump();
}

std::vector<json> visiblePacks(const json& cashJson, const json& buyedJson) {
    std::vector<json> out;
    if (!cashJson.is_array())
        return out;
    for (const json& pack : cashJson) {
        if (!pack.is_object())
            continue;
        const auto id = pack.find("id");
        const std::string text = id == pack.end() ? std::string() : idText(*id);
        bool bought = false;
        // A pack without an id is never matched and so stays listed; a bought list that is no
        // array counts as empty. With 101 and "102" bought, packs 101, 102 and 103 leave just 103.
        if (buyedJson.is_array() && id != pack.end()) {
            for (const json& entry : buyedJson)
                bought = bought || idText(entry) == text;
        }
        if (!bought)
            out.push_back(pack);
    }
    return out;
}

std::string coinIconFor(const json& imageName) {
    const std::string name = imageName.is_string() ? imageName.get<std::string>() : "";
    for (char digit = '1'; digit <= '5'; ++digit) {
        // The order of the digits decides, not their place in the name: "img_52" gives coin2.
        if (name.find(digit) != std::string::npos)
            return std::string("DollRoom/buy_img_coin") + digit + ".png";
    }
    return "DollRoom/buy_img_coin6.png";
}

std::optional<double> priceNumber(const json& price) {
    if (price.is_number()) {
        const double value = price.get<double>();
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }
    if (price.is_string())
        return decimalText(price.get_ref<const std::string&>());
    return std::nullopt;
}

std::string formatMoney(double amount) {
    // Money is counted in cents; rounding there keeps 0.1 + 0.2 from showing as 0.30000001.
    const long long cents = std::llround(amount * 100);
    // Both parts are taken from the absolute value, so the sign is written once: -0.5 is -50 cents
    // and gives "-0.5".
    const long long whole = std::llabs(cents) / 100;
    const long long rest = std::llabs(cents) % 100;
    std::string text = (cents < 0 ? "-" : "") + std::to_string(whole);
    if (rest == 0)
        return text;
    text += '.';
    // The tenths are written even when zero, a zero in the hundredths is not: 5 cents give "0.05",
    // 450 give "4.5".
    text += static_cast<char>('0' + rest / 10);
    if (rest % 10 != 0)
        text += static_cast<char>('0' + rest % 10);
    return text;
}

std::string priceLabel(const json& price) {
    if (std::optional<double> value = priceNumber(price))
        return "¥" + formatMoney(*value);
    // A missing price, or one that is neither number nor text, leaves the sign alone.
    return "¥" + (price.is_string() ? price.get<std::string>() : std::string());
}

std::string textOf(const json& record, const char* key) {
    if (!record.is_object())
        return {};
    const auto it = record.find(key);
    if (it == record.end())
        return {};
    // Text is not reformatted here: "6.00" stays "6.00", where priceLabel() would show "¥6".
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return formatMoney(it->get<double>());
    return {};
}

}  // namespace pelora::charge
