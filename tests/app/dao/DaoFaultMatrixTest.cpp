// Every request the app makes, against a server that misbehaves in each of the ways a
// network and a server do, over real HTTP: the toast the request layer promises, the
// receiver told once (or nobody, for a closed screen), nothing crashing.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/CurlHttpClient.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/dao/UserDao.h"
#include "tests/app/dao/DaoFixture.h"
#include "tests/app/dao/Daos.h"
#include "tests/net/FaultServer.h"
#include "tests/support/MainQueue.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::pair<std::string, std::string>>;

const std::string kNetworkError(BaseDao::kNetworkError);
const std::string kNoResponse(BaseDao::kNetworkNoResponse);
const std::string kErrorToast(BaseDao::kNetworkErrorToast);
const std::string kNoResponseToast(BaseDao::kNoResponseToast);
// This one string is both the body the server sends and the text the success method is expected to
// hear, so the comparison also shows that the reply reaches the receiver unchanged.
const std::string kSuccess = R"({"success":true,"resultCode":"00000","returnCode":"SUCCESS"})";

// How an endpoint's receiver hears of a failure.
enum class OnFailure {
    FailureMethod,  // its failure method, with the failure text
    Nothing,        // it has no failure method: the toast is all
    StoredScores,   // the scores' fallback: the success method with the last or default reply
    Quiet,          // its failure method, and no toast: the screen leaves its extra out
};

// One screen's request: the receiver it keeps (dropped when the screen closes) and what
// that receiver heard.
struct Screen {
    // A shared_ptr<void> lets one Screen type hold a receiver of whichever class the endpoint
    // uses; the control block created with the receiver still destroys it as its real type.
    std::shared_ptr<void> receiver;
    // The handlers write here through a raw pointer, so a Screen must stay at its address until
    // its last reply has been judged. The list outlives the receiver, which lets the test check
    // that a closed screen heard nothing.
    Calls heard;
};

// One row of the matrix. The method names are the labels the handlers record, send attaches a
// receiver and makes the request, and onFailure picks which expectation the test builds when the
// fault is a failure.
struct Endpoint {
    std::string file;
    std::string successMethod;
    std::string failureMethod;  // empty: none
    OnFailure onFailure;
    std::function<bool(Daos&, Screen&)> send;
};

// Builds a receiver whose handlers append their own name and the text they got to the screen's
// list. The member pointers choose which handlers are filled in, so one template serves the
// receiver classes of all the request objects. It has to run before the request is sent, as each
// row of the table does.
template <class Receiver>
void listen(auto& dao, Screen& screen, ReplyHandler Receiver::*success, const char* successName,
            ReplyHandler Receiver::*failure = nullptr, const char* failureName = "") {
    auto receiver = std::make_shared<Receiver>();
    Calls* heard = &screen.heard;
    (*receiver).*success = [heard, successName](const std::string& text) {
        heard->emplace_back(successName, text);
    };
    // Without a failure pointer the receiver's failure handler stays as its class made it, as for
    // the rows marked Nothing, whose only sign of a failure is the toast.
    if (failure) {
        (*receiver).*failure = [heard, failureName](const std::string& text) {
            heard->emplace_back(failureName, text);
        };
    }
    dao.setCallback(receiver);
    // The local pointer ends with this function. The copy in the Screen keeps the receiver alive
    // until the reply comes, and resetting that copy is how runFault closes the screen.
    screen.receiver = receiver;
}

