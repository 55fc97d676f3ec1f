/*
 * Checks the functions that read sign-in data: one renames the members of a profile already parsed
 * to JSON, the others take a reply's raw text and pick out a user, a binding model or a crystal
 * count. The tests feed literal input straight to these functions and share no state. The rule
 * running through them is that incomplete or unreadable text gives an empty result instead of an
 * exception.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/views/DollMain/MainScene/SignInRules.h"

namespace pelora {
namespace {

using nlohmann::json;

TEST(SignInRules, BindingMembersRenameOnlyWhatCame) {
    struct Case {
        json profile;
        json members;
    };
    // The one expiration value fills both gmtModify and gmtCreate, and a profile that is not an
    // object, here an array, gives an empty object.
    const std::vector<Case> cases{
        {json{{"uid", "u"}, {"expiration", 1767225600}, {"name", "n"}, {"iconurl", "i"}},
         json{{"thirdUid", "u"},
              {"gmtModify", 1767225600},
              {"gmtCreate", 1767225600},
              {"thirdName", "n"},
              {"thirdPic", "i"}}},
        // Members the profile lacks are not invented; unknown ones pass untouched.
        {json{{"uid", "u"}, {"unionid", "x"}, {"gender", "M"}},
         json{{"thirdUid", "u"}, {"unionid", "x"}, {"gender", "M"}}},
        {json::array(), json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.dump());
        EXPECT_EQ(bindingMembersFromProfile(c.profile), c.members);
    }
}

TEST(SignInRules, CrystalIsTheFirstCrystalRecord) {
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::string> crystal;
    };
    // The value comes back as text whichever JSON type held it, so the number 120 is expected as
    // "120".
    const std::vector<Case> cases{
        {"first of two",
         R"({"resultList":[{"scoreType":"exp","scoreValue":"5"},{"scoreType":"crystal","scoreValue":"88"},{"scoreType":"crystal","scoreValue":"1"}]})",
         "88"},
        {"a number", R"({"resultList":[{"scoreType":"crystal","scoreValue":120}]})", "120"},
        {"none", R"({"resultList":[{"scoreType":"exp","scoreValue":"5"}]})", std::nullopt},
        {"no value", R"({"resultList":[{"scoreType":"crystal"}]})", std::nullopt},
        {"no list", R"({"success":true})", std::nullopt},
        {"not JSON", "network error", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(crystalFromScores(c.reply), c.crystal);
    }
}

TEST(SignInRules, RepliesWithoutAUserGiveNone) {
    EXPECT_FALSE(guestUserFromReply(R"({"user":{"userId":"7"}})"));
    EXPECT_FALSE(guestUserFromReply(R"({"userToken":{"tokenValue":"t"}})"));
    // A numeric userId is accepted too: 7 comes back as the text "7".
    const auto guest = guestUserFromReply(
        R"({"user":{"userId":7,"gmtCreate":"2026-01-01 00:00:00"},"userToken":{"tokenValue":"t"}})");
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->userId, "7");
    EXPECT_EQ(guest->gmtCreate, "2026-01-01 00:00:00");

    EXPECT_FALSE(bindingReplyOf(R"({"success":true})").hasModel);
    // A model with a token but no userId still counts as present; only its user stays empty.
    const BindingReply partial = bindingReplyOf(R"({"bindingUserModel":{"userToken":"t"}})");
    EXPECT_TRUE(partial.hasModel);
    EXPECT_FALSE(partial.user);
}

TEST(SignInRules, RepliesNestedWithoutEndAreReadAsEmpty) {
    // Code that recursed once per level could exhaust the stack on 100,000 nested arrays.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string configs = R"({"success":true,"resultDesc":"x","systemConfigs":)" + deep;
    EXPECT_FALSE(bindingReplyOf(configs + "}").hasModel);
    EXPECT_FALSE(
        bindingReplyOf(R"({"bindingUserModel":{"userId":"7","userToken":"t","x":)" + deep + "}}")
            .hasModel);
    // User and token are both complete here, so the nesting alone makes the result empty.
    EXPECT_FALSE(guestUserFromReply(
        R"({"user":{"userId":"7"},"userToken":{"tokenValue":"t"},"x":)" + deep + "}"));
    EXPECT_EQ(crystalFromScores(R"({"resultList":[{"scoreType":"crystal","scoreValue":3},)" + deep +
                                "]}"),
              std::nullopt);
}

}  // namespace
}  // namespace pelora
