// Codes: a friend's invitation code and the operator's welfare codes.

#include "server/RequestHandler.h"

#include <optional>
#include <string>

#include "server/EndpointRules.h"
#include "server/Reply.h"

namespace pelora::server {

using namespace endpoints;

namespace {

constexpr const char* kInvitationRefused = "20010";
constexpr const char* kPromCodeRefused = "20011";

// The user id an invitation code names: digits only, as the app shows a user's own code.
// A code is read exactly as shown, so "010001" names nobody: no user id starts with 0.
std::optional<int64_t> invitedUser(const std::string& code) {
    if (code.empty() || code.size() > 18 ||
        code.find_first_not_of("0123456789") != std::string::npos || code[0] == '0') {
        return std::nullopt;
    }
    return std::stoll(code);
}

}  // namespace

nlohmann::json RequestHandler::changeDiscountCode(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    const std::string& code = envelope.text("discountCode");
    if (code.empty()) {
        throw RequestError("邀请码不能为空哟 (the discountCode is empty)", kInvitationRefused);
    }
    // Nothing is trimmed: " 10001" is not a code the app shows anyone.
    const std::optional<int64_t> friendId = invitedUser(code);
    if (!friendId) {
        throw RequestError(
            "邀请码不正确，请检查后重新输入 (an invitation code is a user id, digits only)",
            kInvitationRefused);
    }
    using Outcome = Store::InvitationOutcome;
    switch (store_.redeemInvitation(user, *friendId, kInvitationReward,
                                    settings_.inviteRewardsPerDay, Reply::timeText(now))) {
        case Outcome::Credited:
            break;
        case Outcome::OwnCode:
            throw RequestError("不能邀请自己哟 (the code is your own user id)", kInvitationRefused);
        case Outcome::UnknownFriend:
            throw RequestError("邀请码不存在，请检查后重新输入 (no user has this id)",
                               kInvitationRefused);
        case Outcome::Mutual:
            throw RequestError("不能互相使用邀请码哟 (this friend has redeemed your code)",
                               kInvitationRefused);
        case Outcome::AlreadyInvited:
            throw RequestError(
                "您已经使用过邀请码了，每位用户只能使用一次 (an invitation code is redeemed once "
                "per user)",
                kInvitationRefused);
    }
    return {{"sumValue", kInvitationReward}};
}

nlohmann::json RequestHandler::changePromCode(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    // The app sends the field as typed, empty too; nothing is trimmed.
    const std::string& code = envelope.text("discountCode");
    if (code.empty()) {
        throw RequestError("福利码不能为空哟 (the discountCode is empty)", kPromCodeRefused);
    }
    using Outcome = Store::PromRedemption::Outcome;
    const Store::PromRedemption r = store_.redeemPromCode(user, code, Reply::timeText(now));
    switch (r.outcome) {
        case Outcome::Credited:
            break;
        case Outcome::UnknownCode:
            throw RequestError("福利码不存在，请检查后重新输入 (no such welfare code)",
                               kPromCodeRefused);
        case Outcome::Expired:
            throw RequestError("这个福利码已过期 (the code has expired)", kPromCodeRefused);
        case Outcome::UsedUp:
            throw RequestError("这个福利码已被领完了 (the code has no uses left)",
                               kPromCodeRefused);
        case Outcome::AlreadyUsed:
            throw RequestError("您已经领取过这个福利码了 (each user redeems a code once)",
                               kPromCodeRefused);
    }
    return {{"sumValue", r.coins}, {"text", r.text}};
}

}  // namespace pelora::server