// Every endpoint method of the request classes, each with every receiver method it has.
const std::vector<Endpoint>& endpoints() {
    using C = ConfigDao::Receiver;
    using U = UserDao::Receiver;
    using I = ItemDao::Receiver;
    using D = DollDao::Receiver;
    using O = OtherDao::Receiver;
    using S = ShopDao::Receiver;
    using RF = RoomFairDao::Receiver;
    using LR = LastRoundDao::Receiver;
    using R = ReplayDao::Receiver;
    using L = LimitDao::Receiver;
    const auto Q = OnFailure::Quiet;
    const auto F = OnFailure::FailureMethod;
    const auto N = OnFailure::Nothing;
    // Built once, on the first call, so the reference returned stays valid and the order of the
    // rows stays fixed. That order matters: row i belongs to screens[i] and screenToasts[i] in the
    // fixture.
    static const std::vector<Endpoint> table = {
        {"getSystemConfig.json", "getSystemConfigFinish", "getSystemConfigFailed", F,
         [](Daos& d, Screen& s) {
             listen<C>(d.config, s, &C::getSystemConfigFinish, "getSystemConfigFinish",
                       &C::getSystemConfigFailed, "getSystemConfigFailed");
             return d.config.getSystemConfig("MobileConfig", "");
         }},
        {"genUser.json", "genUserFinish", "genUserFailed", F,
         [](Daos& d, Screen& s) {
             listen<U>(d.user, s, &U::genUserFinish, "genUserFinish", &U::genUserFailed,
                       "genUserFailed");
             return d.user.genUser();
         }},
        {"bindingUser.json", "updateBindingUserFinish", "updateBindingUserFailed", F,
         [](Daos& d, Screen& s) {
             listen<U>(d.user, s, &U::updateBindingUserFinish, "updateBindingUserFinish",
                       &U::updateBindingUserFailed, "updateBindingUserFailed");
             return d.user.updateBindingUser({{"thirdUid", "wx-1"}, {"thirdName", "小桃"}});
         }},
        {"hxImOAuth.json", "registerHXFinish", "registerHXFailed", F,
         [](Daos& d, Screen& s) {
             listen<U>(d.user, s, &U::registerHXFinish, "registerHXFinish", &U::registerHXFailed,
                       "registerHXFailed");
             return d.user.registerHX();
         }},
        {"queryUserScore.json", "queryUserScoresFinish", "", OnFailure::StoredScores,
         [](Daos& d, Screen& s) {
             // The failure handler is attached although the row names no failure method. Were it
             // ever called, an extra entry would turn up in heard and the comparison would fail; a
             // failure has to arrive through queryUserScoresFinish instead.
             listen<U>(d.user, s, &U::queryUserScoresFinish, "queryUserScoresFinish",
                       &U::queryUserScoresFailed, "queryUserScoresFailed");
             return d.user.queryUserScores();
         }},
        {"queryDoll.json", "queryDollFinish", "", N,
         [](Daos& d, Screen& s) {
             listen<I>(d.item, s, &I::queryDollFinish, "queryDollFinish");
             return d.item.queryDoll();
         }},
        {"queryMachine.json", "queryMachineFinish", "", N,
         [](Daos& d, Screen& s) {
             listen<D>(d.doll, s, &D::queryMachineFinish, "queryMachineFinish");
             return d.doll.queryMachine("2001");
         }},
        {"startGame.json", "startGameFinish", "startGameFail", F,
         [](Daos& d, Screen& s) {
             listen<D>(d.doll, s, &D::startGameFinish, "startGameFinish", &D::startGameFail,
                       "startGameFail");
             return d.doll.startGame("2001");
         }},
        {"dollCommand.json", "dollCommandFinish", "", N,
         [](Daos& d, Screen& s) {
             listen<D>(d.doll, s, &D::dollCommandFinish, "dollCommandFinish");
             return d.doll.dollCommand("CATCH", "2001");
         }},
        {"leftGameQueue.json", "leftGameQueueFinish", "leftGameQueueFail", F,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::leftGameQueueFinish, "leftGameQueueFinish",
                       &O::leftGameQueueFail, "leftGameQueueFail");
             return d.other.leftGameQueue(2001);
         }},
        {"addAccusation.json", "addAccusationFinish", "addAccusationFailed", F,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::addAccusationFinish, "addAccusationFinish",
                       &O::addAccusationFailed, "addAccusationFailed");
             return d.other.addAccusation("没抓到", BareNumber(7), "APPEAL", "", 0, 1);
         }},
        {"queryDollAction.json", "queryRecordsFinish", "queryRecordsFail", F,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::queryRecordsFinish, "queryRecordsFinish",
                       &O::queryRecordsFail, "queryRecordsFail");
             return d.other.actionRecordQuery(1, "", "");
         }},
        {"queryScoreDetail.json", "queryRecordsFinish", "queryRecordsFail", F,
         [](Daos& d, Screen& s) {
             // This query answers through the same two methods as the action records above. The
             // rows cannot be mixed up, because each is sent from its own Daos and records into
             // its own Screen.
             listen<O>(d.other, s, &O::queryRecordsFinish, "queryRecordsFinish",
                       &O::queryRecordsFail, "queryRecordsFail");
             return d.other.depositRecordQuery(1);
         }},
        {"changeDiscountCode.json", "changeDiscountCodeFinish", "changeDiscountCodeFail", F,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::changeDiscountCodeFinish, "changeDiscountCodeFinish",
                       &O::changeDiscountCodeFail, "changeDiscountCodeFail");
             return d.other.changeDiscountCode("10002");
         }},
        {"changePromCode.json", "changePromCodeCodeFinish", "changePromCodeCodeFail", F,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::changePromCodeCodeFinish, "changePromCodeCodeFinish",
                       &O::changePromCodeCodeFail, "changePromCodeCodeFail");
             return d.other.changePromCodeCode("PELORA2027");
         }},
        {"dollPayOther.json", "createDollPayOtherFinish", "createDollPayOtherFail", F,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::createDollPayOtherFinish, "createDollPayOtherFinish",
                       &O::createDollPayOtherFail, "createDollPayOtherFail");
             return d.other.createDollPayOther("帮帮我");
         }},
        {"sendDoll.json", "sendDollFinish", "sendDollFail", F,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::sendDollFinish, "sendDollFinish", &O::sendDollFail,
                       "sendDollFail");
             return d.other.sendDoll("小桃", 13800000000, "上海", -1, {BareNumber(12)});
         }},
        {"querySendInfo.json", "querySendInfoFinish", "", N,
         [](Daos& d, Screen& s) {
             listen<O>(d.other, s, &O::querySendInfoFinish, "querySendInfoFinish");
             return d.other.querySendInfo("12");
         }},
        {"queryAlipayOrderInfo.json", "queryAlipayOrderInfoFinish", "queryAlipayOrderInfoFailed", F,
         [](Daos& d, Screen& s) {
             listen<S>(d.shop, s, &S::queryAlipayOrderInfoFinish, "queryAlipayOrderInfoFinish",
                       &S::queryAlipayOrderInfoFailed, "queryAlipayOrderInfoFailed");
             return d.shop.queryAlipayOrderInfo("12", "COIN_12", "ALICRYSTAL");
         }},
        {"queryWepayOrderInfo.json", "queryWepayOrderInfoFinish", "queryWepayOrderInfoFailed", F,
         [](Daos& d, Screen& s) {
             listen<S>(d.shop, s, &S::queryWepayOrderInfoFinish, "queryWepayOrderInfoFinish",
                       &S::queryWepayOrderInfoFailed, "queryWepayOrderInfoFailed");
             return d.shop.queryWepayOrderInfo("12", "COIN_12", "WECRYSTAL");
         }},
        {"queryNewDetail.json", "queryNewDetailFinish", "queryNewDetailFailed", F,
         [](Daos& d, Screen& s) {
             listen<S>(d.shop, s, &S::queryNewDetailFinish, "queryNewDetailFinish",
                       &S::queryNewDetailFailed, "queryNewDetailFailed");
             return d.shop.queryNewDetail();
         }},
        {"queryWinGauge.json", "queryWinGaugeFinish", "queryWinGaugeFailed", Q,
         [](Daos& d, Screen& s) {
             // A Quiet row still names its failure method and expects it to be called with the
             // failure text; what differs from the F rows is that no toast may appear.
             listen<RF>(d.roomFair, s, &RF::queryWinGaugeFinish, "queryWinGaugeFinish",
                        &RF::queryWinGaugeFailed, "queryWinGaugeFailed");
             return d.roomFair.queryWinGauge("2001");
         }},
        {"queryLastRound.json", "queryLastRoundFinish", "queryLastRoundFailed", Q,
         [](Daos& d, Screen& s) {
             listen<LR>(d.lastRound, s, &LR::queryLastRoundFinish, "queryLastRoundFinish",
                        &LR::queryLastRoundFailed, "queryLastRoundFailed");
             return d.lastRound.queryLastRound();
         }},
        {"queryRoundReplay.json", "queryRoundReplayFinish", "queryRoundReplayFail", F,
         [](Daos& d, Screen& s) {
             listen<R>(d.replay, s, &R::queryRoundReplayFinish, "queryRoundReplayFinish",
                       &R::queryRoundReplayFail, "queryRoundReplayFail");
             return d.replay.queryRoundReplay(BareNumber(int64_t{41}));
         }},
        {"querySpendLimit.json", "spendLimitFinish", "spendLimitFail", F,
         [](Daos& d, Screen& s) {
             listen<L>(d.limit, s, &L::spendLimitFinish, "spendLimitFinish", &L::spendLimitFail,
                       "spendLimitFail");
             return d.limit.querySpendLimit();
         }},
        {"setSpendLimit.json", "spendLimitFinish", "spendLimitFail", F,
         [](Daos& d, Screen& s) {
             listen<L>(d.limit, s, &L::spendLimitFinish, "spendLimitFinish", &L::spendLimitFail,
                       "spendLimitFail");
             return d.limit.setSpendLimit(BareNumber(int64_t{300}));
         }},
        {"queryConsolation.json", "queryConsolationFinish", "queryConsolationFail", F,
         [](Daos& d, Screen& s) {
             listen<L>(d.limit, s, &L::queryConsolationFinish, "queryConsolationFinish",
                       &L::queryConsolationFail, "queryConsolationFail");
             return d.limit.queryConsolation(BareNumber(int64_t{2001}));
         }},
    };
    return table;
}

