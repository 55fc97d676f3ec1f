#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::codes {

// The stored balance after `coins` are added, as text. An unset, empty or unreadable
// balance counts as 0; a sum beyond the largest balance stops there.
std::string creditedBalance(std::string_view stored, int64_t coins);

// The message meant for the player in a failed reply, `resultView`; nothing for the
// request layer's network tags, a reply that is no JSON object, or an empty message.
std::optional<std::string> resultViewOf(std::string_view failure);

}  // namespace pelora::codes
