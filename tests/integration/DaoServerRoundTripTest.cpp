#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/net/CurlHttpClient.h"
#include "platform/storage/Preferences.h"
#include "src/app/dao/ConfigDao.h"
#include "src/app/dao/DollDao.h"
#include "src/app/dao/ItemDao.h"
#include "src/app/dao/OtherDao.h"
#include "src/app/dao/ShopDao.h"
#include "src/app/dao/UserDao.h"
#include "tests/integration/ServerProcess.h"
#include "tests/support/MainQueue.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// Everything a form or an envelope could trip over, and text from a Chinese keyboard.
const std::string kTricky = R"(it's \ & + % = %41 ,'x':1 {}[] "q" 中文 ~)";

class DaoServerRoundTripTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        dataDir_ = std::filesystem::temp_directory_path() /
                   ("pelora-dao-roundtrip-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir_);
        server_ = std::make_unique<ServerProcess>(dataDir_);
    }

    static void TearDownTestSuite() {
        server_.reset();
        std::filesystem::remove_all(dataDir_);
    }

    DaoEnvironment environment() {
        return DaoEnvironment{
            .prefs = *prefs,
            .http = http,
            .endpointUrl =
                [](std::string_view endpoint) {
                    return server_->address() + "/" + std::string(endpoint);
                },
            .showHud = [this](const std::string& text,
                              const std::string&) { toasts.push_back(text); },
            .clientInfo = [this] { return client; },
            .isLocalVersionBiggerThanServer = [] { return false; },
            .wechatPayIds =
                [] {
                    return WechatPayIds{"wx-app", "mch-1"};
                },
            .onRequest = {},
            .onReply = [this](const ReplyTrace&) { ++replies; },
        };
    }

    // Waits for every request sent so far to be answered.
    void settle(int expectedReplies) {
        ASSERT_TRUE(queue.runUntil([&] { return replies >= expectedReplies; }))
            << "no reply from " << server_->address();
    }

    // Signs in as a new guest through the request layer and keeps the token it got.
    json signInGuest() {
        auto receiver = std::make_shared<UserDao::Receiver>();
        json reply;
        receiver->genUserSuccess = [&](const std::string& text) { reply = json::parse(text); };
        UserDao dao(environment());
        dao.setCallback(receiver);
        EXPECT_TRUE(dao.genUser());
        settle(replies + 1);
        prefs->setString("userId", std::to_string(reply["user"]["userId"].get<int64_t>()));
        prefs->setString("userToken", reply["userToken"]["tokenValue"].get<std::string>());
        return reply;
    }

    static inline std::filesystem::path dataDir_;
    static inline std::unique_ptr<ServerProcess> server_;

    MainQueue queue;
    CurlHttpClient http{queue.poster()};
    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    ClientInfo client{"12", "ios"};
    std::vector<std::string> toasts;
    int replies = 0;
};

TEST_F(DaoServerRoundTripTest, GuestSignInCarriesTypedTextExactly) {
    client.platform = kTricky;
    json guest = signInGuest();
    EXPECT_EQ(guest["user"]["platform"], kTricky);
    EXPECT_TRUE(toasts.empty());

    auto receiver = std::make_shared<UserDao::Receiver>();
    std::vector<std::string> heard;
    receiver->registerHXFinish = [&](const std::string&) { heard.push_back("registerHXFinish"); };
    std::string crystal;
    receiver->queryUserScoresFinish = [&](const std::string& text) {
        heard.push_back("queryUserScoresFinish");
        json scores = json::parse(text);
        for (const json& score : scores["resultList"]) {
            if (score["scoreType"] == "crystal") {
                const json& value = score["scoreValue"];
                crystal = value.is_string() ? value.get<std::string>() : value.dump();
            }
        }
    };
    UserDao dao(environment());
    dao.setCallback(receiver);
    dao.registerHX();
    dao.queryUserScores();
    settle(replies + 2);
    // Overlapping requests may end in either order.
    EXPECT_THAT(heard,
                ::testing::UnorderedElementsAre("registerHXFinish", "queryUserScoresFinish"));
    // A new user starts with the server's configured coins.
    EXPECT_EQ(crystal, "100");
    EXPECT_TRUE(prefs->contains(UserDao::kScoresKey));
    EXPECT_TRUE(toasts.empty());
}