// One column of the matrix: what the server does, how long the client waits, whether the screen is
// gone by then, and the outcome expected. The endpoint's OnFailure then decides which part of that
// outcome applies to it.
struct Fault {
    std::string name;
    // Empty: the server is down (nothing listens on the port).
    std::optional<FaultServer::Fault> reply;
    // The client's whole-transfer limit. The app's client allows 30 s, so a reply 6 s late
    // still arrives; the slow cases keep that ratio at a scale a test can wait for.
    std::chrono::milliseconds clientTimeout;
    // When set, the request objects and receivers are destroyed after every request has been sent
    // but before the queue is run to wait for the replies.
    bool screenClosedFirst = false;
    // What the layer makes of it: empty toast for a success, else the failure tag and toast.
    std::string failureText;
    // The test also reads this as the mark of a failure: a fault with an empty toast is judged as
    // a success, whatever failureText holds.
    std::string toast;
};

// Takes the in-memory store with its token and user id from DaoFixture, but sends through a real
// HTTP client and records toasts per endpoint instead of in the fixture's single list. The server,
// the client and the request objects are made anew for each fault, while the store and the queue
// last for the whole test.
class DaoFaultMatrixTest : public DaoFixture {
  public:
    // Sends every endpoint's request at once through one client, with `fault` on the
    // server, and waits for every reply to be judged.
    void runFault(const Fault& fault) {
        // The scores' fallback starts from the built-in reply for every fault.
        prefs->remove("queryUserScoresResponse");
        // Locals are destroyed in reverse order, so the request objects go before the client they
        // send through, and the client goes before the server it talks to. Keep the declarations
        // in this order.
        FaultServer server;
        if (fault.reply) {
            server.setDefault(*fault.reply);
        }
        // With no reply configured the address points at a port where nothing listens, so
        // connecting itself fails. The FaultServer above still exists in that case but is not
        // addressed.
        const std::string base = fault.reply
                                     ? server.url("/")
                                     : "http://127.0.0.1:" + std::to_string(unusedPort()) + "/";
        CurlHttpClient::Settings settings;
        settings.connectTimeout = 2s;
        // This limit is what separates the two slow faults: a reply held back 1500 ms against a
        // limit of 300 ms is a network error, while 400 ms against 5 s is an ordinary success.
        settings.totalTimeout = fault.clientTimeout;
        // The client gets the queue's poster for its completions, and the queue is first run in
        // the wait below. That leaves room to close the screens between sending and judging.
        CurlHttpClient client(queue.poster(), settings);

        const auto& table = endpoints();
        // Both lists get their full size before anything is sent. The handlers keep pointers into
        // screens, which a later growth of the vector would leave dangling, and the test can index
        // every row even if an assertion ends this method early. Assigning also clears what the
        // previous fault recorded.
        screens.assign(table.size(), Screen{});
        screenToasts.assign(table.size(), {});
        // Each endpoint gets a full set of request objects of its own. Several rows use the same
        // class, for example five of them d.user or d.other, and with a shared object the callback
        // set for one row could take the place of another's.
        std::vector<std::unique_ptr<Daos>> daos;
        int judged = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            DaoEnvironment env{
                .prefs = *prefs,
                .http = client,
                .endpointUrl = [base](std::string_view e) { return base + std::string(e); },
                .showHud =
                    [this, i](const std::string& text, const std::string& type) {
                        // The hook is told only the text and type of a toast, so the captured
                        // index is what ties it to an endpoint. It must be captured by value,
                        // since i changes with each turn of the loop.
                        screenToasts[i].push_back({text, type});
                    },
                .clientInfo = [this] { return client_; },
                .isLocalVersionBiggerThanServer = [] { return false; },
                .wechatPayIds = [] { return WechatPayIds{}; },
                .onRequest = {},
                .onReply = [&judged](const ReplyTrace&) { ++judged; },
            };
            daos.push_back(std::make_unique<Daos>(env));
            // Every request has to go out, because the wait below expects one judged reply for
            // each row; a single one not sent would leave the count short until the time limit.
            ASSERT_TRUE(table[i].send(*daos.back(), screens[i])) << table[i].file;
        }
        if (fault.screenClosedFirst) {
            // A screen owns its request objects and its receivers; both go with it.
            daos.clear();
            // Only the receiver is dropped. The heard list stays, so a handler that ran after the
            // close would still be noticed.
            for (Screen& s : screens) {
                s.receiver.reset();
            }
        }
        // The requests are in flight together, so the wait lasts about as long as the slowest
        // reply and not the sum of them. The 20 s limit is there to turn a lost reply into a
        // failed test instead of a hang.
        ASSERT_TRUE(queue.runUntil([&] { return judged == static_cast<int>(table.size()); }, 20s))
            << fault.name << ": " << judged << " of " << table.size() << " replies judged";
        // A completion that came twice would show here, after everything has settled.
        queue.runPending();
        EXPECT_EQ(judged, static_cast<int>(table.size())) << fault.name;
    }

    MainQueue queue;
    // Separate from the fixture's own client value, so these requests are made as build "100" on
    // "android".
    ClientInfo client_{"100", "android"};
    std::vector<Screen> screens;
    // One list of toasts per endpoint, in table order, so a toast shown twice or for the wrong
    // request can be seen.
    std::vector<std::vector<Toast>> screenToasts;
};

