/*
 * Sends requests through the DAOs, scripts how each one ends, and checks who hears about it: the
 * receiver's handlers, the toast recorder and the reply trace. A reply travels from the scripted
 * transport through the request layer, which judges it, shows a toast on failure and then looks
 * for a handler to call. Handlers made by the shared recorder write into one list, so both the
 * choice of method and the order of calls can be compared. Later tests take away the handler, the
 * receiver or the DAO itself while a request is pending, to fix what must still work. A request
 * has to be sent before its reply is scripted, and checks follow directly because delivery happens
 * inside the scripting call.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/dao/DaoFixture.h"
#include "tests/app/dao/Daos.h"

namespace pelora::test {
namespace {

using Calls = std::vector<std::pair<std::string, std::string>>;

// Adds the list of heard calls to the fixture, next to the toasts and traces it already records.
class DaoOutcomeTest : public DaoFixture {
  public:
    // The caller must hold on to the returned pointer until the reply has been delivered. The DAO
    // does not keep the receiver alive, so a dropped receiver hears nothing, as
    // LateRepliesReachNobody shows.
    std::shared_ptr<DollDao::Receiver> roomReceiver() {
        auto receiver = std::make_shared<DollDao::Receiver>();
        receiver->startGameFinish = heard.recorder("startGameFinish");
        receiver->startGameFail = heard.recorder("startGameFail");
        return receiver;
    }

    // Recorders keep a pointer to this object. As a fixture member it outlasts the receivers,
    // which are locals of the test bodies.
    Heard heard;
};

TEST_F(DaoOutcomeTest, RepliesAreJudgedByStatusAndSuccess) {
    // One way a startGame request can end. Both lists are compared whole, so an extra call or a
    // second toast fails the case just as a missing one does.
    struct Case {
        std::string name;
        std::optional<long> status;  // none: the transport failed
        std::string body;
        Calls calls;
        std::vector<Toast> toasts;
    };
    // Serves the bad statuses too: with 207 or 199 this same body counts as a network error, which
    // proves that the status is judged before the content.
    const std::string ok = R"({"success":true,"resultCode":"00000","resultView":"好"})";
    // Holds two different texts so the toast reveals its source: X comes from resultDesc, while Y
    // would mean resultView had been shown. The handler gets the whole body, not only the text.
    const std::string refused = R"({"success":false,"resultDesc":"X","resultView":"Y"})";
    // Three kinds of failure are told apart. A bad status, a lost connection or a body that does
    // not parse to an object gives the handler "network error". An empty body with 200 or 204
    // gives "network no response". A readable refusal passes the reply through unchanged, and its
    // toast is resultDesc if that is a non-empty text, otherwise the network toast. The deeply
    // nested case says success is true, yet 100,000 open brackets make it count as unreadable.
    const std::vector<Case> cases = {
        {"200 success", 200, ok, {{"startGameFinish", ok}}, {}},
        {"206 success", 206, ok, {{"startGameFinish", ok}}, {}},
        {"200 refused", 200, refused, {{"startGameFail", refused}}, {{"X", "FAILURE"}}},
        {"204 empty",
         204,
         "",
         {{"startGameFail", "network no response"}},
         {{"网络无应答", "FAILURE"}}},
        {"200 empty",
         200,
         "",
         {{"startGameFail", "network no response"}},
         {{"网络无应答", "FAILURE"}}},
        {"207", 207, ok, {{"startGameFail", "network error"}}, {{"网络出错啦~", "FAILURE"}}},
        {"199", 199, ok, {{"startGameFail", "network error"}}, {{"网络出错啦~", "FAILURE"}}},
        {"500 with a description",
         500,
         refused,
         {{"startGameFail", "network error"}},
         {{"网络出错啦~", "FAILURE"}}},
        {"no connection",
         std::nullopt,
         "",
         {{"startGameFail", "network error"}},
         {{"网络出错啦~", "FAILURE"}}},
        {"200 not JSON",
         200,
         "<html>busy</html>",
         {{"startGameFail", "network error"}},
         {{"网络出错啦~", "FAILURE"}}},
        {"200 JSON that is not an object",
         200,
         "[true]",
         {{"startGameFail", "network error"}},
         {{"网络出错啦~", "FAILURE"}}},
        {"200 success nested without end",
         200,
         R"({"success":true,"resultDesc":"x","systemConfigs":)" + std::string(100'000, '[') +
             std::string(100'000, ']') + "}",
         {{"startGameFail", "network error"}},
         {{"网络出错啦~", "FAILURE"}}},
        // No description to show: the network toast, but the screen still gets the reply
        // (its resultView is what several screens show after the toast).
        {"200 refused without a description",
         200,
         R"({"success":false,"resultView":"V"})",
         {{"startGameFail", R"({"success":false,"resultView":"V"})"}},
         {{"网络出错啦~", "FAILURE"}}},
        {"200 refused with an empty description",
         200,
         R"({"success":false,"resultDesc":""})",
         {{"startGameFail", R"({"success":false,"resultDesc":""})"}},
         {{"网络出错啦~", "FAILURE"}}},
        {"200 refused with a description that is not a text",
         200,
         R"({"success":false,"resultDesc":7})",
         {{"startGameFail", R"({"success":false,"resultDesc":7})"}},
         {{"网络出错啦~", "FAILURE"}}},
        {"success as text is not success",
         200,
         R"({"success":"true","resultDesc":"Z"})",
         {{"startGameFail", R"({"success":"true","resultDesc":"Z"})"}},
         {{"Z", "FAILURE"}}},
        {"no success member",
         200,
         R"({"resultDesc":"W"})",
         {{"startGameFail", R"({"resultDesc":"W"})"}},
         {{"W", "FAILURE"}}},
    };
    // Each request is answered before the next is sent, so the scripted reply meets the one just
    // made. The recorders belong to the fixture and are emptied per case, or earlier results would
    // add up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.calls.clear();
        toasts.clear();
        replyTraces.clear();
        auto receiver = roomReceiver();
        DollDao dao(environment());
        dao.setCallback(receiver);
        ASSERT_TRUE(dao.startGame("7"));
        // A missing status stands for a transport that never got an answer, which is different
        // from an answer with an error status.
        if (c.status) {
            http.respondNext(*c.status, c.body);
        } else {
            http.failNext();
        }
        EXPECT_EQ(heard.calls, c.calls);
        EXPECT_EQ(toasts, c.toasts);
        ASSERT_EQ(replyTraces.size(), 1u);
        EXPECT_EQ(replyTraces[0].endpoint, "startGame.json");
        // Without an HTTP answer the trace reports status 0.
        EXPECT_EQ(replyTraces[0].status, c.status.value_or(0));
        // In this table the accepted replies are exactly the cases with no toast, so an empty
        // toast list doubles as the expected success flag.
        EXPECT_EQ(replyTraces[0].success, c.toasts.empty());
    }
}

// The toast does not depend on a handler being set: an empty method is skipped, and the rest of
// the failure handling still runs.
TEST_F(DaoOutcomeTest, AMissingMethodLeavesOnlyTheToast) {
    auto receiver = std::make_shared<DollDao::Receiver>();
    receiver->startGameFinish = heard.recorder("startGameFinish");
    DollDao dao(environment());
    dao.setCallback(receiver);

    dao.startGame("7");
    http.respondNext(200, R"({"success":false,"resultDesc":"机器维护中"})");
    EXPECT_TRUE(heard.calls.empty());
    EXPECT_EQ(toasts, (std::vector<Toast>{{"机器维护中", "FAILURE"}}));

    // queryMachine has no failure method at all; dollCommand reports success only.
    auto machine = std::make_shared<DollDao::Receiver>();
    machine->queryMachineFinish = heard.recorder("queryMachineFinish");
    machine->dollCommandFinish = heard.recorder("dollCommandFinish");
    // Replaces the first receiver on the same DAO, so the next two requests report to the new one.
    dao.setCallback(machine);
    dao.queryMachine("7");
    http.failNext();
    dao.dollCommand("CATCH", "7");
    http.respondNext(200, R"({"success":true})");
    EXPECT_EQ(heard.calls, (Calls{{"dollCommandFinish", R"({"success":true})"}}));
    // Toasts were not cleared: the first is the maintenance text, the second comes from the failed
    // queryMachine. The successful dollCommand adds none.
    EXPECT_EQ(toasts.size(), 2u);
}

// setCallback is not called here at all, which must be as harmless as a receiver with empty
// methods.
TEST_F(DaoOutcomeTest, WithoutAReceiverFailuresStillShowTheirToast) {
    ItemDao dao(environment());
    dao.queryDoll();
    http.respondNext(204, "");
    EXPECT_EQ(toasts, (std::vector<Toast>{{"网络无应答", "FAILURE"}}));
}

// A successful genUser calls one method at most: genUserFinish if it is set, otherwise
// genUserSuccess. With both set, calling both would show up as a second entry in the list.
TEST_F(DaoOutcomeTest, GuestCreationPrefersGenUserFinish) {
    const std::string reply = R"({"success":true,"user":{"userId":5}})";
    struct Case {
        std::string name;
        bool hasFinish;
        bool hasSuccess;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"both", true, true, {{"genUserFinish", reply}}},
        {"finish only", true, false, {{"genUserFinish", reply}}},
        {"success only", false, true, {{"genUserSuccess", reply}}},
        {"neither", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.calls.clear();
        auto receiver = std::make_shared<UserDao::Receiver>();
        if (c.hasFinish) {
            receiver->genUserFinish = heard.recorder("genUserFinish");
        }
        if (c.hasSuccess) {
            receiver->genUserSuccess = heard.recorder("genUserSuccess");
        }
        // Set in each case so that a success wrongly reported as a failure is recorded, even where
        // neither success method exists.
        receiver->genUserFailed = heard.recorder("genUserFailed");
        UserDao dao(environment());
        dao.setCallback(receiver);
        dao.genUser();
        http.respondNext(200, reply);
        EXPECT_EQ(heard.calls, c.calls);
    }

    // A failure goes to genUserFailed and must not fall back to genUserSuccess, although that is
    // the only success method set.
    heard.calls.clear();
    auto receiver = std::make_shared<UserDao::Receiver>();
    receiver->genUserSuccess = heard.recorder("genUserSuccess");
    receiver->genUserFailed = heard.recorder("genUserFailed");
    UserDao dao(environment());
    dao.setCallback(receiver);
    dao.genUser();
    http.respondNext(500, "");
    EXPECT_EQ(heard.calls, (Calls{{"genUserFailed", "network error"}}));
}

// Replies are not queued or sorted by the layer. A screen that pages through records can get page
// 2 before page 1 and has to cope with that.
TEST_F(DaoOutcomeTest, OverlappingRequestsReportInTheOrderTheyEnd) {
    auto receiver = std::make_shared<OtherDao::Receiver>();
    receiver->queryRecordsFinish = heard.recorder("queryRecordsFinish");
    OtherDao dao(environment());
    dao.setCallback(receiver);
    dao.actionRecordQuery(1, "", "");
    dao.actionRecordQuery(2, "", "");
    // The index is the position in sending order, and answering one request does not shift the
    // others: 1 is the page 2 query, and 0 still means the page 1 query afterwards.
    http.respond(1, 200, R"({"success":true,"page":2})");
    http.respond(0, 200, R"({"success":true,"page":1})");
    EXPECT_EQ(heard.calls, (Calls{{"queryRecordsFinish", R"({"success":true,"page":2})"},
                                  {"queryRecordsFinish", R"({"success":true,"page":1})"}}));
}

// The DAO outlives the receiver here. The late success leaves no mark, while the late failure
// still shows its toast, since toasts go through the environment and not the receiver.
TEST_F(DaoOutcomeTest, LateRepliesReachNobody) {
    auto receiver = roomReceiver();
    DollDao dao(environment());
    dao.setCallback(receiver);
    dao.startGame("7");
    dao.startGame("7");
    // The screen closes: its receiver goes with it.
    receiver.reset();
    http.respond(0, 200, R"({"success":true})");
    http.respond(1, 200, R"({"success":false,"resultDesc":"X"})");
    EXPECT_TRUE(heard.calls.empty());
    EXPECT_EQ(toasts, (std::vector<Toast>{{"X", "FAILURE"}}));
}

// A pending request must carry all it needs to finish, because the DAO that sent it is destroyed
// before the reply. The toast proves the reply was really processed and not just dropped.
TEST_F(DaoOutcomeTest, RepliesOutliveTheirRequestObject) {
    auto receiver = roomReceiver();
    auto dao = std::make_unique<DollDao>(environment());
    dao->setCallback(receiver);
    dao->startGame("7");
    dao.reset();
    receiver.reset();
    http.respondNext(200, R"({"success":false,"resultDesc":"X"})");
    EXPECT_TRUE(heard.calls.empty());
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(DaoOutcomeTest, AHandlerMayCloseItsOwnScreen) {
    // The screen owns the request object and the receiver; its handler closes it.
    struct Screen {
        std::shared_ptr<DollDao::Receiver> receiver = std::make_shared<DollDao::Receiver>();
        std::unique_ptr<DollDao> dao;
    };
    auto screen = std::make_unique<Screen>();
    screen->dao = std::make_unique<DollDao>(environment());
    screen->dao->setCallback(screen->receiver);
    int heardFail = 0;
    // Resetting the screen destroys the DAO, the screen's hold on the receiver and possibly the
    // function now running. The lines after the reset still use the captured references and the
    // text, so the layer must keep the handler and its argument alive until the call returns.
    screen->receiver->startGameFail = [&](const std::string& text) {
        screen.reset();
        ++heardFail;
        EXPECT_EQ(text, "network error");
    };
    screen->dao->startGame("7");
    http.failNext();
    // Counted outside the screen, so the result can be read after the screen is gone.
    EXPECT_EQ(heardFail, 1);
    EXPECT_EQ(screen, nullptr);
}

// Each environment lacks just one service, so each of the two checks is proved separately. The
// constructor throws, which brings a wiring mistake to light at startup and not at the first
// request or failure.
TEST_F(DaoOutcomeTest, AnEnvironmentWithoutItsRequiredServicesIsRefused) {
    DaoEnvironment missingUrl = environment();
    missingUrl.endpointUrl = nullptr;
    EXPECT_THROW(ItemDao{missingUrl}, std::invalid_argument);
    DaoEnvironment missingHud = environment();
    missingHud.showHud = nullptr;
    EXPECT_THROW(ItemDao{missingHud}, std::invalid_argument);
}

}  // namespace
}  // namespace pelora::test
