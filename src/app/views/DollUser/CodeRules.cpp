/*
 * Works out the new coin balance as text, and picks the player's message out of a failed reply.
 */
#include "src/app/views/DollUser/CodeRules.h"

#include <charconv>
#include <limits>

#include "platform/storage/JsonReader.h"

namespace pelora::codes {

std::string creditedBalance(std::string_view stored, int64_t coins) {
    int64_t balance = 0;
    const char* end = stored.data() + stored.size();
    auto [at, error] = std::from_chars(stored.data(), end, balance);
    // Text must be a number to its last character: "50" plus 20 gives "70", but "12a" plus 20
    // gives "20".
    if (error != std::errc() || at != end)
        balance = 0;
    int64_t sum = 0;
    // On overflow the sign of `coins` tells which limit was passed.
    if (__builtin_add_overflow(balance, coins, &sum))
        sum = coins > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return std::to_string(sum);
}

std::optional<std::string> resultViewOf(std::string_view failure) {
    const nlohmann::json reply = readJson(failure);
    if (!reply.is_object())
        return std::nullopt;
    auto it = reply.find("resultView");
    if (it == reply.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace pelora::codes
