/*
 * Tests the HTTP test double by playing the main-thread queue by hand. The client gets a poster
 * that only stores tasks, and each request gets a callback that copies its reply into a list. A
 * test asks, scripts the answers, then runs the queue, so it can look at the state between an
 * answer being given and being delivered. The tests cover the order of delivery, a client
 * destroyed with an answer still queued, and answers to requests that are not open.
 */
#include "tests/support/ScriptedHttpClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace pelora {
namespace {

// The scripted client stands in for the real one in many tests, so it must deliver the
// way the real one does: later, through the main-thread queue, never after it is gone.
class ScriptedHttpClientTest : public ::testing::Test {
  protected:
    MainThreadPoster poster() {
        return [this](std::function<void()> task) { queue_.push_back(std::move(task)); };
    }
    // Empties the queue before running anything, so a task that posts another adds to a fresh
    // queue_ and not to the vector being looped over. The new task waits for the next call.
    void runQueue() {
        auto tasks = std::move(queue_);
        // A moved-from vector has no guaranteed contents, so it is cleared explicitly.
        queue_.clear();
        for (auto& task : tasks) {
            task();
        }
    }

    std::vector<std::function<void()>> queue_;
    std::vector<HttpResponse> replies_;
    HttpCallback record() {
        return [this](const HttpResponse& r) { replies_.push_back(r); };
    }
};

TEST_F(ScriptedHttpClientTest, RecordsRequestsAndDeliversAnswersThroughTheQueue) {
    test::ScriptedHttpClient client(poster());
    client.get("http://s/version.json", record());
    client.post("http://s/startGame.json", "requestData={}", "application/x-www-form-urlencoded",
                record());
    ASSERT_EQ(client.requests().size(), 2u);
    EXPECT_EQ(client.request(0).method, "GET");
    EXPECT_EQ(client.lastRequest().url, "http://s/startGame.json");
    EXPECT_EQ(client.lastRequest().body, "requestData={}");
    EXPECT_EQ(client.lastRequest().contentType, "application/x-www-form-urlencoded");

    client.fail(1, "timed out");  // answers may come in any order
    // The POST at index 1 has been answered, which leaves the GET at index 0 as the next one.
    client.respondNext(200, "{\"version\":\"2\"}");
    EXPECT_TRUE(replies_.empty()) << "nothing runs before the queue does";
    EXPECT_EQ(client.pendingCount(), 0u);

    runQueue();
    ASSERT_EQ(replies_.size(), 2u);
    // Replies arrive in the order of the answers, not of the requests, so the failed POST comes
    // first.
    EXPECT_FALSE(replies_[0].completed);
    EXPECT_EQ(replies_[0].error, "timed out");
    EXPECT_TRUE(replies_[1].completed);
    EXPECT_EQ(replies_[1].status, 200);
    EXPECT_EQ(replies_[1].body, "{\"version\":\"2\"}");
}

TEST_F(ScriptedHttpClientTest, AnswersQueuedBeforeTheClientWentAreDropped) {
    auto client = std::make_unique<test::ScriptedHttpClient>(poster());
    client->get("http://s/a", record());
    client->respondNext(200, "late");
    // The queued task outlives the client here. The queue belongs to the fixture, so running it
    // afterwards is still valid.
    client.reset();
    runQueue();
    EXPECT_TRUE(replies_.empty());
}

TEST_F(ScriptedHttpClientTest, AnsweringWhatWasNotAskedIsATestError) {
    test::ScriptedHttpClient client(poster());
    EXPECT_THROW(client.respondNext(200, ""), std::logic_error);
    client.get("http://s/a", record());
    client.respond(0, 200, "");
    // Index 0 exists but already has its answer, while index 5 was never requested. Both count as
    // mistakes in the test.
    EXPECT_THROW(client.respond(0, 200, ""), std::logic_error);
    EXPECT_THROW(client.fail(5), std::logic_error);
}

}  // namespace
}  // namespace pelora
