#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::invfriend {

inline constexpr std::string_view kFieldPrompt = "请输入邀请码";
inline constexpr int kCodeLimit = 20;
// Credited on the device whatever the reply says: the server grants the same fixed reward.
inline constexpr int64_t kInviteReward = 60;
inline constexpr std::string_view kRedeemedToast = "兑换成功，您已获得60游戏币";
inline constexpr std::string_view kNoCodeToast = "邀请码不能为空哟";
inline constexpr std::string_view kOwnCodeToast = "不能邀请自己哟";

// The failure text of the first check that fails, or nothing when the code may be sent.
// The codes compare as they stand: " 10001" is not the user 10001, and the server judges it.
std::optional<std::string> redeemProblem(std::string_view enteredCode, std::string_view ownId);

}  // namespace pelora::invfriend
