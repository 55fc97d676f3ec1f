#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelora::promcode {

inline constexpr std::string_view kInputTitle = "请输入福利码";
// What the field reads once a code has been redeemed.
inline constexpr std::string_view kFieldAfterRedeem = "请输入邀请码";
inline constexpr int kCodeLimit = 20;

// What a successful redemption grants: the coins to credit (`sumValue`) and the message
// for the dialog (`text`).
struct Grant {
    int64_t coins = 0;
    std::string text;
};

// The grant of a success reply. `sumValue` is a whole number or the text of one; anything
// else credits nothing on the device (the server has granted what it granted, and the
// next balance from the server shows it). Without a `text` the reply's `resultView`
// stands in, so the dialog is never blank when the server said anything at all.
Grant grantOf(std::string_view reply);

}  // namespace pelora::promcode
