// Endpoints that only read answer beside the rooms' lock, from a reader of their own, and
// take the lock after all when what they would read is not yet written: a round timer is
// due, or the token check has to write. And the reply text written straight is the one
// the JSON value would have given.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/Reply.h"
#include "server/Statement.h"
#include "tests/server/LiveServer.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RoomServer;

// Long enough for an answer that needs nothing to come; a wait the test expects to last
// is cut off here too.
constexpr auto kAnswerLimit = 5s;
// How long an answer that must wait for the lock is watched not to come.
constexpr auto kHeldFor = 200ms;

std::string tokenOnly(const RoomServer::Player& p) {
    return "{'userToken':'" + p.token + "'}";
}

std::string records(const RoomServer::Player& p) {
    return "{'userToken':'" + p.token + "', 'count':10, 'pageNum':1}";
}

std::future<json> callLater(RoomServer& server, std::string endpoint, std::string data) {
    return std::async(std::launch::async,
                      [&server, endpoint = std::move(endpoint), data = std::move(data)] {
                          return server.call(endpoint, data);
                      });
}

TEST(ReadingRequests, AreAnsweredWhileTheLockIsHeld) {
    RoomServer server;
    const RoomServer::Player player = server.guest();
    std::unique_lock held(server.handler().rooms().mutex());
    for (const auto& [endpoint, data] : {std::pair{"queryUserScore.json", tokenOnly(player)},
                                         std::pair{"queryDollAction.json", records(player)},
                                         std::pair{"hxImOAuth.json", tokenOnly(player)}}) {
        std::future<json> reply = callLater(server, endpoint, data);
        ASSERT_EQ(reply.wait_for(kAnswerLimit), std::future_status::ready) << endpoint;
        EXPECT_EQ(reply.get()["success"], true) << endpoint;
    }
    // A refusal too: an unknown token is known to be unknown without writing.
    std::future<json> refused = callLater(server, "queryUserScore.json", "{'userToken':'nobody'}");
    ASSERT_EQ(refused.wait_for(kAnswerLimit), std::future_status::ready);
    EXPECT_EQ(refused.get()["resultCode"], RequestError::kBadToken);
}

// Over HTTP it is answered on the event loop itself, while a write waits for the lock.
TEST(ReadingRequests, OverHttpAreAnsweredWhileAWriteWaitsForTheLock) {
    testing::LiveServer server;
    testing::RawConnection connection(server.port());
    ASSERT_TRUE(connection.send(
        testing::postRequest("genUser.json", "{'clientVersion':7, 'platform':'ios'}")));
    const std::optional<std::string> signedIn = connection.receiveReply(kAnswerLimit);
    ASSERT_TRUE(signedIn);
    const json guest = json::parse(signedIn->substr(signedIn->find("\r\n\r\n") + 4));
    const std::string token = guest["userToken"]["tokenValue"];

    std::unique_lock held(server.handler().rooms().mutex());
    testing::RawConnection writer(server.port());
    ASSERT_TRUE(
        writer.send(testing::postRequest("genUser.json", "{'clientVersion':7, 'platform':'ios'}")));
    ASSERT_TRUE(connection.send(
        testing::postRequest("queryUserScore.json", "{'userToken':'" + token + "'}")));
    const std::optional<std::string> scores = connection.receiveReply(kAnswerLimit);
    ASSERT_TRUE(scores);
    EXPECT_NE(scores->find("\"success\":true"), std::string::npos) << *scores;
    EXPECT_FALSE(writer.receiveReply(kHeldFor));
    held.unlock();
    const std::optional<std::string> created = writer.receiveReply(kAnswerLimit);
    ASSERT_TRUE(created);
    EXPECT_NE(created->find("\"success\":true"), std::string::npos) << *created;
}

TEST(ReadingRequests, WaitForTheLockWhenTheTokenCheckMustWrite) {
    RoomServer server;
    const RoomServer::Player player = server.guest();
    // A token's last use is written at most once a minute; a minute on, this read writes.
    server.advanceWall(61);
    std::future<json> reply;
    {
        std::unique_lock held(server.handler().rooms().mutex());
        reply = callLater(server, "queryUserScore.json", tokenOnly(player));
        EXPECT_EQ(reply.wait_for(kHeldFor), std::future_status::timeout);
    }
    ASSERT_EQ(reply.wait_for(kAnswerLimit), std::future_status::ready);
    EXPECT_EQ(reply.get()["success"], true);
    Statement lastUsed = server.db().prepare("SELECT last_used FROM tokens");
    ASSERT_TRUE(lastUsed.step());
    EXPECT_EQ(lastUsed.columnInt(0), server.wall());

    // An idle token is deleted by the check, so it too waits for the lock, and is gone.
    RoomServer idle({.tokenIdleSeconds = 100});
    const RoomServer::Player sleeper = idle.guest();
    idle.advanceWall(101);
    EXPECT_EQ(idle.call("queryUserScore.json", tokenOnly(sleeper))["resultCode"],
              RequestError::kBadToken);
    Statement tokens = idle.db().prepare("SELECT COUNT(*) FROM tokens");
    ASSERT_TRUE(tokens.step());
    EXPECT_EQ(tokens.columnInt(0), 0);
}