TEST_F(DaoServerRoundTripTest, WechatBindingCarriesTheProfileExactly) {
    // The WeChat login's proof first, as the desktop's login sheet gets it.
    const std::string uid = "wx-" + std::to_string(getpid());
    std::string accessToken;
    bool authorised = false;
    http.post(server_->address() + "/sandbox/authorize",
              "uid=" + uid + "&secret=the-roundtrip-secret", "application/x-www-form-urlencoded",
              [&](const HttpResponse& response) {
                  authorised = true;
                  accessToken = json::parse(response.body, nullptr, false).value("accessToken", "");
              });
    ASSERT_TRUE(queue.runUntil([&] { return authorised; }));
    ASSERT_FALSE(accessToken.empty());
    json profile = {{"thirdUid", uid},
                    {"thirdName", kTricky},
                    {"thirdPic", "http://img.example/a.png?x=1&y=%2F"},
                    {"gender", "F"},
                    {"gmtCreate", "1514764800"},
                    {"gmtModify", "1514764800"},
                    {"accessToken", accessToken}};
    std::vector<json> models;
    auto receiver = std::make_shared<UserDao::Receiver>();
    receiver->updateBindingUserFinish = [&](const std::string& text) {
        models.push_back(json::parse(text)["bindingUserModel"]);
    };
    UserDao dao(environment());
    dao.setCallback(receiver);
    dao.updateBindingUser(profile);
    settle(1);
    dao.updateBindingUser(profile);
    settle(2);
    ASSERT_EQ(models.size(), 2u) << (toasts.empty() ? "" : toasts.back());
    EXPECT_EQ(models[0]["thirdName"], kTricky);
    EXPECT_EQ(models[0]["thirdPic"], profile["thirdPic"]);
    EXPECT_EQ(models[0]["userId"], models[1]["userId"]);
}

TEST_F(DaoServerRoundTripTest, ConfigurationIsStoredFromTheServersList) {
    std::string homepageWhenHeard;
    auto receiver = std::make_shared<ConfigDao::Receiver>();
    receiver->getSystemConfigFinish = [&](const std::string&) {
        homepageWhenHeard = prefs->getString("DOLL_HOMEPAGE_MAIN");
    };
    ConfigDao dao(environment());
    dao.setCallback(receiver);
    dao.getSystemConfig("MobileConfig", "");
    settle(1);
    EXPECT_TRUE(json::parse(homepageWhenHeard, nullptr, false).is_array()) << homepageWhenHeard;
    EXPECT_FALSE(prefs->getString("NEW_BUILD_VERSION").empty());
    EXPECT_TRUE(prefs->contains("DOLL_BANNER"));
    EXPECT_TRUE(prefs->contains("IS_DEBUG_MODE"));
    EXPECT_TRUE(prefs->contains("PAY_IS_ALIPAY"));
}

TEST_F(DaoServerRoundTripTest, MachineIdsReachTheServerAsSent) {
    signInGuest();
    json dolls;
    auto items = std::make_shared<ItemDao::Receiver>();
    items->queryDollFinish = [&](const std::string& text) { dolls = json::parse(text); };
    ItemDao itemDao(environment());
    itemDao.setCallback(items);
    itemDao.queryDoll();
    settle(replies + 1);
    ASSERT_TRUE(dolls["dollItemModels"].is_array());
    ASSERT_FALSE(dolls["dollItemModels"].empty());
    json machine = dolls["dollItemModels"][0]["doMachineModels"][0];
    std::string machineId = machine["machineId"].is_string()
                                ? machine["machineId"].get<std::string>()
                                : machine["machineId"].dump();

    json state;
    auto room = std::make_shared<DollDao::Receiver>();
    room->queryMachineFinish = [&](const std::string& text) { state = json::parse(text); };
    DollDao dollDao(environment());
    dollDao.setCallback(room);
    dollDao.queryMachine(machineId);
    settle(replies + 1);
    ASSERT_TRUE(state.contains("dollMachine")) << state.dump();
    EXPECT_TRUE(state["dollMachine"]["machineStatus"].is_string());
    EXPECT_TRUE(toasts.empty());
}

