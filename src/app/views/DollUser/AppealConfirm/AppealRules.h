#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::appeal {

inline constexpr int kDollAccType = 1;
inline constexpr int kCoinsAccType = 2;
// Both bounds are valid phones: the 11-digit numbers and the single 10-digit 9999999999.
inline constexpr int64_t kLowestPhone = 9999999999;
inline constexpr int64_t kHighestPhone = 99999999999;

// The failure text of the first check that fails, or nothing when the appeal may go.
std::optional<std::string> appealProblem(std::string_view reason, std::string_view phoneText);

}  // namespace pelora::appeal
