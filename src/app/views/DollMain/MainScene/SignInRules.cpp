/*
 * Makes the sign-in decision and turns profile and reply JSON into plain values, holding no state
 * of the sign-in itself. The readers of user replies share one path: unreadable text becomes an
 * empty object, the members are read as text, and a user lacking an id or a token is reported as
 * absent. Callers therefore test for an absent value instead of handling parse errors.
 */
#include "src/app/views/DollMain/MainScene/SignInRules.h"

#include "src/app/dao/UserDao.h"

#include "platform/storage/JsonReader.h"

namespace pelora {

namespace {

using nlohmann::json;

// The reply as an object, or an empty one. The parsed value is moved out, never copied:
// copying a document costs a recursion per level of nesting.
json parseObject(const std::string& text) {
    json value = readJson(text);
    if (!value.is_object())
        value = json::object();
    return value;
}

// A member by reference, or null when absent.
const json& memberOrNull(const json& object, const char* key) {
    // Static, so the returned reference stays valid after the call when the key is absent.
    static const json kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

}  // namespace

// A stored user wins over both other inputs.
SignInView chooseSignInView(bool hasUserId, bool newerBuild, bool android) {
    if (hasUserId)
        return SignInView::lobby;
    return newerBuild && !android ? SignInView::guest : SignInView::login;
}

WechatProfile wechatProfileOf(const json& profile) {
    return {memberAsText(profile, "name"), memberAsText(profile, "iconurl"),
            memberAsText(profile, "gender")};
}

json bindingMembersFromProfile(const json& profile) {
    json members = profile.is_object() ? profile : json::object();
    auto rename = [&members](const char* from, std::initializer_list<const char*> to) {
        auto it = members.find(from);
        if (it == members.end())
            return;
        // Copied before the erase, which destroys the member and invalidates the iterator.
        json value = *it;
        members.erase(it);
        for (const char* name : to)
            members[name] = value;
    };
    rename("uid", {"thirdUid"});
    // An expiration of 100 leaves as gmtModify 100 and gmtCreate 100; a profile without it gains
    // neither.
    rename("expiration", {"gmtModify", "gmtCreate"});
    rename("name", {"thirdName"});
    rename("iconurl", {"thirdPic"});
    return members;
}

std::optional<GuestUser> guestUserFromReply(const std::string& reply) {
    const json object = parseObject(reply);
    // These references can point into object, so it has to outlive them.
    const json& user = memberOrNull(object, "user");
    const json& token = memberOrNull(object, "userToken");
    GuestUser guest{memberAsText(user, "userId"), memberAsText(token, "tokenValue"),
                    memberAsText(user, "gmtCreate")};
    if (guest.userId.empty() || guest.userToken.empty())
        return std::nullopt;
    return guest;
}

BindingReply bindingReplyOf(const std::string& reply) {
    const json object = parseObject(reply);
    auto model = object.find("bindingUserModel");
    if (model == object.end() || !model->is_object())
        return {};
    BoundUser user{memberAsText(*model, "userId"), memberAsText(*model, "userToken"),
                   memberAsText(*model, "gmtCreate")};
    // hasModel stays true here, so bindingFinished() still goes on to the messaging registration.
    if (user.userId.empty() || user.userToken.empty())
        return {true, std::nullopt};
    return {true, user};
}

std::optional<std::string> crystalFromScores(const std::string& reply) {
    return UserDao::crystalOf(reply);
}

}  // namespace pelora
