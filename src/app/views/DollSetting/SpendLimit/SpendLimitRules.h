#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::spendlimit {

// The server's words for "no limit", both for the limit in force and for a waiting change.
inline constexpr int64_t kNoLimit = -1;
inline constexpr int64_t kMinLimit = 1;
inline constexpr int64_t kMaxLimit = 100000000;
inline constexpr std::string_view kTypedProblem = "请输入1到100000000之间的整数";
inline constexpr std::string_view kPendingNote = "24小时后生效";

// The limit as the server keeps it: what holds now, what waits, and what today has cost.
struct LimitState {
    int64_t dailyLimit = kNoLimit;
    std::optional<int64_t> pendingLimit;
    std::string pendingAt;
    int64_t spentToday = 0;
};

// The members of a querySpendLimit or setSpendLimit reply. Nothing when `dailyLimit` or
// `spentToday` is missing or not a whole number, so a garbled reply never shows a limit the
// player did not set. A waiting change counts only with both its value and its time.
std::optional<LimitState> readLimitState(std::string_view reply);

// "不限" or "300 游戏币".
std::string limitText(int64_t limit);
std::string spentText(int64_t spent);
// Empty without a waiting change; otherwise what it changes to and when it holds.
std::string pendingText(const LimitState& state);

// What the player typed as a limit: a whole number from 1 to 100000000, spaces around it
// allowed. Nothing for anything else (letters, a fraction, a sign, 0, too large).
std::optional<int64_t> readTypedLimit(std::string_view text);

// The toast after a change was asked for: the new limit when it holds at once, the 24-hour
// note when it waits; empty when the reply shows neither (the server decided otherwise).
std::string outcomeToast(const LimitState& state, int64_t asked);

}  // namespace pelora::spendlimit