TEST(ReadingRequests, WaitForARoundThatIsDueToBeCaughtUp) {
    RoomServer server;
    const RoomServer::Player player = server.guest();
    ASSERT_EQ(server.start(player, RoomServer::kBear)["success"], true);
    // A round at play is no record yet.
    EXPECT_TRUE(server.call("queryDollAction.json", records(player))["userDollActions"].empty());

    std::unique_lock held(server.handler().rooms().mutex());
    // The clock passes the round's limit, but its timer cannot run while the lock is held.
    const auto before = server.clock().now();
    std::thread mover([&server] { server.advance(60); });
    const auto giveUp = std::chrono::steady_clock::now() + kAnswerLimit;
    while (server.clock().now() == before && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(server.clock().now(), before);
    std::future<json> reply = callLater(server, "queryDollAction.json", records(player));
    EXPECT_EQ(reply.wait_for(kHeldFor), std::future_status::timeout);
    held.unlock();
    mover.join();
    ASSERT_EQ(reply.wait_for(kAnswerLimit), std::future_status::ready);
    const json actions = reply.get()["userDollActions"];
    ASSERT_EQ(actions.size(), 1u) << actions;
    EXPECT_NE(actions[0]["isSuccess"], "PLAYING");
}

TEST(JsonText, WritesWhatTheJsonValueWouldGive) {
    const std::string control = std::string("a\0b", 3) + "\x01\x1f\x7f";
    for (const std::string& text :
         {std::string(), std::string("plain ascii 123"), std::string("quote \" and \\ slash /"),
          std::string("tab\tnew\nline\rfeed\f\b"), control, std::string("操作成功 ✓ 😀"),
          std::string("broken \xff\xfe utf-8 \xe6\x93"), std::string("\xc0\xaf overlong")}) {
        JsonText written;
        written.value(text);
        EXPECT_EQ(written.take(), Reply::text(json(text))) << json(text).dump();
    }
    for (int64_t number :
         {int64_t{0}, int64_t{-1}, int64_t{1'767'000'000}, std::numeric_limits<int64_t>::min(),
          std::numeric_limits<int64_t>::max()}) {
        JsonText written;
        written.value(number);
        EXPECT_EQ(written.take(), Reply::text(json(number)));
    }
    JsonText nested;
    nested.beginObject().key("a").beginArray();
    nested.beginObject().key("x").value(true).key("y").value(false).endObject();
    nested.beginArray().endArray().beginObject().endObject().value("s").endArray();
    nested.key("b").raw(Reply::text(json("已"))).key("c").value(int64_t{7}).endObject();
    EXPECT_EQ(nested.take(),
              Reply::text(json{{"a", json::array({json{{"x", true}, {"y", false}}, json::array(),
                                                  json::object(), "s"})},
                               {"b", "已"},
                               {"c", 7}}));
}

TEST(JsonText, QueryUserScoreIsTheReplyOfItsJsonValue) {
    RoomServer server;
    const RoomServer::Player player = server.guest();
    // A text member that needs escaping, as a hand-edited store could hold.
    server.db()
        .prepare("UPDATE scores SET score_type = ? WHERE user_id = ? AND score_type = 'A'")
        .bind(1, std::string_view("A \"quoted\"\n类"))
        .bind(2, player.userId)
        .run();
    const std::string body = server.handler()
                                 .handle("queryUserScore.json", "application/x-www-form-urlencoded",
                                         testing::formBody(tokenOnly(player)))
                                 .body;
    json expected = Reply::success(server.wall());
    json list = json::array();
    for (const Store::Score& score : server.store().scores(player.userId)) {
        list.push_back({{"id", score.scoreId},
                        {"userId", score.userId},
                        {"scoreType", score.scoreType},
                        {"scoreValue", score.scoreValue},
                        {"gmtCreate", score.gmtCreate},
                        {"gmtModify", score.gmtModify}});
    }
    ASSERT_EQ(list.size(), 8u);
    expected["resultList"] = list;
    EXPECT_EQ(body, Reply::text(expected));
}

}  // namespace
}  // namespace pelora::server
