/*
 * Runs the app's request layer over real HTTP against a server process that the whole suite
 * shares. Calls go out through DAO objects built on one environment, answers come back through a
 * queue that the test thread has to run, and receivers store what they hear in local variables. A
 * test therefore sends, settles until the reply counter reaches the expected total, and only then
 * checks. Preferences, toasts and the counter are new for each test, while users and rounds
 * created on the server stay until the suite ends.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// GoogleTest builds a new fixture for every test, so the plain members start afresh; only the
// static folder and server carry over.
class DaoServerRoundTripTest : public ::testing::Test {
  public:
    // The process id in the folder name keeps test processes running at the same time apart. The
    // folder is cleared first because a later process can be given the same id.
    static void SetUpTestSuite() {
        dataDir_ = std::filesystem::temp_directory_path() /
                   ("pelora-dao-roundtrip-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir_);
        // Every round is won and no one else plays, so a new guest always has a doll to ship.
        server_ = std::make_unique<ServerProcess>(
            dataDir_, std::vector<std::string>{"--win-rate", "1", "--bots", "0"});
    }

    // The server goes before its folder, so that it isn't still using files that are being
    // deleted.
    static void TearDownTestSuite() {
        server_.reset();
        std::filesystem::remove_all(dataDir_);
    }

    // DAOs built from this add to the same replies and toasts, whichever of them sent the request.
    // The callbacks capture this, so they must not run after the fixture is gone. The client data
    // is read when asked for, so a test can change client before it sends.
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
        // The argument is a running total for the test, not a number of further replies: after 3
        // replies, waiting for two more means passing 5, which callers write as replies + 2. A
        // timeout fails the test but returns only from this helper, so the caller's next lines
        // still run.
        ASSERT_TRUE(queue.runUntil([&] { return replies >= expectedReplies; }))
            << "no reply from " << server_->address();
    }

    // Signs in as a new guest through the request layer and keeps the token it got.
    json signInGuest() {
        auto receiver = std::make_shared<UserDao::Receiver>();
        json reply;
        // Writes to a local by reference, which holds because settle waits for the reply before
        // this method returns.
        receiver->genUserSuccess = [&](const std::string& text) { reply = json::parse(text); };
        UserDao dao(environment());
        dao.setCallback(receiver);
        EXPECT_TRUE(dao.genUser());
        settle(replies + 1);
        // The id arrives as a JSON number and is stored as text. Both values replace the last
        // guest's, so a second sign-in switches the user for later requests.
        prefs->setString("userId", std::to_string(reply["user"]["userId"].get<int64_t>()));
        prefs->setString("userToken", reply["userToken"]["tokenValue"].get<std::string>());
        return reply;
    }

    // Static because the suite-wide set-up and tear-down run without a fixture object.
    static inline std::filesystem::path dataDir_;
    static inline std::unique_ptr<ServerProcess> server_;

    // Must be declared before http, whose initializer takes the queue's poster. Members are
    // destroyed in reverse order, so the client also goes first.
    MainQueue queue;
    CurlHttpClient http{queue.poster()};
    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    ClientInfo client{"12", "ios"};
    std::vector<std::string> toasts;
    // Replies seen since this test's fixture was built, whether they were successes or refusals.
    // Requests made directly on http don't count, as they bypass the environment's onReply.
    int replies = 0;
};

TEST_F(DaoServerRoundTripTest, GuestSignInCarriesTypedTextExactly) {
    // Set before signing in, because the platform travels with the genUser request.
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
                // Takes the score as a string or a number. Calling dump() on a string would keep
                // its quotes, so "100" would not equal the plain 100 expected below.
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
    // Goes straight through the HTTP client and not a DAO, so it leaves replies at 0 and needs its
    // own flag to wait on. That is why the first binding below settles at 1.
    http.post(server_->address() + "/sandbox/authorize",
              "uid=" + uid + "&secret=the-roundtrip-secret", "application/x-www-form-urlencoded",
              [&](const HttpResponse& response) {
                  authorised = true;
                  accessToken = json::parse(response.body, nullptr, false).value("accessToken", "");
              });
    ASSERT_TRUE(queue.runUntil([&] { return authorised; }));
    ASSERT_FALSE(accessToken.empty());
    // The %2F in the picture address has to come back unchanged, which would show a value decoded
    // twice.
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
    // Binds the same profile again: the second reply must name the same user as the first, not a
    // new one.
    dao.updateBindingUser(profile);
    settle(2);
    // The receiver adds a model only when a binding finishes, so a refused one leaves fewer than 2
    // and the last toast gives the reason. It stops here because models[1] is read below.
    ASSERT_EQ(models.size(), 2u) << (toasts.empty() ? "" : toasts.back());
    EXPECT_EQ(models[0]["thirdName"], kTricky);
    EXPECT_EQ(models[0]["thirdPic"], profile["thirdPic"]);
    EXPECT_EQ(models[0]["userId"], models[1]["userId"]);
}

TEST_F(DaoServerRoundTripTest, ConfigurationIsStoredFromTheServersList) {
    std::string homepageWhenHeard;
    auto receiver = std::make_shared<ConfigDao::Receiver>();
    receiver->getSystemConfigFinish = [&](const std::string&) {
        // Read inside the callback and not after settle, to prove the settings are already stored
        // when the receiver hears of them.
        homepageWhenHeard = prefs->getString("DOLL_HOMEPAGE_MAIN");
    };
    ConfigDao dao(environment());
    dao.setCallback(receiver);
    dao.getSystemConfig("MobileConfig", "");
    settle(1);
    // Parsing without exceptions turns unreadable text into a discarded value, for which
    // is_array() is false, so the check fails and prints the text instead of throwing.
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
    // The id may be a string or a number. For a string get() drops the quotes, for a number dump()
    // gives the digits, so 7 and "7" both become 7.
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
    // Replaces the token without signing in, so the request is well formed and only the token can
    // be refused.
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
    // Exactly one toast: the refusal is shown once, in the words of the server's resultDesc.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], reply["resultDesc"]);
}

// Every remaining operation, sent as the app sends it and valid for a new guest, is
// accepted: a field the app names differently from the server ("missing field 'userAdd'")
// or writes in a form the server does not take is a refusal, and fails here. The guest
// plays a round on a machine that always wins, so the shipment has a doll to ship.
TEST_F(DaoServerRoundTripTest, EveryOtherOperationIsAcceptedForANewGuest) {
    // The first guest exists only to supply an id for changeDiscountCode further down. The second
    // sign-in overwrites the stored token and id, so everything after it is done as the second
    // guest.
    const std::string friendId = signInGuest()["user"]["userId"].dump();
    signInGuest();
    std::vector<std::string> accepted, refused;
    // Both collectors are shared by all the receivers below, which works because requests are sent
    // one at a time and the lists are cleared before each.
    auto ok = [&](const std::string& text) { accepted.push_back(text); };
    auto no = [&](const std::string& text) { refused.push_back(text); };

    // The receivers are filled by position, ok where success is reported and no where failure is.
    // A callback added or moved in a Receiver shifts the ones after it, so these lists must follow
    // its declaration order.
    auto doll = std::make_shared<DollDao::Receiver>(DollDao::Receiver{ok, ok, no, ok});
    auto other = std::make_shared<OtherDao::Receiver>(
        OtherDao::Receiver{ok, no, ok, no, ok, no, ok, no, ok, no, ok, no, ok, no, ok});
    auto shop = std::make_shared<ShopDao::Receiver>(ShopDao::Receiver{ok, no, ok, no, ok, no});
    DollDao dollDao(environment());
    OtherDao otherDao(environment());
    ShopDao shopDao(environment());
    dollDao.setCallback(doll);
    otherDao.setCallback(other);
    shopDao.setCallback(shop);

    // Sends one request and wants it accepted: a reply of success and no toast.
    auto expectAccepted = [&](const std::string& name, const std::function<bool()>& send) {
        SCOPED_TRACE(name);
        accepted.clear();
        refused.clear();
        toasts.clear();
        // Taken before sending, so settle waits for this request's reply whatever number came
        // earlier.
        const int before = replies;
        ASSERT_TRUE(send());
        settle(before + 1);
        for (const std::string& toast : toasts)
            ADD_FAILURE() << "toast: " << toast;
        for (const std::string& text : refused)
            ADD_FAILURE() << "refused: " << text;
        // One accepted text, no more and no fewer, so a success reported twice fails too. Like the
        // other ASSERT lines here, it leaves only the lambda, and the test goes on to the next
        // operation.
        ASSERT_EQ(accepted.size(), 1u);
        const json reply = json::parse(accepted[0], nullptr, false);
        ASSERT_TRUE(reply.is_object()) << accepted[0];
        EXPECT_EQ(reply["success"], true) << accepted[0];
    };
    // Gives the reply of the latest expectAccepted call only, since the next one clears the list.
    // If nothing was accepted, at(0) throws and ends the test.
    auto lastReply = [&] { return json::parse(accepted.at(0)); };

    auto items = std::make_shared<ItemDao::Receiver>();
    items->queryDollFinish = ok;
    ItemDao itemDao(environment());
    itemDao.setCallback(items);
    expectAccepted("queryDoll", [&] { return itemDao.queryDoll(); });
    const json machine = lastReply()["dollItemModels"].at(0)["doMachineModels"].at(0);
    // Counts on a numeric id, for which dump() gives bare digits.
    const std::string machineId = machine["machineId"].dump();

    expectAccepted("startGame", [&] { return dollDao.startGame(machineId); });
    expectAccepted("dollCommand", [&] { return dollDao.dollCommand("LEFT", machineId); });
    expectAccepted("dollCommand CATCH", [&] { return dollDao.dollCommand("CATCH", machineId); });
    // The drop takes the server a few seconds; then the won doll is on the records.
    std::string recordId;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // An empty list means the round isn't over yet, so it asks again after 200 ms until 20 seconds
    // have passed. The steady clock keeps that limit true if the system time changes. Each poll is
    // also checked as an accepted request in its own right.
    while (recordId.empty() && std::chrono::steady_clock::now() < deadline) {
        expectAccepted("actionRecordQuery",
                       [&] { return otherDao.actionRecordQuery(1, "SUCCESS", ""); });
        const json records = lastReply()["userDollActions"];
        if (!records.empty())
            recordId = records.at(0)["id"].dump();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Shipping and its query both need this id, so there is no point in going on without it.
    ASSERT_FALSE(recordId.empty()) << "the round did not end in a won doll";
    expectAccepted("leftGameQueue", [&] { return otherDao.leftGameQueue(machineId); });

    // A receiver's name at the server's longest, typed on a Chinese keyboard.
    const std::string receiver = "it's \\ & + % = %41 {}[] 中文~";
    expectAccepted("sendDoll", [&] {
        return otherDao.sendDoll(receiver, "13800138000", kTricky, -1, {recordId});
    });
    expectAccepted("querySendInfo", [&] { return otherDao.querySendInfo(recordId); });
    const json shipped = lastReply()["dollSendDetailModel"];
    // What the server stored is compared with what was typed, since a success reply alone wouldn't
    // show a name or address changed on the way.
    EXPECT_EQ(shipped["receiverName"], receiver);
    EXPECT_EQ(shipped["receiverAdd"], kTricky);
    EXPECT_EQ(shipped["receiverPhone"], "13800138000");

    expectAccepted("addAccusation", [&] {
        // Passes no value for the last argument, the one DaoEnvelopeServerParseTest gives as 2 and
        // expects as accType.
        return otherDao.addAccusation(kTricky, 0, "SUGGEST", "123", "138", std::nullopt);
    });
    expectAccepted("depositRecordQuery", [&] { return otherDao.depositRecordQuery(1); });
    expectAccepted("changeDiscountCode", [&] { return otherDao.changeDiscountCode(friendId); });
    expectAccepted("changePromCodeCode", [&] { return otherDao.changePromCodeCode("PELORA2027"); });
    expectAccepted("createDollPayOther", [&] { return otherDao.createDollPayOther(kTricky); });
    expectAccepted("queryAlipayOrderInfo",
                   [&] { return shopDao.queryAlipayOrderInfo("12", "POSTAGE12", "ALICRYSTAL"); });
    expectAccepted("queryWepayOrderInfo",
                   [&] { return shopDao.queryWepayOrderInfo("12", "POSTAGE12", "WECRYSTAL"); });
    expectAccepted("queryNewDetail", [&] { return shopDao.queryNewDetail(); });
}

}  // namespace
}  // namespace pelora::test
