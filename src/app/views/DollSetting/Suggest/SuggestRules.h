#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::suggest {

inline constexpr const char* kEmptyComplaint = "请写清您的问题 我们才能处理~";
inline constexpr const char* kForeignType = "SUGGEST";

// The failure text when the complaint cannot go (nothing written), or nothing.
std::optional<std::string> complaintProblem(std::string_view complaint);

// The phone as the request carries it: the typed text read as a whole number, only when
// it is above 0. Anything else (a dash, a space, a plus sign, letters) leaves it out and
// the feedback goes without it.
std::optional<int64_t> phoneToSend(std::string_view typed);
// The QQ number as typed, only when something was typed.
std::optional<std::string> qqToSend(std::string_view typed);

}  // namespace pelora::suggest
