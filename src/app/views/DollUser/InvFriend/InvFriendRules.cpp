/*
 * Screens a friend's code before it is sent; emptiness is tested first, so an empty own id never
 * yields the own-code text.
 */
#include "src/app/views/DollUser/InvFriend/InvFriendRules.h"

namespace pelora::invfriend {

std::optional<std::string> redeemProblem(std::string_view enteredCode, std::string_view ownId) {
    if (enteredCode.empty())
        return std::string(kNoCodeToast);
    if (enteredCode == ownId)
        return std::string(kOwnCodeToast);
    return std::nullopt;
}

}  // namespace pelora::invfriend
