/*
 * Small helpers without shared state that cut a text into pieces, read a date and time from fixed
 * columns, and turn a JSON member into plain text.
 */
#include "src/app/common/TextUtils.h"

#include <charconv>
#include <ctime>

namespace pelora {

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, at - start));
        // Searching resumes behind the separator, so matches never overlap: "aaa" cut by "aa"
        // gives "" and "a".
        start = at + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

namespace {

// Does not check the text's length: the caller must make sure that position + count lies within
// it. "07" gives 7, and a single character that is not a digit gives nothing.
std::optional<int> digitsAt(std::string_view text, size_t position, size_t count) {
    int value = 0;
    for (size_t i = position; i < position + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<int64_t> datetimeString2time(std::string_view text, int64_t now) {
    if (text.empty())
        return now;
    constexpr size_t kLength = 19;  // "yyyy-MM-dd HH:mm:ss"
    if (text.size() < kLength)
        return std::nullopt;
    // Only the digit columns are looked at. The characters between them, and anything after the
    // 19th, have no influence on the result.
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 5, 2);
    const auto day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2);
    const auto minute = digitsAt(text, 14, 2);
    const auto second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    local.tm_year = *year - 1900;
    local.tm_mon = *month - 1;
    local.tm_mday = *day;
    local.tm_hour = *hour;
    local.tm_min = *minute;
    local.tm_sec = *second;
    local.tm_isdst = -1;  // let the time zone rules decide whether summer time applies
    const std::time_t seconds = std::mktime(&local);
    // -1 is how mktime reports failure, so the second just before the epoch gives nothing as well.
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(seconds);
}

std::optional<int64_t> datetimeString2time(std::string_view text) {
    return datetimeString2time(text, static_cast<int64_t>(std::time(nullptr)));
}

std::string memberAsText(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    // dump() writes 12 as "12" and true as "true"; strings are returned earlier because it would
    // put quotes around them.
    if (it->is_number() || it->is_boolean())
        return it->dump();
    return {};
}

}  // namespace pelora
