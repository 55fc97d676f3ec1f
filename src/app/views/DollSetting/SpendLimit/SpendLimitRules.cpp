/*
 * Turns a limit reply into a LimitState, words that state for the page and its toasts, and reads a
 * typed amount; it keeps no state of its own, and input it cannot use comes back as an empty
 * optional.
 */
#include "src/app/views/DollSetting/SpendLimit/SpendLimitRules.h"

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"

namespace pelora::spendlimit {

namespace {

using nlohmann::json;

std::optional<int64_t> wholeMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // A fraction such as 300.0 or a quoted "300" is not an integer to the parser and counts as
    // missing.
    if (it->is_number_integer())
        return it->get<int64_t>();
    return std::nullopt;
}

}  // namespace

std::optional<LimitState> readLimitState(std::string_view reply) {
    const json object = readJson(reply);
    if (!object.is_object())
        return std::nullopt;
    const auto limit = wholeMember(object, "dailyLimit");
    const auto spent = wholeMember(object, "spentToday");
    if (!limit || !spent)
        return std::nullopt;
    LimitState state;
    state.dailyLimit = *limit;
    state.spentToday = *spent;
    const auto pending = wholeMember(object, "pendingLimit");
    auto at = object.find("pendingAt");
    // Half a waiting change is left out without failing the whole reply.
    if (pending && at != object.end() && at->is_string() &&
        !at->get_ref<const std::string&>().empty()) {
        state.pendingLimit = *pending;
        state.pendingAt = at->get<std::string>();
    }
    return state;
}

std::string limitText(int64_t limit) {
    // Tests for anything below 1, not just -1, so a 0 also reads as no limit.
    if (limit < kMinLimit)
        return "不限";
    return std::to_string(limit) + " 游戏币";
}

std::string spentText(int64_t spent) {
    return "今日已花费 " + std::to_string(spent) + " 游戏币";
}

std::string pendingText(const LimitState& state) {
    if (!state.pendingLimit)
        return {};
    // The minutes are enough to say when; the seconds only make the line longer.
    const std::string when =
        state.pendingAt.size() >= 16 ? state.pendingAt.substr(0, 16) : state.pendingAt;
    return "改为" + limitText(*state.pendingLimit) + "，" + std::string(kPendingNote) + "\n" +
           when + " 起";
}

std::optional<int64_t> readTypedLimit(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // Nine digits hold the largest limit; more can only be too large (or overflow).
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // "300" runs through 3, 30 and 300; nine digits reach at most 999999999, far inside 64
        // bits.
        value = value * 10 + (c - '0');
    }
    if (value < kMinLimit || value > kMaxLimit)
        return std::nullopt;
    return value;
}

std::string outcomeToast(const LimitState& state, int64_t asked) {
    // The limit in force is compared first, so asking again for the one that holds gets the
    // immediate wording even while another waits.
    if (state.dailyLimit == asked)
        return asked == kNoLimit ? "当前不限额"
                                 : "每日限额已改为" + limitText(asked) + "，立即生效";
    // An empty pendingLimit equals no number, so without a waiting change this falls through to
    // the empty text.
    if (state.pendingLimit == asked)
        return "每日限额将改为" + limitText(asked) + "，" + std::string(kPendingNote);
    return {};
}

}  // namespace pelora::spendlimit
