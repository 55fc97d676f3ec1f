#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/common/TextUtils.h"

namespace pelora {

// The sign-in's decisions and reply readings, apart from any screen.

// What the main scene shows once it knows whether a user is stored.
enum class SignInView {
    guest,  // create a guest user first
    login,  // ask for the WeChat login
    lobby,
};

// A build newer than the server knows signs in as a guest, except on Android, where the
// WeChat login is always offered.
SignInView chooseSignInView(bool hasUserId, bool newerBuild, bool android);

// The WeChat profile's display fields, kept for the screens that show the player.
struct WechatProfile {
    std::string name;
    std::string iconUrl;
    std::string gender;
};
WechatProfile wechatProfileOf(const nlohmann::json& profile);

// The binding request's members: the profile with uid, expiration, name and iconurl under
// the names the server knows (expiration serves as both times); every other member stays
// as it came.
nlohmann::json bindingMembersFromProfile(const nlohmann::json& profile);

// A guest user as genUser.json creates it. Absent when the reply names no user id or no
// token: storing such a user would leave the app without one and ask for another.
struct GuestUser {
    std::string userId;
    std::string userToken;
    std::string gmtCreate;
};
std::optional<GuestUser> guestUserFromReply(const std::string& reply);

// The signed-in user of a binding reply's bindingUserModel. Absent when the reply has no
// model; a model without a user id or token gives no user either.
struct BoundUser {
    std::string userId;
    std::string userToken;
    std::string gmtCreate;
};
// `hasModel` tells a reply without bindingUserModel (nothing to do) from one whose model
// lacks what a user needs.
struct BindingReply {
    bool hasModel = false;
    std::optional<BoundUser> user;
};
BindingReply bindingReplyOf(const std::string& reply);

// The coin balance of a scores reply: the first record of type "crystal", as text.
std::optional<std::string> crystalFromScores(const std::string& reply);

}  // namespace pelora
