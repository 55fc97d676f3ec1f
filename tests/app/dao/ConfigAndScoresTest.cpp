/*
 * Checks what the configuration and score requests leave in the preferences and what they tell
 * their receiver. A test sends a request through a fake HTTP client, answers or fails it by hand,
 * then compares the stored values, the recorded calls and the toasts. Configuration items are
 * stored whether or not a receiver is left, and their order in the reply matters. Scores are
 * stored only when a receiver takes them, and the stored reply is what a later failure falls back
 * on.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/dao/DaoFixture.h"
#include "tests/app/dao/Daos.h"

namespace pelora::test {
namespace {

using Calls = std::vector<std::pair<std::string, std::string>>;

// Builds a successful reply with the items in the order given; the order is kept because the build
// rule depends on it.
std::string configReply(const std::vector<std::pair<std::string, nlohmann::json>>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, content] : items) {
        list.push_back({{"configId", id}, {"configContent", content}});
    }
    return nlohmann::json{{"success", true}, {"systemConfigs", list}}.dump();
}

class SystemConfigTest : public DaoFixture {
  public:
    // Sends the configuration request and answers it; returns what the receiver saw in
    // the store when it heard of the reply.
    std::optional<std::string> deliver(const std::string& reply, const std::string& watchedKey) {
        // Stays empty when the receiver is never told, and also when the key was not stored at
        // that moment. The handler may write to this local because the reply is delivered before
        // the method returns.
        std::optional<std::string> seen;
        auto receiver = std::make_shared<ConfigDao::Receiver>();
        receiver->getSystemConfigFinish = [&](const std::string&) {
            seen = prefs->getString(watchedKey);
        };
        ConfigDao dao(environment());
        dao.setCallback(receiver);
        dao.getSystemConfig("MobileConfig", "");
        http.respondNext(200, reply);
        return seen;
    }
};

// A flag sent as "T" is stored as "F" when the client's build is greater than the build number
// stored at the time the flag's item is handled. With client 12 and server build 10, a build item
// that comes first turns both flags to "F"; one that comes last is too late for them, unless an
// earlier start had already stored a build.
TEST_F(SystemConfigTest, NewerBuildRuleReadsTheBuildNumberStoredAtThatMoment) {
    using Items = std::vector<std::pair<std::string, nlohmann::json>>;
    struct Case {
        std::string name;
        std::optional<std::string> storedBuild;  // from an earlier start
        std::string clientVersion;
        Items items;
        std::string payIsAlipay;
        std::string newUserPackage;
    };
    // On a first start no build number is stored when these flags are handled, so both stay "T";
    // with "10" left from an earlier start, client 12 is newer and both become "F".
    const Items flagsThenBuild = {
        {"PAY_IS_ALIPAY", "T"}, {"NEW_USER_PACKAGE", "T"}, {"NEW_BUILD_VERSION", "10"}};
    const Items buildThenFlags = {
        {"NEW_BUILD_VERSION", "10"}, {"PAY_IS_ALIPAY", "T"}, {"NEW_USER_PACKAGE", "T"}};
    // The comparison is strict, so 10 against 10 leaves the flags alone. A build that cannot be
    // read on either side, such as "" or "v10", also counts as not newer.
    const std::vector<Case> cases = {
        {"first start, build number after the flags", std::nullopt, "12", flagsThenBuild, "T", "T"},
        {"first start, build number before the flags", std::nullopt, "12", buildThenFlags, "F",
         "F"},
        {"first start, build number between the flags",
         std::nullopt,
         "12",
         {{"PAY_IS_ALIPAY", "T"}, {"NEW_BUILD_VERSION", "10"}, {"NEW_USER_PACKAGE", "T"}},
         "T",
         "F"},
        {"later start, build number after the flags", "10", "12", flagsThenBuild, "F", "F"},
        {"later start, a stored build the client is not newer than", "13", "12", flagsThenBuild,
         "T", "T"},
        {"installed build equal to the server's", std::nullopt, "10", buildThenFlags, "T", "T"},
        {"installed build unknown", std::nullopt, "", buildThenFlags, "T", "T"},
        {"server build not a number",
         std::nullopt,
         "12",
         {{"NEW_BUILD_VERSION", "v10"}, {"PAY_IS_ALIPAY", "T"}, {"NEW_USER_PACKAGE", "T"}},
         "T",
         "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty store, otherwise a build number from the case before would
        // decide this one.
        prefs = Preferences::inMemory();
        if (c.storedBuild) {
            prefs->setString("NEW_BUILD_VERSION", *c.storedBuild);
        }
        client.clientVersion = c.clientVersion;
        // Only the stored values matter here, so what the receiver saw is ignored.
        deliver(configReply(c.items), "PAY_IS_ALIPAY");
        EXPECT_EQ(prefs->getString("PAY_IS_ALIPAY"), c.payIsAlipay);
        EXPECT_EQ(prefs->getString("NEW_USER_PACKAGE"), c.newUserPackage);
    }
}

TEST_F(SystemConfigTest, ItemsAreStoredBeforeTheReceiverHears) {
    std::string reply = configReply({{"IS_DEBUG_MODE", "T"},
                                     {"DOLL_HOMEPAGE_MAIN", R"([{"name":"热门","biz_type":1}])"},
                                     {"SOMETHING_NEW", "x"},
                                     {"PAY_IS_ALIPAY", "F"}});
    // The value returned was read inside the receiver's handler, so this proves the order; the
    // checks below only prove that the items were stored in the end.
    EXPECT_EQ(deliver(reply, "DOLL_HOMEPAGE_MAIN"), R"([{"name":"热门","biz_type":1}])");
    EXPECT_EQ(prefs->getString("IS_DEBUG_MODE"), "T");
    EXPECT_EQ(prefs->getString("SOMETHING_NEW"), "x");
    EXPECT_EQ(prefs->getString("PAY_IS_ALIPAY"), "F");
}

TEST_F(SystemConfigTest, OddItemsAreStoredAsTextOrSkipped) {
    // The number 15 is stored as the text "15" and the array as its compact JSON. An empty id, a
    // missing id, missing content and an entry that is not an object are skipped without spoiling
    // the items beside them.
    nlohmann::json reply = {{"success", true},
                            {"systemConfigs",
                             {{{"configId", "NEW_BUILD_VERSION"}, {"configContent", 15}},
                              {{"configId", "DOLL_BANNER"}, {"configContent", {{{"type", 0}}}}},
                              {{"configId", ""}, {"configContent", "lost"}},
                              {{"configContent", "no id"}},
                              {{"configId", "NO_CONTENT"}},
                              "not an item"}}};
    deliver(reply.dump(), "NEW_BUILD_VERSION");
    EXPECT_EQ(prefs->getString("NEW_BUILD_VERSION"), "15");
    EXPECT_EQ(prefs->getString("DOLL_BANNER"), R"([{"type":0}])");
    EXPECT_FALSE(prefs->contains(""));
    EXPECT_FALSE(prefs->contains("NO_CONTENT"));
}

TEST_F(SystemConfigTest, FailedConfigurationStoresNothing) {
    Heard heard;
    auto receiver = std::make_shared<ConfigDao::Receiver>();
    receiver->getSystemConfigFinish = heard.recorder("getSystemConfigFinish");
    receiver->getSystemConfigFailed = heard.recorder("getSystemConfigFailed");
    ConfigDao dao(environment());
    dao.setCallback(receiver);
    dao.getSystemConfig("MobileConfig", "");
    // The refusal carries a well-formed item on purpose: nothing may be stored from a reply
    // without success, and the failure method gets the reply's full text.
    std::string refused =
        R"({"success":false,"resultDesc":"X","systemConfigs":[{"configId":"A","configContent":"1"}]})";
    http.respondNext(200, refused);
    EXPECT_EQ(heard.calls, (Calls{{"getSystemConfigFailed", refused}}));
    EXPECT_FALSE(prefs->contains("A"));
}

TEST_F(SystemConfigTest, ConfigurationIsStoredEvenWhenTheReceiverIsGone) {
    auto receiver = std::make_shared<ConfigDao::Receiver>();
    ConfigDao dao(environment());
    dao.setCallback(receiver);
    dao.getSystemConfig("MobileConfig", "");
    // The request object does not keep its receiver alive, so this is the screen going away before
    // the reply comes.
    receiver.reset();
    http.respondNext(200, configReply({{"NEW_BUILD_VERSION", "20"}}));
    EXPECT_EQ(prefs->getString("NEW_BUILD_VERSION"), "20");
}

class UserScoresTest : public DaoFixture {
  public:
    // A handler left empty stands for a receiver that lacks the method, which the fallback rule
    // depends on.
    std::shared_ptr<UserDao::Receiver> receiver(bool withFinish, bool withFailed) {
        auto r = std::make_shared<UserDao::Receiver>();
        if (withFinish) {
            r->queryUserScoresFinish = heard.recorder("queryUserScoresFinish");
        }
        if (withFailed) {
            r->queryUserScoresFailed = heard.recorder("queryUserScoresFailed");
        }
        return r;
    }

    // The request object is gone when this returns, before the reply is given, so a pending
    // request must not depend on it.
    void ask(const std::shared_ptr<UserDao::Receiver>& r) {
        UserDao dao(environment());
        dao.setCallback(r);
        dao.queryUserScores();
    }

    Heard heard;
};

TEST_F(UserScoresTest, FirstStartFailureDeliversTheBuiltInReply) {
    auto r = receiver(true, true);
    ask(r);
    // Nothing has been stored yet, so the fallback is the built-in reply. It arrives through the
    // success method, and the toast is still shown.
    http.failNext();
    ASSERT_EQ(heard.calls.size(), 1u);
    EXPECT_EQ(heard.calls[0].first, "queryUserScoresFinish");
    EXPECT_EQ(heard.calls[0].second, UserDao::defaultScoresReply());
    EXPECT_EQ(toasts, (std::vector<Toast>{{"网络出错啦~", "FAILURE"}}));
    // A fallback is not a reply: nothing is stored.
    EXPECT_FALSE(prefs->contains(UserDao::kScoresKey));
}

TEST_F(UserScoresTest, FailureAfterASuccessDeliversTheLastGoodReply) {
    auto r = receiver(true, true);
    const std::string good =
        R"({"success":true,"resultList":[{"scoreType":"crystal","scoreValue":85}]})";
    ask(r);
    http.respondNext(200, good);
    EXPECT_EQ(prefs->getString(UserDao::kScoresKey), good);

    ask(r);
    // A reply with status 200 but without success counts as a failure too. Its own description
    // becomes the toast, while the receiver gets the stored reply a second time.
    http.respondNext(200, R"({"success":false,"resultDesc":"token expired"})");
    EXPECT_EQ(heard.calls,
              (Calls{{"queryUserScoresFinish", good}, {"queryUserScoresFinish", good}}));
    EXPECT_EQ(toasts, (std::vector<Toast>{{"token expired", "FAILURE"}}));
}

// A failure falls back to a stored or built-in reply only for a receiver with both methods; with
// one of them missing it hears nothing. A success needs just queryUserScoresFinish, and without
// that method the reply is not stored either.
TEST_F(UserScoresTest, FallbackNeedsBothMethods) {
    const std::string good = R"({"success":true,"resultList":[]})";
    struct Case {
        std::string name;
        bool withFinish;
        bool withFailed;
        bool succeed;
        Calls calls;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"failure without queryUserScoresFailed", true, false, false, {}, false},
        {"failure without queryUserScoresFinish", false, true, false, {}, false},
        {"success without queryUserScoresFinish", false, true, true, {}, false},
        {"success with queryUserScoresFinish only",
         true,
         false,
         true,
         {{"queryUserScoresFinish", good}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case stores a reply, so the key and the recorded calls are cleared before each
        // one to keep the cases independent.
        prefs->remove(UserDao::kScoresKey);
        heard.calls.clear();
        auto r = receiver(c.withFinish, c.withFailed);
        ask(r);
        if (c.succeed) {
            http.respondNext(200, good);
        } else {
            // An empty 204 is the failure used here.
            http.respondNext(204, "");
        }
        EXPECT_EQ(heard.calls, c.calls);
        EXPECT_EQ(prefs->contains(UserDao::kScoresKey), c.stored);
    }
}

TEST_F(UserScoresTest, LateScoresReachNobodyAndStoreNothing) {
    auto r = receiver(true, true);
    ask(r);
    // Unlike the configuration, a successful scores reply is dropped whole when its receiver has
    // gone.
    r.reset();
    http.respondNext(200, R"({"success":true,"resultList":[]})");
    EXPECT_TRUE(heard.calls.empty());
    EXPECT_FALSE(prefs->contains(UserDao::kScoresKey));
}

TEST(DefaultScoresReplyTest, IsASuccessWithEightScoresAndNoCoins) {
    nlohmann::json reply = nlohmann::json::parse(UserDao::defaultScoresReply());
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["returnCode"], "SUCCESS");
    EXPECT_EQ(reply["resultCode"], "00000");
    EXPECT_EQ(reply["resultDesc"], "操作成功");
    EXPECT_EQ(reply["resultView"], "操作成功");
    EXPECT_TRUE(reply["serverTime"].is_string());
    std::vector<std::pair<std::string, int>> scores;
    // The members are checked for presence only; their values are left open.
    for (const nlohmann::json& record : reply["resultList"]) {
        for (const char* member : {"scoreId", "userId", "gmtCreate", "gmtModify"}) {
            EXPECT_TRUE(record.contains(member)) << member;
        }
        // Gathered in reply order, so the comparison below fixes the order of the records as well
        // as their values.
        scores.emplace_back(record["scoreType"], record["scoreValue"]);
    }
    EXPECT_EQ(scores, (std::vector<std::pair<std::string, int>>{{"exp", 0},
                                                                {"level", 1},
                                                                {"A", 0},
                                                                {"crystal", 0},
                                                                {"mapLevel", 1},
                                                                {"rankPoint", 0},
                                                                {"hungerLast", 100},
                                                                {"attractivePeopleLast", 0}}));
    // It passes the request layer's own rules, as a real reply would.
    HttpResponse asReply{true, 200, UserDao::defaultScoresReply(), ""};
    EXPECT_TRUE(BaseDao::judge(asReply).success);
}

}  // namespace
}  // namespace pelora::test