// Crosses the two tables: each fault is run once for all endpoints together, then each endpoint's
// toasts and calls are compared with what the fault and its OnFailure imply. Both comparisons are
// of whole lists, so a missing, repeated or extra entry fails as well as a wrong one.
TEST_F(DaoFaultMatrixTest, EveryEndpointSurvivesEveryFault) {
    const FaultServer::Fault ok{200, kSuccess};
    // The refusal carries a description of its own, yet the rows that send it with status 500
    // expect the general network error. The status is meant to decide before the body does, just
    // as a 207 with a success body counts as a failure.
    const std::string refusal = R"({"success":false,"resultDesc":"服务器开小差了"})";
    // After the name and the reply come the client's limit, whether the screen closes first, the
    // text for the failure method and the toast.
    const std::vector<Fault> faults = {
        {"server down", std::nullopt, 5s, false, kNetworkError, kErrorToast},
        {"slow past the client's limit", FaultServer::Fault{200, kSuccess, 1500ms}, 300ms, false,
         kNetworkError, kErrorToast},
        {"slow within the client's limit", FaultServer::Fault{200, kSuccess, 400ms}, 5s, false, "",
         ""},
        {"204 without a body", FaultServer::Fault{204, ""}, 5s, false, kNoResponse,
         kNoResponseToast},
        {"207 with a success body", FaultServer::Fault{207, kSuccess}, 5s, false, kNetworkError,
         kErrorToast},
        {"500 with a refusal", FaultServer::Fault{500, refusal}, 5s, false, kNetworkError,
         kErrorToast},
        {"200 that is not JSON", FaultServer::Fault{200, "<html>502 Bad Gateway</html>"}, 5s, false,
         kNetworkError, kErrorToast},
        {"200 with JSON cut short", FaultServer::Fault{200, R"({"success":true,"resul)"}, 5s, false,
         kNetworkError, kErrorToast},
        {"connection closed mid-body",
         FaultServer::Fault{200, R"({"success":true,"resul)", 0ms, 400}, 5s, false, kNetworkError,
         kErrorToast},
        {"success after its screen closed", ok, 5s, true, "", ""},
        {"500 after its screen closed", FaultServer::Fault{500, refusal}, 5s, true, kNetworkError,
         kErrorToast},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        runFault(fault);
        const auto& table = endpoints();
        for (size_t i = 0; i < table.size(); ++i) {
            const Endpoint& e = table[i];
            SCOPED_TRACE(e.file);
            const bool failure = !fault.toast.empty();
            std::vector<Toast> toasts;
            // A closed screen does not change this: a 500 that arrives after the close still shows
            // its toast, because only the receiver has gone. Quiet endpoints show none for any
            // fault.
            if (failure && e.onFailure != OnFailure::Quiet) {
                toasts.push_back({fault.toast, "FAILURE"});
            }
            EXPECT_EQ(screenToasts[i], toasts);
            Calls expected;
            // This has to be tested first. The 500 after a close has a toast and so counts as a
            // failure, and the branches below would expect a call to a receiver that no longer
            // exists.
            if (fault.screenClosedFirst) {
                // nobody is left to hear
            } else if (!failure) {
                expected = {{e.successMethod, kSuccess}};
            } else if (e.onFailure == OnFailure::FailureMethod || e.onFailure == OnFailure::Quiet) {
                // The method hears the failure text, not the wording shown in the toast.
                expected = {{e.failureMethod, fault.failureText}};
            } else if (e.onFailure == OnFailure::StoredScores) {
                // The default reply can be expected here because runFault removes the stored one
                // before each fault; otherwise a reply kept from an earlier fault could be heard
                // instead.
                expected = {{"queryUserScoresFinish", UserDao::defaultScoresReply()}};
            }
            // For a failure on a row marked Nothing no branch applied, so expected is still empty
            // and any call at all fails the test.
            EXPECT_EQ(screens[i].heard, expected);
        }
    }
}

}  // namespace
}  // namespace pelora::test