TEST_F(DaoServerRoundTripTest, AnUnknownTokenIsRefusedWithTheServersWords) {
    prefs->setString("userToken", "not-a-token");
    std::string failure;
    auto receiver = std::make_shared<UserDao::Receiver>();
    receiver->registerHXFailed = [&](const std::string& text) { failure = text; };
    UserDao dao(environment());
    dao.setCallback(receiver);
    dao.registerHX();
    settle(1);
    json reply = json::parse(failure, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << failure;
    EXPECT_EQ(reply["success"], false);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], reply["resultDesc"]);
}

// Every remaining operation reaches an endpoint the server knows and gets a reply the
// server judged, whatever it decides: never a transport failure or a missing endpoint.
TEST_F(DaoServerRoundTripTest, EveryOtherOperationReachesItsEndpoint) {
    signInGuest();
    struct Case {
        std::string name;
        std::function<bool()> send;
    };
    std::vector<std::string> texts;
    auto record = [&](const std::string& text) { texts.push_back(text); };

    auto doll =
        std::make_shared<DollDao::Receiver>(DollDao::Receiver{record, record, record, record});
    auto other = std::make_shared<OtherDao::Receiver>(
        OtherDao::Receiver{record, record, record, record, record, record, record, record, record,
                           record, record, record, record, record, record});
    auto shop = std::make_shared<ShopDao::Receiver>(
        ShopDao::Receiver{record, record, record, record, record, record});
    DollDao dollDao(environment());
    OtherDao otherDao(environment());
    ShopDao shopDao(environment());
    dollDao.setCallback(doll);
    otherDao.setCallback(other);
    shopDao.setCallback(shop);

    const std::vector<Case> cases = {
        {"startGame", [&] { return dollDao.startGame("1"); }},
        {"dollCommand", [&] { return dollDao.dollCommand("LEFT", "1"); }},
        {"leftGameQueue", [&] { return otherDao.leftGameQueue(1); }},
        {"addAccusation",
         [&] { return otherDao.addAccusation(kTricky, 0, "SUGGEST", "123", "138", std::nullopt); }},
        {"actionRecordQuery", [&] { return otherDao.actionRecordQuery(1, "SUCCESS", ""); }},
        {"depositRecordQuery", [&] { return otherDao.depositRecordQuery(1); }},
        {"changeDiscountCode", [&] { return otherDao.changeDiscountCode(kTricky); }},
        {"changePromCodeCode", [&] { return otherDao.changePromCodeCode(kTricky); }},
        {"createDollPayOther", [&] { return otherDao.createDollPayOther(kTricky); }},
        {"sendDoll",
         [&] {
             return otherDao.sendDoll(kTricky, "13800138000", kTricky, 0, {12, 15, 20});
         }},
        {"querySendInfo", [&] { return otherDao.querySendInfo("12"); }},
        {"queryAlipayOrderInfo",
         [&] { return shopDao.queryAlipayOrderInfo("12", "POSTAGE12", "ALICRYSTAL"); }},
        {"queryWepayOrderInfo",
         [&] { return shopDao.queryWepayOrderInfo("12", "POSTAGE12", "WECRYSTAL"); }},
        {"queryNewDetail", [&] { return shopDao.queryNewDetail(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        texts.clear();
        toasts.clear();
        int before = replies;
        ASSERT_TRUE(c.send());
        settle(before + 1);
        // A refusal shows the server's own words; operations without a failure method
        // leave only that toast.
        for (const std::string& toast : toasts) {
            EXPECT_NE(toast, BaseDao::kNetworkErrorToast);
            EXPECT_NE(toast, BaseDao::kNoResponseToast);
        }
        for (const std::string& text : texts) {
            json reply = json::parse(text, nullptr, false);
            ASSERT_TRUE(reply.is_object()) << text;
            EXPECT_TRUE(reply["success"].is_boolean()) << text;
        }
        EXPECT_FALSE(texts.empty() && toasts.empty());
    }
}

}  // namespace
}  // namespace pelora::test
