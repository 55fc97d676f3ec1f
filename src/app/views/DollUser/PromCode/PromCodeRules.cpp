/*
 * Reads a redemption reply into a coin count and a message. grantOf accepts only a JSON object and
 * takes each member through a helper that tolerates a wrong type, so an unusable count becomes
 * zero and an unusable message becomes an empty text.
 */
#include "src/app/views/DollUser/PromCode/PromCodeRules.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"

namespace pelora::promcode {

namespace {

// Whole coin counts only, and none so large that a balance could not hold them.
constexpr double kLargestCount = 1e15;

// The numbers 12 and 12.0 and the text "12" all give 12, whereas 12.5, "12 " and "+12" give
// nothing, since from_chars skips no spaces and takes no plus sign.
std::optional<int64_t> wholeNumber(const nlohmann::json& value) {
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) &&
            std::fabs(number) <= kLargestCount)
            return static_cast<int64_t>(number);
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        int64_t number = 0;
        const char* end = text.data() + text.size();
        auto [at, error] = std::from_chars(text.data(), end, number);
        // `at == end` rejects trailing characters, as in "12a", and `error` reports a number too
        // large for int64_t.
        if (!text.empty() && error == std::errc() && at == end)
            return number;
    }
    return std::nullopt;
}

std::string textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Grant grantOf(std::string_view reply) {
    Grant grant;
    const nlohmann::json object = readJson(reply);
    // The default grant, zero coins and no text, stands for a reply that is not an object.
    if (!object.is_object())
        return grant;
    if (auto it = object.find("sumValue"); it != object.end())
        grant.coins = wholeNumber(*it).value_or(0);
    grant.text = textMember(object, "text");
    if (grant.text.empty())
        grant.text = textMember(object, "resultView");
    return grant;
}

}  // namespace pelora::promcode
