#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora {

// The pieces between occurrences of `separator`, in order; empty pieces count, so "12x"
// gives "12" and "". An empty text gives no pieces at all; an empty separator gives the
// whole text as its one piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);

// Seconds since the epoch of a "yyyy-MM-dd HH:mm:ss" text read as local time by fixed
// character positions. An empty text gives `now`. A text too short for the positions or
// with a field that is not digits gives nothing: guessing a date would show a wrong one.
std::optional<int64_t> datetimeString2time(std::string_view text, int64_t now);
// The same against the wall clock.
std::optional<int64_t> datetimeString2time(std::string_view text);

// A member of a reply as the text the preferences store keeps: texts as they are, numbers
// and flags as JSON writes them, anything else (absent, null, objects) as empty.
std::string memberAsText(const nlohmann::json& object, const char* key);

}  // namespace pelora
